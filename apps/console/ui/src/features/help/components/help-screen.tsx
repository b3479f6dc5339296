// The help page: the tour's card, and the guide in two tabs (setting up the lab, teaching a lesson).
import { useEffect, useRef } from "react";
import { Button } from "@/components/ui/button";
import { Tabs } from "@/components/ui/controls";
import { CheckIcon } from "@/components/ui/icons";
import { Alert, Card } from "@/components/ui/misc";
import { guideEn } from "@/features/help/guide/en";
import { guideKm } from "@/features/help/guide/km";
import type { Guide } from "@/features/help/guide/types";
import { Commands, LockScreenPreview, Paragraphs, Pictures, Rich, Ways } from "@/features/help/components/guide-parts";
import { hub } from "@/lib/hub";
import { type Locale, useLocale, useTexts } from "@/lib/i18n/locale";
import { askForTour, type GuideTab, setGuideTab, useNavigation } from "@/lib/navigation";
import { useHubState } from "@/lib/use-hub";

const GUIDES: Record<Locale, Guide> = { en: guideEn, km: guideKm };
const SCROLL_AFTER_MS = 50;

function SetupGuide({ guide, locale }: { guide: Guide; locale: Locale }) {
  const g = guide.setup;
  const breakCode = locale === "en";
  return (
    <article className="flex flex-col gap-6">
      <header className="flex flex-col gap-1">
        <h1 className="text-2xl font-semibold">{g.title}</h1>
        <p className="text-sm text-slate-600 dark:text-slate-300">{g.intro}</p>
      </header>
      <Card className="flex flex-col gap-2 p-4">
        <h2 className="font-semibold">{g.needTitle}</h2>
        <ul className="flex flex-col gap-1.5 text-sm">
          {g.need.map((n, i) => (
            <li key={i} className="flex gap-2">
              <span className="mt-0.5 text-green-600 dark:text-green-400">
                <CheckIcon />
              </span>
              <span>
                <Rich text={n} breakCode={breakCode} />
              </span>
            </li>
          ))}
        </ul>
      </Card>
      <ol className="flex flex-col gap-8">
        {g.steps.map((step, i) => (
          <li key={step.id} id={step.id} className="flex scroll-mt-4 flex-col gap-3">
            <h2 className="flex items-center gap-2 text-lg font-semibold">
              <span aria-hidden="true" className="flex size-7 shrink-0 items-center justify-center rounded-full bg-accent text-sm text-white">
                {i + 1}
              </span>
              {step.title}
            </h2>
            <Paragraphs texts={step.body} breakCode={breakCode} />
            {step.ways && <Ways ways={step.ways} label={step.title} ui={guide.ui} breakCode={breakCode} />}
            <Commands commands={step.commands} ui={guide.ui} breakCode={breakCode} />
            <Paragraphs texts={step.after} breakCode={breakCode} />
            <Pictures pictures={step.pictures} locale={locale} />
            {step.lockPreview && <LockScreenPreview preview={guide.lockPreview} />}
            {step.tip && (
              <Alert tone="accent" title={<Rich text={step.tip} breakCode={breakCode} />} />
            )}
          </li>
        ))}
      </ol>
      <Alert tone="success" title={g.doneTitle}>
        <Paragraphs texts={g.done} breakCode={breakCode} />
      </Alert>
    </article>
  );
}

function TeachGuide({ guide, locale }: { guide: Guide; locale: Locale }) {
  const g = guide.teach;
  const breakCode = locale === "en";
  return (
    <article className="flex flex-col gap-6">
      <header className="flex flex-col gap-1">
        <h1 className="text-2xl font-semibold">{g.title}</h1>
        <p className="text-sm text-slate-600 dark:text-slate-300">{g.intro}</p>
      </header>
      {g.sections.map((s) => (
        <section key={s.id} id={s.id} aria-labelledby={`${s.id}-title`} className="flex scroll-mt-4 flex-col gap-3">
          <h2 id={`${s.id}-title`} className="text-lg font-semibold">
            {s.title}
          </h2>
          <Paragraphs texts={s.body} breakCode={breakCode} />
          {s.list && (
            <ol className="flex list-decimal flex-col gap-1 pl-5 text-sm">
              {s.list.map((item, i) => (
                <li key={i}>
                  <Rich text={item} breakCode={breakCode} />
                </li>
              ))}
            </ol>
          )}
          {s.table && (
            <table className="w-full table-fixed text-left text-sm">
              <thead className="border-b border-slate-200 text-xs text-slate-500 dark:border-slate-800 dark:text-slate-400">
                <tr>
                  <th scope="col" className="w-2/5 py-1.5 pr-3 font-medium">
                    {s.table.head[0]}
                  </th>
                  <th scope="col" className="py-1.5 font-medium">
                    {s.table.head[1]}
                  </th>
                </tr>
              </thead>
              <tbody className="divide-y divide-slate-100 dark:divide-slate-800">
                {s.table.rows.map(([a, b], i) => (
                  <tr key={i}>
                    <th scope="row" className="py-1.5 pr-3 align-top font-normal">
                      <Rich text={a} breakCode={breakCode} />
                    </th>
                    <td className="py-1.5 text-slate-600 dark:text-slate-300">
                      <Rich text={b} breakCode={breakCode} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <Pictures pictures={s.pictures} locale={locale} />
          <Paragraphs texts={s.after} muted breakCode={breakCode} />
        </section>
      ))}
    </article>
  );
}

/** Once every picture on the page has decoded (or failed), the target at the top; without one, the page's top. */
async function scrollToTarget(root: HTMLElement, target: string | null): Promise<boolean> {
  if (!target) {
    root.closest("main")?.scrollTo({ top: 0 });
    return true;
  }
  await Promise.allSettled([...document.images].map((img) => img.decode()));
  const element = document.getElementById(target);
  element?.scrollIntoView({ block: "start" });
  return !!element;
}

export function HelpScreen() {
  const t = useTexts();
  const locale = useLocale();
  const guide = GUIDES[locale];
  const { devices } = useHubState(hub);
  const { tab, target } = useNavigation();
  const root = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    let stopped = false;
    const timer = setTimeout(() => {
      if (!stopped && root.current) void scrollToTarget(root.current, target);
    }, SCROLL_AFTER_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [target, tab]);

  return (
    <div ref={root} className="mx-auto flex w-full max-w-3xl flex-col gap-6 p-6">
      {devices.length > 0 && (
        <Card className="flex items-center gap-4 p-4">
          <div className="flex-1">
            <h2 className="font-semibold">{t.help.newTitle}</h2>
            <p className="text-sm text-slate-600 dark:text-slate-300">{t.help.newText}</p>
          </div>
          <Button variant="primary" onPress={askForTour}>
            {t.tour.start}
          </Button>
        </Card>
      )}
      <Tabs
        label={t.help.guide}
        selected={tab}
        onSelect={(id) => setGuideTab(id as GuideTab)}
        tabs={[
          {
            id: "setup",
            title: guide.ui.setupTab,
            content: (
              <div className="flex flex-col gap-4">
                {guide.ui.draft && <Alert tone="warning" title={guide.ui.draft} />}
                <SetupGuide guide={guide} locale={locale} />
              </div>
            ),
          },
          {
            id: "teach",
            title: guide.ui.teachTab,
            content: (
              <div className="flex flex-col gap-4">
                {guide.ui.draft && <Alert tone="warning" title={guide.ui.draft} />}
                <TeachGuide guide={guide} locale={locale} />
              </div>
            ),
          },
        ]}
      />
    </div>
  );
}
