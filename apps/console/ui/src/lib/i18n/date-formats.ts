import { useMemo } from "react";
import { type Locale, localeTag, useLocale } from "@/lib/i18n/locale";

export type DateFormats = {
  date: (at: number | Date) => string;
  time: (at: number | Date) => string;
  dateTime: (at: number | Date) => string;
};

const KHMER_MONTHS = [
  "មករា",
  "កុម្ភៈ",
  "មីនា",
  "មេសា",
  "ឧសភា",
  "មិថុនា",
  "កក្កដា",
  "សីហា",
  "កញ្ញា",
  "តុលា",
  "វិច្ឆិកា",
  "ធ្នូ",
] as const;

const two = (n: number) => String(n).padStart(2, "0");

/** Dates and times in the computer's time zone, as the language writes them. */
export function dateFormats(locale: Locale): DateFormats {
  if (locale === "km") {
    const date = (at: number | Date) => {
      const d = new Date(at);
      return `${d.getDate()} ${KHMER_MONTHS[d.getMonth()]} ${d.getFullYear()}`;
    };
    const time = (at: number | Date) => {
      const d = new Date(at);
      return `${two(d.getHours())}:${two(d.getMinutes())}`;
    };
    return { date, time, dateTime: (at) => `${date(at)} · ${time(at)}` };
  }
  const tag = localeTag(locale);
  const date = new Intl.DateTimeFormat(tag, { dateStyle: "medium" });
  const time = new Intl.DateTimeFormat(tag, { timeStyle: "short", hourCycle: "h23" });
  const dateTime = new Intl.DateTimeFormat(tag, { dateStyle: "medium", timeStyle: "short", hourCycle: "h23" });
  return { date: (at) => date.format(at), time: (at) => time.format(at), dateTime: (at) => dateTime.format(at) };
}

export function useDateFormats(): DateFormats {
  const locale = useLocale();
  return useMemo(() => dateFormats(locale), [locale]);
}
