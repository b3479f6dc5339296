// The two dialogs of the login card that move the console between its own
// lab and a lab on another computer, through the desktop program.
import { type FormEvent, useState } from "react";
import { Form } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { ModalDialog } from "@/components/ui/dialog";
import { Alert } from "@/components/ui/misc";
import { TextField } from "@/components/ui/text-field";
// The program's command is named useThisComputer; it is no hook.
import { CommandError, connectLab, type LabProbe, probeLab, useThisComputer as restartOnThisComputer } from "@/lib/bridge";
import type { Dictionary } from "@/lib/i18n/en";
import { useTexts } from "@/lib/i18n/locale";

/** A program command's failure as a sentence: the text of its code, else its detail or message. */
export function commandErrorText(t: Dictionary, failure: unknown): string {
  if (failure instanceof CommandError) return t.remote.errors[failure.code] ?? (failure.detail || failure.message);
  return failure instanceof Error ? failure.message : String(failure);
}

/** The fingerprint's groups on two lines, the first taking the larger half. */
export function fingerprintLines(fingerprint: string): string[] {
  const groups = fingerprint.split(" ").filter((g) => g);
  if (groups.length < 2) return [fingerprint];
  const first = Math.ceil(groups.length / 2);
  return [groups.slice(0, first).join(" "), groups.slice(first).join(" ")];
}

export function ConnectLabDialog({
  address,
  onAddress,
  onClose,
}: {
  /** The typed address, kept by the card when the dialog closes. */
  address: string;
  onAddress: (address: string) => void;
  onClose: () => void;
}) {
  const t = useTexts();
  const [probe, setProbe] = useState<LabProbe | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [connecting, setConnecting] = useState(false);

  const next = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      setProbe(await probeLab(address));
    } catch (failure) {
      setError(commandErrorText(t, failure));
    } finally {
      setBusy(false);
    }
  };
  const connect = async (answer: LabProbe) => {
    setBusy(true);
    setConnecting(true);
    setError(null);
    try {
      await connectLab(answer.hub, answer.fingerprint);
    } catch (failure) {
      setError(commandErrorText(t, failure));
      setConnecting(false);
    } finally {
      setBusy(false);
    }
  };

  if (!probe) {
    return (
      <ModalDialog title={t.remote.connectTitle} onClose={onClose}>
        <Form onSubmit={(e) => void next(e)} className="flex flex-col gap-3">
          <p className="text-sm text-slate-600 dark:text-slate-300">{t.remote.connectText}</p>
          <TextField
            label={t.remote.address}
            isRequired
            autoFocus
            spellCheck="false"
            autoComplete="off"
            placeholder={t.remote.addressPlaceholder}
            value={address}
            onChange={(v) => {
              onAddress(v);
              setError(null);
            }}
            error={error}
          />
          <div className="flex justify-end gap-2">
            <Button onPress={onClose}>{t.common.cancel}</Button>
            <Button type="submit" variant="primary" isDisabled={busy || !address.trim()}>
              {t.remote.next}
            </Button>
          </div>
        </Form>
      </ModalDialog>
    );
  }
  return (
    <ModalDialog title={t.remote.compareTitle} onClose={onClose}>
      <p className="text-sm text-slate-600 dark:text-slate-300">{t.remote.compareText(probe.hub)}</p>
      <p className="text-center font-mono text-xl leading-relaxed select-text" data-testid="probe-fingerprint">
        {fingerprintLines(probe.fingerprint).map((line) => (
          <span key={line} className="block">
            {line}
          </span>
        ))}
      </p>
      {probe.check === "trusted" && <Alert tone="success" title={t.remote.trusted} />}
      {probe.check === "changed" && <Alert tone="danger" title={t.remote.changed(probe.previous ?? "?")} />}
      {connecting && <p className="text-sm text-slate-600 dark:text-slate-300">{t.remote.restarting}</p>}
      {error && <Alert tone="danger" title={error} />}
      <div className="flex justify-end gap-2">
        <Button isDisabled={connecting} onPress={() => setProbe(null)}>
          {t.remote.back}
        </Button>
        <Button
          variant={probe.check === "changed" ? "danger" : "primary"}
          isDisabled={busy}
          onPress={() => void connect(probe)}
        >
          {t.remote.theyMatch}
        </Button>
      </div>
    </ModalDialog>
  );
}

export function UseThisComputerDialog({ onClose }: { onClose: () => void }) {
  const t = useTexts();
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const restart = async () => {
    setBusy(true);
    setError(null);
    try {
      await restartOnThisComputer();
    } catch (failure) {
      setError(commandErrorText(t, failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog title={t.remote.useThisTitle} onClose={onClose}>
      <p className="text-sm text-slate-600 dark:text-slate-300">{t.remote.useThisText}</p>
      {error && <Alert tone="danger" title={error} />}
      <div className="flex justify-end gap-2">
        <Button onPress={onClose}>{t.common.cancel}</Button>
        <Button variant="danger" isDisabled={busy} onPress={() => void restart()}>
          {t.remote.restart}
        </Button>
      </div>
    </ModalDialog>
  );
}
