// The lab page's dialogs, one at a time in one slot shared by the action bar
// and the PC menu: lock with a message, message, open a website, block
// websites and the power confirmation.
import { type FormEvent, useState } from "react";
import { Form } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { ModalDialog } from "@/components/ui/dialog";
import { TextArea } from "@/components/ui/text-area";
import { MessageForm, OpenForm } from "@/features/lab/components/bar-popovers";
import type { PcDialog } from "@/features/lab/components/pc-dialogs";
import { SendFilesDialog } from "@/features/lab/components/send-files-dialog";
import { useTexts } from "@/lib/i18n/locale";
import type { Action, DeviceView, PowerOp } from "@/lib/protocol";
import { parseSiteList } from "@/lib/sites";

/** Invented names for the quick-add buttons: video, social network, short video, photo sharing, games. */
export const SUGGESTED_SITES = ["example.com", "example.net", "example.org", "photos.example", "games.example"] as const;
const EXAMPLE_SITE = SUGGESTED_SITES[0];
const MAX_SITES = 50;

export type LabDialog =
  | { kind: "lock-message" }
  | { kind: "message" }
  | { kind: "open" }
  | { kind: "block-sites" }
  | { kind: "power"; op: PowerOp }
  | PcDialog
  | { kind: "send-files" };

export function LabDialogs({
  dialog,
  label,
  targeted,
  targets,
  onClose,
  onAct,
}: {
  dialog: LabDialog | null;
  /** The target label, "{k} selected" or "All {n} online". */
  label: string;
  targeted: readonly DeviceView[];
  /** The target list sent to the hub (empty: every online PC). */
  targets: string[];
  onClose: () => void;
  /** Runs the action on the targets. */
  onAct: (action: Action) => void;
}) {
  const t = useTexts();
  if (!dialog) return null;
  const run = (action: Action) => {
    onClose();
    onAct(action);
  };
  switch (dialog.kind) {
    case "lock-message":
      return <LockMessageDialog label={label} onClose={onClose} onLock={(message) => run({ kind: "lock", message, blank: false })} />;
    case "message":
      return (
        <ModalDialog title={t.bar.sendMessage} onClose={onClose}>
          <p className="text-sm text-slate-500 dark:text-slate-400">{t.bar.to(label)}</p>
          <MessageForm onCancel={onClose} onSend={(text) => run({ kind: "message", text })} />
        </ModalDialog>
      );
    case "open":
      return (
        <ModalDialog title={t.bar.openWebsite} onClose={onClose}>
          <p className="text-sm text-slate-500 dark:text-slate-400">{t.bar.to(label)}</p>
          <OpenForm onCancel={onClose} onOpen={(url) => run({ kind: "open_url", url })} />
        </ModalDialog>
      );
    case "block-sites":
      return (
        <BlockSitesDialog
          label={label}
          initial={[...new Set(targeted.flatMap((d) => d.blocked))].sort()}
          onClose={onClose}
          onBlock={(sites) => run({ kind: "block_sites", sites })}
        />
      );
    case "send-files":
      return <SendFilesDialog label={label} targets={targets} onClose={onClose} />;
    case "power":
      return <PowerConfirm op={dialog.op} count={targeted.length} onClose={onClose} onConfirm={() => run({ kind: "power", op: dialog.op })} />;
    default:
      // One PC's dialogs and the removal: PcDialogs.
      return null;
  }
}

function LockMessageDialog({ label, onClose, onLock }: { label: string; onClose: () => void; onLock: (text: string) => void }) {
  const t = useTexts();
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!text.trim()) setError(t.bar.writeText);
    else onLock(text.trim());
  };
  return (
    <ModalDialog title={t.bar.lockHeading} onClose={onClose}>
      <Form onSubmit={submit} className="flex flex-col gap-3">
        <p className="text-sm text-slate-500 dark:text-slate-400">{t.bar.to(label)}</p>
        <TextArea
          label={t.bar.lockText}
          rows={3}
          maxLength={500}
          autoFocus
          placeholder={t.bar.lockPlaceholder}
          value={text}
          onChange={(v) => {
            setText(v);
            setError(null);
          }}
          error={error}
        />
        <div className="flex justify-end gap-2">
          <Button onPress={onClose}>{t.common.cancel}</Button>
          <Button type="submit" variant="primary">
            {t.bar.lock}
          </Button>
        </div>
      </Form>
    </ModalDialog>
  );
}

export function BlockSitesDialog({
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
    <ModalDialog title={t.sites.heading} onClose={onClose} width="w-[28rem]">
      <Form onSubmit={submit} className="flex flex-col gap-3">
        <p className="text-sm text-slate-500 dark:text-slate-400">{t.bar.to(label)}</p>
        <p className="text-sm">{t.sites.text}</p>
        <TextArea
          label={t.sites.field}
          rows={5}
          autoFocus
          placeholder={`${EXAMPLE_SITE}\n${SUGGESTED_SITES[2]}`}
          hint={t.sites.hint(EXAMPLE_SITE)}
          value={text}
          onChange={(v) => {
            setText(v);
            setError(null);
          }}
          error={error}
        />
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="text-sm text-slate-500 dark:text-slate-400">{t.sites.add}</span>
          {SUGGESTED_SITES.filter((s) => !lines.includes(s)).map((s) => (
            <Button key={s} size="sm" onPress={() => setText([...lines.filter((l) => l), s].join("\n"))}>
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
    </ModalDialog>
  );
}

function PowerConfirm({
  op,
  count,
  onClose,
  onConfirm,
}: {
  op: PowerOp;
  count: number;
  onClose: () => void;
  onConfirm: () => void;
}) {
  const t = useTexts();
  const verb = op === "restart" ? t.bar.restartN(count) : op === "shutdown" ? t.bar.shutDownN(count) : t.bar.logOutN(count);
  return (
    <ModalDialog title={`${verb}?`} onClose={onClose} width="w-96">
      <p className="text-sm text-slate-600 dark:text-slate-300">{t.bar.powerText}</p>
      <div className="flex justify-end gap-2">
        <Button onPress={onClose}>{t.common.cancel}</Button>
        <Button variant="danger" onPress={onConfirm}>
          {verb}
        </Button>
      </div>
    </ModalDialog>
  );
}
