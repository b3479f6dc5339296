// Sizes and relative times as the screens show them.
import type { Dictionary } from "@/lib/i18n/en";

const MB = 1_048_576;

/** "0 KB", "13 KB", "1.0 MB": kilobytes rounded up below a megabyte, else megabytes to one decimal. */
export function formatSize(bytes: number): string {
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${Math.ceil(bytes / 1024)} KB`;
}

/** "Just now" under 45 s, then minutes, then hours, each rounded to the nearest. */
export function formatAgo(t: Dictionary, time: number, now: number): string {
  const s = Math.max(0, Math.round((now - time) / 1000));
  if (s < 45) return t.ago.justNow;
  const m = Math.round(s / 60);
  if (m < 60) return t.ago.minutes(m);
  return t.ago.hours(Math.round(m / 60));
}
