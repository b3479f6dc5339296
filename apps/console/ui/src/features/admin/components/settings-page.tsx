// The settings page: this computer's own choices, the lab's name, the
// accounts, and the advanced sections for the lab admin and IT.
import { type FormEvent, useState } from "react";
import { Button as AriaButton, Disclosure, DisclosurePanel, Form, Heading } from "react-aria-components";
import { LanguageSwitch } from "@/components/language-switch";
import { ThemeSwitch } from "@/components/theme-switch";
import { Button, FOCUS_RING } from "@/components/ui/button";
import { Switch } from "@/components/ui/controls";
import { notify } from "@/components/ui/notifications";
import { PageColumn, Row, Section } from "@/components/ui/settings-layout";
import { TextField } from "@/components/ui/text-field";
import { TeachersCard } from "@/features/admin/components/teachers-card";
import { StudentPcsSection } from "@/features/admin/components/student-pcs-section";
import { UsageSection } from "@/features/admin/components/usage-section";
import { hub } from "@/lib/hub";
import { useTexts } from "@/lib/i18n/locale";
import { usePref, writePref } from "@/lib/prefs";
import { useHubState } from "@/lib/use-hub";

export const HAND_SOUND_KEY = "lab-hand-sound";
const LAB_NAME_MAX = 60;

function LabNameForm({ labName }: { labName: string }) {
  const t = useTexts();
  const [text, setText] = useState(labName);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // The field follows the lab's name whenever the hub tells a new one.
  const [shown, setShown] = useState(labName);
  if (shown !== labName) {
    setShown(labName);
    setText(labName);
  }
  const trimmed = text.trim();
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setSaving(true);
    try {
      await hub.renameLab(text);
      notify({ tone: "success", title: t.settings.saved });
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Form onSubmit={(e) => void submit(e)} className="flex items-start gap-2 px-4 py-3">
      <div className="flex-1">
        <TextField
          label={t.settings.labName}
          hint={t.settings.labNameHint}
          // One more than the hub allows, so that its own refusal can show.
          maxLength={LAB_NAME_MAX + 1}
          value={text}
          onChange={(v) => {
            setText(v);
            setError(null);
          }}
          error={error}
        />
      </div>
      <Button type="submit" variant="primary" className="mt-6" isDisabled={saving || !trimmed || trimmed === labName}>
        {t.settings.save}
      </Button>
    </Form>
  );
}

export function SettingsPage() {
  const t = useTexts();
  const { user, labName, labFingerprint } = useHubState(hub);
  const handSound = usePref(HAND_SOUND_KEY, true);
  const admin = user?.role === "admin";
  const [advanced, setAdvanced] = useState(false);
  return (
    <PageColumn title={t.settings.title}>
      <Section title={t.settings.thisComputer}>
        <Row label={t.settings.appearance} hint={t.settings.appearanceHint}>
          <ThemeSwitch label={t.settings.appearance} names={t.theme} />
        </Row>
        <Row label={t.settings.language}>
          <LanguageSwitch label={t.settings.language} />
        </Row>
        <Row label={t.settings.handSound} hint={t.settings.handSoundHint}>
          <Switch isSelected={handSound} onChange={(on) => writePref(HAND_SOUND_KEY, on)}>
            <span className="sr-only">{t.settings.handSound}</span>
          </Switch>
        </Row>
      </Section>
      <Section title={t.settings.thisLab}>
        {admin ? (
          <LabNameForm labName={labName} />
        ) : (
          <Row label={<strong>{labName}</strong>} hint={t.settings.onlyAdmins} />
        )}
      </Section>
      {admin && <TeachersCard />}
      <Disclosure isExpanded={advanced} onExpandedChange={setAdvanced} className="flex flex-col gap-4">
        <Heading level={2}>
          <AriaButton slot="trigger" className={`group flex items-center gap-2 rounded-lg text-base font-semibold ${FOCUS_RING}`}>
            <span aria-hidden="true" className="transition-transform group-aria-expanded:rotate-90">
              ›
            </span>
            {t.settings.advanced}
          </AriaButton>
        </Heading>
        <DisclosurePanel className="flex flex-col gap-6">
          {/* Drawn only while open: the update check goes out when Student PCs shows. */}
          {advanced && (
            <>
          <p className="text-sm text-slate-500 dark:text-slate-400">{t.settings.advancedText}</p>
          <Section title={t.settings.connecting}>
            <Row label={t.settings.fingerprint} hint={t.settings.fingerprintHint}>
              <code className="font-mono text-sm select-text">{labFingerprint}</code>
            </Row>
          </Section>
          {admin && <StudentPcsSection />}
          {admin && <UsageSection />}
            </>
          )}
        </DisclosurePanel>
      </Disclosure>
    </PageColumn>
  );
}
