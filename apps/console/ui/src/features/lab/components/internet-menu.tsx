import { type FormEvent, useState } from "react";
import {
  Dialog,
  Form,
  Heading,
  Label,
  Menu,
  MenuItem,
  MenuTrigger,
  Modal,
  ModalOverlay,
  Popover,
  Separator,
  Text,
  TextArea,
  TextField,
} from "react-aria-components";
import { Button } from "@/components/ui/button";
import { GlobeIcon } from "@/components/ui/icons";
import { useTexts } from "@/lib/i18n/locale";
import type { DeviceView } from "@/lib/protocol";
import { parseSiteList } from "@/lib/sites";

/** Invented names for the quick-add buttons: video, social network, short video, photo sharing, games. */
export const SUGGESTED_SITES = ["example.com", "example.net", "example.org", "photos.example", "games.example"] as const;
const EXAMPLE_SITE = SUGGESTED_SITES[0];
const MAX_SITES = 50;

const ITEM =
  "flex cursor-default flex-col rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-40 data-[focused]:bg-slate-100 dark:data-[focused]:bg-slate-800";

export function InternetMenu({
  targeted,
  label,
  isDisabled,
  onInternet,
  onBlock,
}: {
  targeted: readonly DeviceView[];
  label: string;
  isDisabled: boolean;
  onInternet: (on: boolean) => void;
  onBlock: (sites: string[]) => void;
}) {
  const t = useTexts();
  const [dialog, setDialog] = useState(false);
  const allOff = targeted.length > 0 && targeted.every((d) => d.internet_off);
  const anyBlocks = targeted.some((d) => d.blocked.length > 0);
  return (
    <>
      <MenuTrigger>
        <Button data-tour="internet" isDisabled={isDisabled}>
          <GlobeIcon />
          {t.bar.internet}
        </Button>
        <Popover placement="top" className="min-w-60 rounded-xl border border-slate-200 bg-white p-1 shadow-lg dark:border-slate-700 dark:bg-slate-900">
          <Menu
            aria-label={t.bar.internetTitle}
            className="outline-none"
            disabledKeys={anyBlocks ? [] : ["allow"]}
            onAction={(key) => {
              if (key === "internet") onInternet(allOff);
              else if (key === "block") setDialog(true);
              else if (key === "allow") onBlock([]);
            }}
          >
            <MenuItem id="internet" className={ITEM} textValue={allOff ? t.bar.internetOn : t.bar.internetOff}>
              <span>{allOff ? t.bar.internetOn : t.bar.internetOff}</span>
              {!allOff && <span className="text-xs text-slate-500 dark:text-slate-400">{t.bar.internetOffHint}</span>}
            </MenuItem>
            <Separator className="my-1 border-t border-slate-200 dark:border-slate-700" />
            <MenuItem id="block" className={ITEM}>
              {t.bar.blockSitesMenu}
            </MenuItem>
            <MenuItem id="allow" className={ITEM}>
              {t.bar.allowAll}
            </MenuItem>
          </Menu>
        </Popover>
      </MenuTrigger>
      {dialog && (
        <BlockSitesDialog
          label={label}
          initial={[...new Set(targeted.flatMap((d) => d.blocked))].sort()}
          onClose={() => setDialog(false)}
          onBlock={(sites) => {
            setDialog(false);
            onBlock(sites);
          }}
        />
      )}
    </>
  );
}

function BlockSitesDialog({
  label,
  initial,
  onClose,
  onBlock,
}: {
  label: string;
  initial: string[];
  onClose: () => void;
  onBlock: (sites: string[]) => void;
}) {
  const t = useTexts();
  const [text, setText] = useState(initial.join("\n"));
  const [error, setError] = useState<string | null>(null);
  const lines = text.split("\n").map((l) => l.trim());
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const { sites, bad } = parseSiteList(text);
    if (bad.length > 0) setError(t.sites.notSites(bad));
    else if (sites.length > MAX_SITES) setError(t.sites.atMost(MAX_SITES));
    else if (sites.length === 0) setError(t.sites.nothing);
    else onBlock(sites);
  };
  return (
    <ModalOverlay
      isOpen
      isDismissable
      onOpenChange={(open) => !open && onClose()}
      className="fixed inset-0 z-50 flex items-center justify-center bg-slate-950/40"
    >
      <Modal className="w-[28rem] rounded-2xl bg-white p-5 shadow-xl dark:bg-slate-900">
        <Dialog className="outline-none">
          <Form onSubmit={submit} className="flex flex-col gap-3">
            <Heading slot="title" className="text-lg font-semibold">
              {t.sites.heading}
            </Heading>
            <p className="text-sm text-slate-500 dark:text-slate-400">{t.bar.to(label)}</p>
            <p className="text-sm">{t.sites.text}</p>
            <TextField
              value={text}
              onChange={(v) => {
                setText(v);
                setError(null);
              }}
              isInvalid={!!error}
              className="flex flex-col gap-1"
            >
              <Label className="text-sm font-medium">{t.sites.field}</Label>
              <TextArea
                rows={5}
                autoFocus
                placeholder={`${EXAMPLE_SITE}\n${SUGGESTED_SITES[2]}`}
                className="rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-accent/40 dark:border-slate-700 dark:bg-slate-950"
              />
              <Text slot="description" className="text-xs text-slate-500 dark:text-slate-400">
                {t.sites.hint(EXAMPLE_SITE)}
              </Text>
              {error && (
                <Text slot="errorMessage" className="text-xs text-red-600 dark:text-red-400">
                  {error}
                </Text>
              )}
            </TextField>
            <div className="flex flex-wrap items-center gap-1.5">
              <span className="text-sm text-slate-500 dark:text-slate-400">{t.sites.add}</span>
              {SUGGESTED_SITES.filter((s) => !lines.includes(s)).map((s) => (
                <Button
                  key={s}
                  size="sm"
                  onPress={() => setText([...lines.filter((l) => l), s].join("\n"))}
                >
                  {s}
                </Button>
              ))}
            </div>
            <div className="flex justify-end gap-2">
              <Button onPress={onClose}>{t.common.cancel}</Button>
              <Button type="submit" variant="primary">
                {t.sites.block}
              </Button>
            </div>
          </Form>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
