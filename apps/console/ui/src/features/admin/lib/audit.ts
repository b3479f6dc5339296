// The audit log page's arithmetic and its CSV export.
import type { AuditEntry } from "@/lib/protocol";

export const PAGE_SIZE = 50;
export const EXPORT_PAGE_SIZE = 1000;

/** The actions that reach no PC: their Result column shows "—". */
export const NO_PC_ACTIONS: ReadonlySet<string> = new Set([
  "setup",
  "add_teacher",
  "add_admin",
  "remove_user",
  "reset_pin",
  "change_pin",
  "lockout",
  "start_class",
  "end_class",
  "watch_outside_class",
]);

export type PageLink = number | "gap";

/** The pager's links: every page up to 7, else the first, the current one's neighbours and the last with gaps between. */
export function pageLinks(page: number, last: number): PageLink[] {
  if (last <= 7) return Array.from({ length: last }, (_, i) => i + 1);
  const links: PageLink[] = [1];
  if (page > 3) links.push("gap");
  for (let p = Math.max(2, page - 1); p <= Math.min(last - 1, page + 1); p++) links.push(p);
  if (page < last - 2) links.push("gap");
  links.push(last);
  return links;
}

export const lastPage = (total: number) => Math.max(1, Math.ceil(total / PAGE_SIZE));

const english = new Intl.NumberFormat("en-US");

/** The first and last entry shown on the page and the total, numbers written the English way. */
export function pageRange(page: number, total: number): { from: string; to: string; total: string } {
  return {
    from: english.format((page - 1) * PAGE_SIZE + 1),
    to: english.format(Math.min(page * PAGE_SIZE, total)),
    total: english.format(total),
  };
}

export type ResultTone = "none" | "all" | "some" | "failed" | "neutral";

/** How the Result column shows an entry. */
export function resultTone(entry: Pick<AuditEntry, "action" | "sent" | "ok">): ResultTone {
  if (NO_PC_ACTIONS.has(entry.action)) return "none";
  if (entry.sent === 0) return "neutral";
  if (entry.ok === entry.sent) return "all";
  if (entry.ok === 0) return "failed";
  return "some";
}

// A field a spreadsheet would run as a formula.
const FORMULA = /^[=+\-@\t\r]/;

/** One CSV field: guarded with an apostrophe when it would run as a formula, quoted when it needs to be. */
export function csvField(value: string | number | null | undefined): string {
  if (value === null || value === undefined) return "";
  let text = String(value);
  if (typeof value === "string" && FORMULA.test(text)) text = `'${text}`;
  return /[",\n\r]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

export const CSV_HEADER = ["time", "who", "action", "pcs", "sent", "ok", "details"] as const;

/** The file's text: a byte order mark, the header line, then one line per entry. */
export function auditCsv(entries: readonly AuditEntry[]): string {
  const lines = [CSV_HEADER.join(",")];
  for (const e of entries) {
    lines.push(
      [new Date(e.at).toISOString(), e.actor, e.action, e.targets, e.sent, e.ok, e.detail].map(csvField).join(","),
    );
  }
  return `\uFEFF${lines.join("\n")}`;
}

/** `lab-audit-{YYYY-MM-DD}.csv` with the day in UTC. */
export const csvFileName = (now: number) => `lab-audit-${new Date(now).toISOString().slice(0, 10)}.csv`;

export type AuditFilter = { who?: string; action?: string };
export type AuditSource = {
  audit: (limit: number, offset: number, filter: AuditFilter) => Promise<{ entries: AuditEntry[]; total: number }>;
};

/**
 * Every entry matching the filter, newest first, read a thousand at a time.
 * An entry written meanwhile shifts the later pages by one: an id already
 * read is skipped, and only a short page ends the export.
 */
export async function collectAudit(source: AuditSource, filter: AuditFilter): Promise<AuditEntry[]> {
  const seen = new Set<number>();
  const entries: AuditEntry[] = [];
  for (let offset = 0; ; offset += EXPORT_PAGE_SIZE) {
    const page = await source.audit(EXPORT_PAGE_SIZE, offset, filter);
    for (const e of page.entries) {
      if (seen.has(e.id)) continue;
      seen.add(e.id);
      entries.push(e);
    }
    if (page.entries.length < EXPORT_PAGE_SIZE) return entries;
  }
}

/** Reads the matching entries and hands the file to `save` (the browser's download). */
export async function exportAuditCsv(
  source: AuditSource,
  filter: AuditFilter,
  save: (name: string, blob: Blob) => void,
  now = Date.now(),
): Promise<void> {
  const entries = await collectAudit(source, filter);
  save(csvFileName(now), new Blob([auditCsv(entries)], { type: "text/csv;charset=utf-8" }));
}

/** Saves a file through the browser's download. */
export function download(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
