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
  Text,
  TextArea,
  TextField,
} from "react-aria-components";
import { Button } from "@/components/ui/button";
import { useTexts } from "@/lib/i18n/locale";

const ITEM =
  "flex cursor-default rounded-md px-2 py-1.5 text-sm outline-none data-[focused]:bg-slate-100 dark:data-[focused]:bg-slate-800";

/** The lock button's companion: lock with a message, or blank the screens. */
export function LockOptions({
  label,
  isDisabled,
  onLock,
}: {
  label: string;
  isDisabled: boolean;
  onLock: (message: string | null, blank: boolean) => void;
}) {
  const t = useTexts();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const close = () => {
    setOpen(false);
    setError(null);
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!text.trim()) {
      setError(t.bar.writeText);
      return;
    }
    onLock(text.trim(), false);
    setText("");
    close();
  };
  return (
    <>
      <MenuTrigger>
        <Button aria-label={t.bar.lockOptions} isDisabled={isDisabled} className="w-9 px-0">
          <span aria-hidden="true">⌄</span>
        </Button>
        <Popover placement="top" className="min-w-52 rounded-xl border border-slate-200 bg-white p-1 shadow-lg dark:border-slate-700 dark:bg-slate-900">
          <Menu
            aria-label={t.bar.lockOptions}
            className="outline-none"
            onAction={(key) => (key === "blank" ? onLock(null, true) : setOpen(true))}
          >
            <MenuItem id="message" className={ITEM}>
              {t.bar.lockWithMessage}
            </MenuItem>
            <MenuItem id="blank" className={ITEM}>
              {t.bar.blank}
            </MenuItem>
          </Menu>
        </Popover>
      </MenuTrigger>
      <ModalOverlay
        isOpen={open}
        isDismissable
        onOpenChange={(o) => !o && close()}
        className="fixed inset-0 z-50 flex items-center justify-center bg-slate-950/40"
      >
        <Modal className="w-[26rem] rounded-2xl bg-white p-5 shadow-xl dark:bg-slate-900">
          <Dialog className="outline-none">
            <Form onSubmit={submit} className="flex flex-col gap-3">
              <Heading slot="title" className="text-lg font-semibold">
                {t.bar.lockHeading}
              </Heading>
              <p className="text-sm text-slate-500 dark:text-slate-400">{t.bar.to(label)}</p>
              <TextField
                value={text}
                maxLength={500}
                onChange={(v) => {
                  setText(v);
                  setError(null);
                }}
                isInvalid={!!error}
                className="flex flex-col gap-1"
              >
                <Label className="text-sm font-medium">{t.bar.lockText}</Label>
                <TextArea
                  rows={3}
                  autoFocus
                  placeholder={t.bar.lockPlaceholder}
                  className="rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-accent/40 dark:border-slate-700 dark:bg-slate-950"
                />
                {error && (
                  <Text slot="errorMessage" className="text-xs text-red-600 dark:text-red-400">
                    {error}
                  </Text>
                )}
              </TextField>
              <div className="flex justify-end gap-2">
                <Button onPress={close}>{t.common.cancel}</Button>
                <Button type="submit" variant="primary">
                  {t.bar.lock}
                </Button>
              </div>
            </Form>
          </Dialog>
        </Modal>
      </ModalOverlay>
    </>
  );
}
