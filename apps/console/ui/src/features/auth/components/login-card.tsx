import { type FormEvent, useState } from "react";
import { Form } from "react-aria-components";
import { AppLogo } from "@/components/app-logo";
import { LanguageSwitch } from "@/components/language-switch";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/misc";
import { TextField } from "@/components/ui/text-field";
import { ConnectLabDialog, UseThisComputerDialog } from "@/features/auth/components/lab-link-dialogs";
import { useLabLink } from "@/features/auth/hooks/use-lab-link";
import type { LabLink } from "@/lib/bridge";
import { hub } from "@/lib/hub";
import { translateHubText } from "@/lib/i18n/hub-text";
import { texts, useTexts } from "@/lib/i18n/locale";
import type { Dictionary } from "@/lib/i18n/en";
import { useHubState } from "@/lib/use-hub";

const hasProblem = (link: LabLink | null) => !!link && link.state !== "local" && link.state !== "connected";

function linkLine(t: Dictionary, link: LabLink | null): string | null {
  if (!link) return null;
  switch (link.state) {
    case "local":
      return null;
    case "connecting":
      return t.remote.connecting(link.hub);
    case "connected":
      return t.remote.connected(link.hub);
    case "unreachable":
      return t.remote.unreachable(link.hub);
    case "not_trusted":
      return t.remote.notTrusted(link.hub);
    case "other_lab":
      return t.remote.otherLab(link.hub);
    case "failed":
      return t.remote.failed(link.hub);
  }
}

/** The one screen while nobody is logged in: set up a new lab, or log in. */
export function LoginCard() {
  const t = useTexts();
  const state = useHubState(hub);
  const link = useLabLink();
  const [name, setName] = useState("");
  const [pin, setPin] = useState("");
  const [confirm, setConfirm] = useState("");
  const [labName, setLabName] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<"connect" | "local" | null>(null);
  const [address, setAddress] = useState("");
  const setup = state.needsSetup;
  const open = state.connection === "open";
  const notice = !setup && state.signedOutReason ? translateHubText(t, state.signedOutReason) : null;
  const line = linkLine(t, link);

  const edit = (set: (v: string) => void) => (v: string) => {
    set(v);
    setError(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (setup && pin !== confirm) {
      setError(texts().auth.pinsDiffer);
      return;
    }
    setBusy(true);
    try {
      const result = setup ? await hub.setup(name, pin, labName ?? state.labName) : await hub.login(name, pin);
      // Worded in the language of the moment the answer came.
      const now = texts();
      if (!result.ok) setError(result.error ? translateHubText(now, result.error) : now.auth.couldNotLogIn);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="flex min-h-full items-center justify-center p-6">
      <Card className="flex w-full max-w-sm flex-col gap-4 p-6">
        <div className="flex flex-col items-center gap-2 text-center">
          <AppLogo size={48} />
          <h1 className="text-xl font-semibold">{setup ? t.auth.setupTitle : t.auth.loginTitle}</h1>
          <p className="text-sm text-slate-600 dark:text-slate-300">
            {setup ? t.auth.setupText : state.labName || t.common.product}
          </p>
        </div>
        {notice && (
          <p role="status" className="rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:bg-amber-950 dark:text-amber-100">
            {notice}
          </p>
        )}
        <Form onSubmit={(e) => void submit(e)} className="flex flex-col gap-3">
          {setup && (
            <TextField
              label={t.auth.labName}
              isRequired
              maxLength={60}
              placeholder={t.auth.labNamePlaceholder}
              value={labName ?? state.labName}
              onChange={edit(setLabName)}
            />
          )}
          <TextField
            label={t.auth.name}
            isRequired
            autoFocus
            autoComplete="username"
            placeholder={t.auth.namePlaceholder}
            value={name}
            onChange={edit(setName)}
          />
          <TextField
            label={t.auth.pin}
            isRequired
            type="password"
            autoComplete={setup ? "new-password" : "current-password"}
            placeholder={setup ? t.auth.pinPlaceholder : undefined}
            value={pin}
            onChange={edit(setPin)}
            error={setup ? null : error}
          />
          {setup && (
            <TextField
              label={t.auth.confirmPin}
              isRequired
              type="password"
              autoComplete="new-password"
              value={confirm}
              onChange={edit(setConfirm)}
              error={error}
            />
          )}
          <Button type="submit" variant="primary" fullWidth isDisabled={busy || !open}>
            {setup ? t.auth.createAdmin : t.auth.logIn}
          </Button>
          {!open && !hasProblem(link) && (
            <p className="text-center text-sm text-slate-500 dark:text-slate-400">{t.connection.connecting}</p>
          )}
        </Form>
        {line && (
          <p
            data-testid="lab-link"
            className={`text-center text-sm ${hasProblem(link) ? "text-red-600 dark:text-red-400" : "text-slate-500 dark:text-slate-400"}`}
          >
            {line}
          </p>
        )}
        {link && (
          <div className="flex flex-col gap-1">
            {(link.state === "local" || hasProblem(link)) && (
              <Button variant="tertiary" onPress={() => setDialog("connect")}>
                {t.remote.connectOther}
              </Button>
            )}
            {link.state !== "local" && (
              <Button variant="tertiary" onPress={() => setDialog("local")}>
                {t.remote.useThis}
              </Button>
            )}
          </div>
        )}
        {dialog === "connect" && (
          <ConnectLabDialog address={address} onAddress={setAddress} onClose={() => setDialog(null)} />
        )}
        {dialog === "local" && <UseThisComputerDialog onClose={() => setDialog(null)} />}
        <div className="flex justify-center">
          <LanguageSwitch label={t.common.language} />
        </div>
        {state.labFingerprint && (
          <p className="text-center text-xs text-slate-500 dark:text-slate-400">
            {t.auth.fingerprint}
            <br />
            <span className="font-mono select-text" data-testid="lab-fingerprint">
              {state.labFingerprint}
            </span>
          </p>
        )}
      </Card>
    </main>
  );
}
