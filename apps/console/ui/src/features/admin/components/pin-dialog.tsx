// The one PIN form behind adding a teacher, resetting a teacher's PIN and
// changing your own: the form's own checks, the PIN rule, then the hub.
import { type FormEvent, useState } from "react";
import { Form } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { Switch } from "@/components/ui/controls";
import { ModalDialog } from "@/components/ui/dialog";
import { notify } from "@/components/ui/notifications";
import { TextField } from "@/components/ui/text-field";
import { pinProblem } from "@/features/admin/lib/pins";
import { hub } from "@/lib/hub";
import type { Dictionary } from "@/lib/i18n/en";
import { useTexts } from "@/lib/i18n/locale";

export type PinForm = { kind: "add" } | { kind: "reset"; name: string } | { kind: "change" };

type Fields = { name: string; admin: boolean; current: string; pin: string; confirm: string };
const EMPTY: Fields = { name: "", admin: false, current: "", pin: "", confirm: "" };

/** The first problem of the typed fields, checked before anything is sent. */
export function formProblem(t: Dictionary, form: PinForm, f: Fields): string | null {
  if (form.kind === "add" && !f.name.trim()) return t.pin.enterName;
  const problem = pinProblem(f.pin);
  if (problem) return t.pin[problem];
  if (f.confirm !== f.pin) return t.pin.differ;
  return null;
}

export function PinDialog({ form, onClose }: { form: PinForm; onClose: () => void }) {
  const t = useTexts();
  const [f, setFields] = useState(EMPTY);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (change: Partial<Fields>) => {
    setFields((old) => ({ ...old, ...change }));
    setError(null);
  };
  const close = () => {
    setFields(EMPTY);
    setError(null);
    onClose();
  };
  const copy = {
    add: { title: t.pin.addTitle, text: t.pin.addText, button: t.pin.addButton },
    reset: { title: t.pin.resetTitle, text: form.kind === "reset" ? t.pin.resetText(form.name) : "", button: t.pin.resetButton },
    change: { title: t.pin.changeTitle, text: t.pin.changeText, button: t.pin.changeButton },
  }[form.kind];

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const problem = formProblem(t, form, f);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    try {
      let done: string;
      if (form.kind === "add") {
        const name = f.name.trim();
        await hub.addUser(name, f.pin, f.admin ? "admin" : "teacher");
        done = t.pin.added(name);
      } else if (form.kind === "reset") {
        await hub.resetPin(form.name, f.pin);
        done = t.pin.reset(form.name);
      } else {
        await hub.changePin(f.current, f.pin);
        done = t.pin.changed;
      }
      notify({ tone: "success", title: done });
      close();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalDialog title={copy.title} onClose={close}>
      <p className="text-sm text-slate-600 dark:text-slate-300">{copy.text}</p>
      <Form onSubmit={(e) => void submit(e)} className="flex flex-col gap-3">
        {form.kind === "add" && (
          <>
            <TextField
              label={t.pin.name}
              placeholder={t.pin.namePlaceholder}
              isRequired
              autoFocus
              maxLength={40}
              value={f.name}
              onChange={(name) => set({ name })}
            />
            <div className="flex flex-col gap-0.5">
              <Switch isSelected={f.admin} onChange={(admin) => set({ admin })}>
                {t.pin.labAdmin}
              </Switch>
              <span className="text-xs text-slate-500 dark:text-slate-400">{t.pin.labAdminHint}</span>
            </div>
          </>
        )}
        {form.kind === "change" && (
          <TextField
            label={t.pin.current}
            type="password"
            isRequired
            autoFocus
            value={f.current}
            onChange={(current) => set({ current })}
          />
        )}
        <TextField
          label={t.pin.newPin}
          type="password"
          isRequired
          autoFocus={form.kind === "reset"}
          hint={t.pin.newHint}
          value={f.pin}
          onChange={(pin) => set({ pin })}
        />
        <TextField
          label={t.pin.confirm}
          type="password"
          isRequired
          value={f.confirm}
          onChange={(confirm) => set({ confirm })}
          error={error}
        />
        <div className="flex justify-end gap-2">
          <Button onPress={close}>{t.common.cancel}</Button>
          <Button type="submit" variant="primary" isDisabled={busy}>
            {copy.button}
          </Button>
        </div>
      </Form>
    </ModalDialog>
  );
}
