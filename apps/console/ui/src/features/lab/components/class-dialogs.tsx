// Starting a class (with the recent names and the past classes) and the
// summary of a class that ended.
import { type FormEvent, useState } from "react";
import { Form } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { ModalDialog } from "@/components/ui/dialog";
import { notify } from "@/components/ui/notifications";
import { TextField } from "@/components/ui/text-field";
import { type ClassRecord, classMinutes, readPast, readRecent, rememberName } from "@/features/lab/lesson-record";
import { hub } from "@/lib/hub";
import { type DateFormats, useDateFormats } from "@/lib/i18n/date-formats";
import type { Dictionary } from "@/lib/i18n/en";
import { translateHubText } from "@/lib/i18n/hub-text";
import { texts, useTexts } from "@/lib/i18n/locale";

const MAX_NAME = 60;
const PAST_SHOWN = 5;

/** Starts a class of that name ("Class" when empty); a refusal shows the hub's reason. */
export function startClass(typed: string): void {
  const name = typed.trim() || "Class";
  rememberName(name);
  hub.startClass(name).catch((failure: unknown) => {
    const t = texts();
    notify({
      tone: "danger",
      title: t.lesson.notStarted,
      description: translateHubText(t, failure instanceof Error ? failure.message : String(failure)),
    });
  });
}

export function ClassStartDialog({ onClose, onSummary }: { onClose: () => void; onSummary: (r: ClassRecord) => void }) {
  const t = useTexts();
  const formats = useDateFormats();
  const [name, setName] = useState("");
  // The lists as they were when the dialog opened.
  const [recent] = useState(readRecent);
  const [past] = useState(() => readPast().slice(0, PAST_SHOWN));
  const start = (value: string) => {
    onClose();
    startClass(value);
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    start(name);
  };
  return (
    <ModalDialog title={t.lesson.startHeading} onClose={onClose}>
      <Form onSubmit={submit} className="flex flex-col gap-3">
        <p className="text-sm text-slate-500 dark:text-slate-400">{t.lesson.startText}</p>
        <TextField label={t.lesson.field} value={name} onChange={setName} maxLength={MAX_NAME} placeholder={t.lesson.placeholder} autoFocus />
        {recent.length > 0 && (
          <section aria-label={t.lesson.recent} className="flex flex-col gap-1">
            <h3 className="text-xs font-semibold text-slate-500 uppercase dark:text-slate-400">{t.lesson.recent}</h3>
            <div className="flex flex-wrap gap-1.5">
              {recent.map((r) => (
                <Button key={r} size="sm" onPress={() => start(r)}>
                  {r}
                </Button>
              ))}
            </div>
          </section>
        )}
        {past.length > 0 && (
          <section aria-label={t.lesson.past} className="flex flex-col gap-1">
            <h3 className="text-xs font-semibold text-slate-500 uppercase dark:text-slate-400">{t.lesson.past}</h3>
            {past.map((p) => (
              <Button
                key={p.startedAt}
                variant="tertiary"
                className="h-auto flex-col items-start py-1.5 text-left"
                onPress={() => {
                  onClose();
                  onSummary(p);
                }}
              >
                <span className="font-medium">{p.name}</span>
                <span className="text-xs text-slate-500 dark:text-slate-400">
                  {t.lesson.pastRow(formats.date(p.startedAt), classMinutes(p), p.students.length)}
                </span>
              </Button>
            ))}
          </section>
        )}
        <div className="flex justify-end gap-2">
          <Button onPress={onClose}>{t.common.cancel}</Button>
          <Button type="submit" variant="primary">
            {t.lesson.startButton}
          </Button>
        </div>
      </Form>
    </ModalDialog>
  );
}

function rows(t: Dictionary, r: ClassRecord): [string, number][] {
  return [
    [t.lesson.students, r.students.length],
    [t.lesson.hands, r.hands.length],
    [t.lesson.locks, r.counts.locks],
    [t.lesson.messages, r.counts.messages],
    [t.lesson.websites, r.counts.websites],
    [t.lesson.files, r.counts.files],
  ];
}

const byName = (a: string, b: string) => a.localeCompare(b, undefined, { sensitivity: "base" });

/** The summary's text for the clipboard. */
export function summaryText(t: Dictionary, formats: DateFormats, r: ClassRecord): string {
  const end = r.endedAt ?? r.startedAt;
  const lines = [
    r.name,
    t.lesson.span(formats.date(r.startedAt), formats.time(r.startedAt), formats.time(end), classMinutes(r)),
    ...rows(t, r).map(([row, value]) => `${row}: ${value}`),
  ];
  if (r.students.length > 0) lines.push(`${t.lesson.students}: ${[...r.students].sort(byName).join(", ")}`);
  return lines.join("\n");
}

export function ClassSummary({ record: r, onClose }: { record: ClassRecord; onClose: () => void }) {
  const t = useTexts();
  const formats = useDateFormats();
  const end = r.endedAt ?? r.startedAt;
  const copy = () =>
    navigator.clipboard.writeText(summaryText(t, formats, r)).then(
      () => notify({ tone: "success", title: t.lesson.copied }),
      () => notify({ tone: "danger", title: t.lesson.copyFailed }),
    );
  return (
    <ModalDialog title={r.name} onClose={onClose} width="w-[30rem]">
      <p className="text-sm text-slate-500 dark:text-slate-400">
        {t.lesson.summary(formats.date(r.startedAt), formats.time(r.startedAt), formats.time(end), classMinutes(r))}
      </p>
      <dl className="grid grid-cols-[1fr_auto] gap-x-4 gap-y-1 text-sm">
        {rows(t, r).map(([row, value]) => (
          <div key={row} className="contents">
            <dt>{row}</dt>
            <dd className="text-right font-medium tabular-nums">{value}</dd>
          </div>
        ))}
      </dl>
      {r.students.length > 0 ? (
        <ul aria-label={t.lesson.students} className="flex flex-wrap gap-1.5">
          {[...r.students].sort(byName).map((s) => (
            <li key={s} className="rounded-full bg-slate-100 px-2 py-0.5 text-xs dark:bg-slate-800">
              {s}
            </li>
          ))}
        </ul>
      ) : (
        <p className="text-sm">{t.lesson.noStudent}</p>
      )}
      <p className="text-xs text-slate-500 dark:text-slate-400">{t.lesson.kept}</p>
      <div className="flex justify-end gap-2">
        <Button onPress={() => void copy()}>{t.lesson.copy}</Button>
        <Button variant="primary" onPress={onClose}>
          {t.common.done}
        </Button>
      </div>
    </ModalDialog>
  );
}
