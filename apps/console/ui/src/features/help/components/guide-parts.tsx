// The guide's building blocks: marked-up text, ways, command blocks, pictures and the lock-screen preview.
import { type ReactNode, useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { Tabs } from "@/components/ui/controls";
import { CheckIcon, LockIcon } from "@/components/ui/icons";
import type { Command, Guide, Picture, Way } from "@/features/help/guide/types";
import { firstWay, parseMarkup } from "@/features/help/lib/markup";
import type { Locale } from "@/lib/i18n/locale";

/** Text in the guide's markup, drawn as elements. */
export function Rich({ text, breakCode }: { text: string; breakCode?: boolean }) {
  return (
    <>
      {parseMarkup(text).map((run, i) =>
        run.kind === "code" ? (
          <code key={i} className={`rounded bg-slate-100 px-1 font-mono text-[0.9em] dark:bg-slate-800 ${breakCode ? "break-all" : ""}`}>
            {run.text}
          </code>
        ) : run.kind === "bold" ? (
          <strong key={i}>{run.text}</strong>
        ) : run.kind === "italic" ? (
          <em key={i}>{run.text}</em>
        ) : (
          <span key={i}>{run.text}</span>
        ),
      )}
    </>
  );
}

export function Paragraphs({ texts, muted, breakCode }: { texts?: string[]; muted?: boolean; breakCode?: boolean }) {
  if (!texts?.length) return null;
  return (
    <>
      {texts.map((p, i) => (
        <p key={i} className={`text-sm ${muted ? "text-slate-500 dark:text-slate-400" : ""}`}>
          <Rich text={p} breakCode={breakCode} />
        </p>
      ))}
    </>
  );
}

const COPIED_MS = 1500;

function CodeBlock({ code, shell, ui }: { code: string; shell: string; ui: Guide["ui"] }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    navigator.clipboard.writeText(code).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  return (
    <div className="overflow-hidden rounded-xl bg-slate-900 text-slate-100">
      <div className="flex items-center justify-between border-b border-slate-700 px-3 py-1 text-xs text-slate-400">
        <span>{shell}</span>
        <Button size="sm" variant="tertiary" className="text-slate-100! hover:bg-slate-800!" onPress={copy}>
          {copied ? (
            <>
              <CheckIcon />
              {ui.copied}
            </>
          ) : (
            ui.copy
          )}
        </Button>
      </div>
      <pre className="overflow-x-auto px-3 py-2 font-mono text-sm select-text">
        <code>{code}</code>
      </pre>
    </div>
  );
}

export function Commands({ commands, ui, breakCode }: { commands?: Command[]; ui: Guide["ui"]; breakCode?: boolean }) {
  if (!commands?.length) return null;
  return (
    <ol className="flex list-decimal flex-col gap-3 pl-5 text-sm">
      {commands.map((c, i) => (
        <li key={i} className="flex flex-col gap-1.5">
          <strong>{c.title}</strong>
          {c.body && (
            <p>
              <Rich text={c.body} breakCode={breakCode} />
            </p>
          )}
          {c.code && <CodeBlock code={c.code} shell={c.shell ?? ""} ui={ui} />}
        </li>
      ))}
    </ol>
  );
}

export function Ways({ ways, label, ui, breakCode }: { ways: Way[]; label: string; ui: Guide["ui"]; breakCode?: boolean }) {
  const [chosen, setChosen] = useState(() => ways[firstWay(ways, navigator.userAgent)]!.system);
  return (
    <Tabs
      label={label}
      selected={chosen}
      onSelect={(id) => setChosen(id as Way["system"])}
      tabs={ways.map((w) => ({
        id: w.system,
        title: w.label,
        content: (
          <div className="flex flex-col gap-2">
            <Paragraphs texts={w.body} breakCode={breakCode} />
            <Commands commands={w.commands} ui={ui} breakCode={breakCode} />
            <Paragraphs texts={w.after} muted breakCode={breakCode} />
          </div>
        ),
      }))}
    />
  );
}

// Shown at a small fixed width: the shots of one dialog or card.
const NARROW = new Set(["setup", "add-pcs", "help-queue", "add-teacher"]);

export const shotUrl = (locale: Locale, shot: string) => `./shots/${locale}/${shot}.webp`;

function Shot({ picture, locale }: { picture: Picture; locale: Locale }) {
  const [src, setSrc] = useState(shotUrl(locale, picture.shot));
  return (
    <figure className={`flex flex-col gap-1.5 ${NARROW.has(picture.shot) ? "max-w-xs" : ""}`}>
      <div className="overflow-hidden rounded-xl border border-slate-200 bg-white shadow-sm dark:border-slate-800">
        <img
          src={src}
          alt={picture.caption}
          loading="eager"
          className="block h-auto w-full"
          // A language without its own shot shows the English one.
          onError={() => locale !== "en" && setSrc(shotUrl("en", picture.shot))}
        />
      </div>
      <figcaption className="text-xs text-slate-500 dark:text-slate-400">{picture.caption}</figcaption>
    </figure>
  );
}

export function Pictures({ pictures, locale }: { pictures?: Picture[]; locale: Locale }) {
  if (!pictures?.length) return null;
  return (
    <div className={pictures.length > 1 ? "grid gap-4 md:grid-cols-2" : ""}>
      {pictures.map((p) => (
        <Shot key={p.shot} picture={p} locale={locale} />
      ))}
    </div>
  );
}

/** The student's lock screen as it shows on their PC. */
export function LockScreen({ date, time, context, message, blank }: { date: string; time: string; context: string; message?: string | null; blank?: boolean }): ReactNode {
  if (blank) {
    return (
      <div className="flex size-full items-center justify-center bg-black text-slate-600">
        <LockIcon />
      </div>
    );
  }
  return (
    <div className="flex size-full flex-col items-center justify-between bg-slate-950 p-10 text-white">
      <div className="flex flex-col items-center">
        <div className="text-xl text-slate-300">{date}</div>
        <div className="text-7xl font-light tabular-nums">{time}</div>
      </div>
      <div className="flex flex-col items-center gap-3 text-center">
        <span className="flex size-16 items-center justify-center rounded-full bg-white/10 [&_svg]:size-8">
          <LockIcon />
        </span>
        {message ? (
          <p className={`max-w-3xl whitespace-pre-line ${message.length > 80 ? "text-2xl" : "text-4xl"}`}>{message}</p>
        ) : (
          <>
            <p lang="km" className="text-5xl font-semibold">
              សូមមើលមកគ្រូ
            </p>
            <p className="text-2xl text-slate-300">Eyes on the teacher</p>
          </>
        )}
        <p className="text-lg text-slate-400">{context}</p>
      </div>
      <div className="flex flex-col items-center gap-1 text-center text-sm text-slate-400">
        <p lang="km">គ្រូបានចាក់សោកុំព្យូទ័រនេះ។ វានឹងដោះសោនៅពេលគ្រូរួចរាល់។</p>
        <p>Your teacher locked this PC. It unlocks when the teacher is ready.</p>
      </div>
    </div>
  );
}

/** The lock screen laid out at 250 % of a 16:9 card and scaled to 40 %. */
export function LockScreenPreview({ preview }: { preview: Guide["lockPreview"] }) {
  return (
    <figure className="flex flex-col gap-1.5">
      <div className="relative aspect-video overflow-hidden rounded-xl border border-slate-200 dark:border-slate-800" aria-hidden="true">
        <div className="absolute top-0 left-0 h-[250%] w-[250%] origin-top-left scale-[0.4]">
          <LockScreen date={preview.date} time="08:24" context={preview.context} />
        </div>
      </div>
      <figcaption className="text-xs text-slate-500 dark:text-slate-400">{preview.caption}</figcaption>
    </figure>
  );
}
