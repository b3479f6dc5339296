import { describe, expect, it } from "vitest";
import { dateFormats } from "@/lib/i18n/date-formats";

// Local times, so the cases hold in any time zone.
const morning = new Date(2026, 0, 5, 9, 7).getTime();
const evening = new Date(2025, 11, 31, 23, 59).getTime();

describe("date formats", () => {
  it.each([
    ["km", morning, "5 មករា 2026", "09:07", "5 មករា 2026 · 09:07"],
    ["km", evening, "31 ធ្នូ 2025", "23:59", "31 ធ្នូ 2025 · 23:59"],
    ["en", morning, "5 Jan 2026", "09:07", "5 Jan 2026, 09:07"],
    ["en", evening, "31 Dec 2025", "23:59", "31 Dec 2025, 23:59"],
  ] as const)("%s writes %s", (locale, at, date, time, dateTime) => {
    const f = dateFormats(locale);
    expect([f.date(at), f.time(at), f.dateTime(at)]).toEqual([date, time, dateTime]);
    expect(f.date(new Date(at))).toBe(date);
  });
});
