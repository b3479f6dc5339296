// The lab page's class controls: the header button, the alert while no class
// runs, and the start, summary and end that go with them.
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Alert } from "@/components/ui/misc";
import { notify } from "@/components/ui/notifications";
import { ClassStartDialog, ClassSummary } from "@/features/lab/components/class-dialogs";
import { useHasRecord } from "@/features/lab/hooks/use-lesson";
import { type ClassRecord, endRecord } from "@/features/lab/lesson-record";
import { hub } from "@/lib/hub";
import { translateHubText } from "@/lib/i18n/hub-text";
import { texts, useTexts } from "@/lib/i18n/locale";
import { useHubState } from "@/lib/use-hub";

type Open = { kind: "start" } | { kind: "summary"; record: ClassRecord } | null;

/** The class's dialogs, opened through the returned functions. */
export function useClassDialogs() {
  const [open, setOpen] = useState<Open>(null);
  const close = () => setOpen(null);
  const dialogs =
    open?.kind === "start" ? (
      <ClassStartDialog onClose={close} onSummary={(record) => setOpen({ kind: "summary", record })} />
    ) : open?.kind === "summary" ? (
      <ClassSummary record={open.record} onClose={close} />
    ) : null;
  const end = () =>
    endRecord(() => hub.endClass(), Date.now).then(
      (record) => record && setOpen({ kind: "summary", record }),
      (failure: unknown) => {
        const t = texts();
        notify({
          tone: "danger",
          title: t.lesson.notEnded,
          description: translateHubText(t, failure instanceof Error ? failure.message : String(failure)),
        });
      },
    );
  return { dialogs, start: () => setOpen({ kind: "start" }), end: () => void end() };
}

/** "End Class" while a class runs with its record here; "Start Class" while the hub hasn't told yet. */
export function ClassButton({ onStart, onEnd }: { onStart: () => void; onEnd: () => void }) {
  const t = useTexts();
  const { class: cls } = useHubState(hub);
  const hasRecord = useHasRecord();
  if (cls && hasRecord)
    return (
      <Button data-tour="class" onPress={onEnd}>
        {t.lesson.end}
      </Button>
    );
  if (cls === undefined)
    return (
      <Button data-tour="class" onPress={onStart}>
        {t.lesson.start}
      </Button>
    );
  return null;
}

/** While no class runs: what it means for an admin or a teacher, with Start Class. */
export function ClassAlert({ onStart }: { onStart: () => void }) {
  const t = useTexts();
  const { class: cls, user } = useHubState(hub);
  if (cls !== null) return null;
  const admin = user?.role === "admin";
  return (
    <Alert
      tone={admin ? "neutral" : "accent"}
      title={admin ? t.lesson.adminAlert : t.lesson.teacherAlert}
      action={
        <Button data-tour="class" size="sm" variant={admin ? "secondary" : "primary"} onPress={onStart}>
          {t.lesson.start}
        </Button>
      }
    >
      {admin ? t.lesson.adminText : t.lesson.teacherText}
    </Alert>
  );
}
