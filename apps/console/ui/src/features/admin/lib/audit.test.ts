import { describe, expect, it } from "vitest";
import {
  auditCsv,
  collectAudit,
  csvField,
  csvFileName,
  exportAuditCsv,
  pageLinks,
  pageRange,
  resultTone,
  type AuditFilter,
} from "@/features/admin/lib/audit";
import type { AuditEntry } from "@/lib/protocol";

const entry = (id: number, change: Partial<AuditEntry> = {}): AuditEntry => ({
  id,
  at: Date.UTC(2026, 11, 18, 4, 5, 6, 7),
  actor: "Ann",
  action: "lock",
  targets: "PC1",
  sent: 1,
  ok: 1,
  detail: null,
  ...change,
});

describe("the pager", () => {
  it.each([
    [1, 1, [1]],
    [3, 7, [1, 2, 3, 4, 5, 6, 7]],
    [7, 247, [1, "gap", 6, 7, 8, "gap", 247]],
    [1, 247, [1, 2, "gap", 247]],
    [3, 8, [1, 2, 3, 4, "gap", 8]],
    [4, 8, [1, "gap", 3, 4, 5, "gap", 8]],
    [6, 8, [1, "gap", 5, 6, 7, 8]],
    [8, 8, [1, "gap", 7, 8]],
  ] as const)("page %i of %i", (page, last, links) => {
    expect(pageLinks(page, last)).toEqual(links);
  });

  it("writes the range with English thousands separators", () => {
    expect(pageRange(3, 120)).toEqual({ from: "101", to: "120", total: "120" });
    expect(pageRange(247, 12_345)).toEqual({ from: "12,301", to: "12,345", total: "12,345" });
  });

  it("tones the Result column", () => {
    expect(resultTone(entry(1, { action: "start_class", sent: 3, ok: 0 }))).toBe("none");
    expect(resultTone(entry(1, { sent: 0, ok: 0 }))).toBe("neutral");
    expect(resultTone(entry(1, { sent: 3, ok: 3 }))).toBe("all");
    expect(resultTone(entry(1, { sent: 3, ok: 2 }))).toBe("some");
    expect(resultTone(entry(1, { sent: 3, ok: 0 }))).toBe("failed");
  });
});

describe("the CSV file", () => {
  it.each([
    ["plain", "plain"],
    ["a, b", '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["=SUM(1)", "'=SUM(1)"],
    ["+1", "'+1"],
    ["-1", "'-1"],
    ["@me", "'@me"],
    ["\tx", "'\tx"],
    ["\rx", "\"'\rx\""],
    ["=A1,B1", "\"'=A1,B1\""],
    ["", ""],
    [null, ""],
    [3, "3"],
  ] as const)("%j is written %j", (value, written) => {
    expect(csvField(value)).toBe(written);
  });

  it("lays the file out: mark, header, ISO UTC times, codes untranslated", () => {
    const text = auditCsv([
      entry(2, { action: "start_class", targets: "", sent: 0, ok: 0, detail: 'Class "A", week 2' }),
      entry(1, { targets: "=SUM(1)", sent: 3, ok: 2 }),
    ]);
    expect(text.split("\n")).toEqual([
      "\uFEFFtime,who,action,pcs,sent,ok,details",
      '2026-12-18T04:05:06.007Z,Ann,start_class,,0,0,"Class ""A"", week 2"',
      "2026-12-18T04:05:06.007Z,Ann,lock,'=SUM(1),3,2,",
    ]);
    expect(csvFileName(Date.UTC(2026, 0, 2, 23, 59))).toBe("lab-audit-2026-01-02.csv");
  });
});

/** A hub's log of `total` entries, newest (highest id) first, that can grow between two reads. */
function fakeLog(total: number) {
  const ids = Array.from({ length: total }, (_, i) => total - i);
  const calls: { limit: number; offset: number; filter: AuditFilter }[] = [];
  let onRead: (() => void) | null = null;
  return {
    calls,
    add: () => ids.unshift(ids.length + 1),
    afterRead: (f: () => void) => (onRead = f),
    audit: async (limit: number, offset: number, filter: AuditFilter) => {
      calls.push({ limit, offset, filter });
      const page = ids.slice(offset, offset + limit).map((id) => entry(id));
      const after = onRead;
      onRead = null;
      after?.();
      return { entries: page, total: ids.length };
    },
  };
}

describe("the export", () => {
  it("reads 2,500 entries in three pages and saves them all", async () => {
    const log = fakeLog(2500);
    let saved: { name: string; text: string; type: string } | null = null;
    await exportAuditCsv(log, { action: "lock" }, (name, blob) => void (saved = { name, text: "", type: blob.type }), Date.UTC(2026, 5, 1));
    expect(log.calls).toEqual([0, 1000, 2000].map((offset) => ({ limit: 1000, offset, filter: { action: "lock" } })));
    expect(saved).toMatchObject({ name: "lab-audit-2026-06-01.csv", type: "text/csv;charset=utf-8" });
    expect((await collectAudit(fakeLog(2500), {})).length).toBe(2500);
  });

  it("skips a line seen twice when an entry was written between two pages, and ends on the short page", async () => {
    const log = fakeLog(2000);
    log.afterRead(() => log.add());
    const entries = await collectAudit(log, {});
    const ids = entries.map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toHaveLength(2000);
    expect(ids[0]).toBe(2000);
    // The second page reached the total a line early; only the third, short page ended the export.
    expect(log.calls.map((c) => c.offset)).toEqual([0, 1000, 2000]);
  });
});
