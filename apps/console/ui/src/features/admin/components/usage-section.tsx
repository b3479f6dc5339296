// Usage Reports: the weekly report's switch, how the last one went, and the next one as it will be sent.
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Switch } from "@/components/ui/controls";
import { ModalDialog } from "@/components/ui/dialog";
import { notify } from "@/components/ui/notifications";
import { Row, Section, Tag } from "@/components/ui/settings-layout";
import { usageFailed, usageHint } from "@/features/admin/lib/about";
import { hub } from "@/lib/hub";
import { useDateFormats } from "@/lib/i18n/date-formats";
import { translateHubText } from "@/lib/i18n/hub-text";
import { useTexts } from "@/lib/i18n/locale";
import { useHubState } from "@/lib/use-hub";

const reason = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export function UsageSection() {
  const t = useTexts();
  const formats = useDateFormats();
  const { usage } = useHubState(hub);
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  if (!usage) return null;

  const hint = usageHint(usage);
  const hintText =
    hint.kind === "cannot-send"
      ? t.usage.cannotSend
      : hint.kind === "off"
        ? t.usage.offHint
        : hint.kind === "error"
          ? translateHubText(t, hint.error)
          : hint.kind === "sent"
            ? t.usage.sent(formats.dateTime(hint.at))
            : t.usage.notYet;

  const change = async (on: boolean) => {
    setBusy(true);
    try {
      await hub.setUsageReports(on);
      notify({ tone: "success", title: on ? t.usage.on : t.usage.off });
    } catch (failure) {
      notify({ tone: "danger", title: t.common.notDone, description: reason(failure) });
    } finally {
      setBusy(false);
    }
  };
  const see = async () => {
    try {
      setPreview(await hub.previewUsageReport());
    } catch (failure) {
      notify({ tone: "danger", title: t.common.notDone, description: reason(failure) });
    }
  };

  return (
    <Section title={t.usage.title}>
      <Row label={t.usage.send} hint={t.usage.sendHint}>
        <Switch isSelected={usage.on} isDisabled={busy} onChange={(on) => void change(on)}>
          <span className="sr-only">{t.usage.send}</span>
        </Switch>
      </Row>
      <Row label={t.usage.last} hint={hintText}>
        {usageFailed(usage) && <Tag tone="warning">{t.common.notDone}</Tag>}
        <Button size="sm" onPress={() => void see()}>
          {t.usage.seeWhat}
        </Button>
      </Row>
      {preview !== null && (
        <ModalDialog title={t.usage.previewTitle} onClose={() => setPreview(null)} width="w-[40rem]">
          <p className="text-sm text-slate-600 dark:text-slate-300">{t.usage.previewText}</p>
          <pre className="max-h-96 overflow-auto rounded-lg bg-slate-100 p-3 font-mono text-xs whitespace-pre select-text dark:bg-slate-800">
            {preview}
          </pre>
          <div className="flex justify-end">
            <Button variant="primary" onPress={() => setPreview(null)} autoFocus>
              {t.common.done}
            </Button>
          </div>
        </ModalDialog>
      )}
    </Section>
  );
}
