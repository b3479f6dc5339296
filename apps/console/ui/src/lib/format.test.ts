import { describe, expect, it } from "vitest";
import { formatAgo, formatSize } from "@/lib/format";
import { en } from "@/lib/i18n/en";

describe("formatSize", () => {
  it.each([
    [0, "0 KB"],
    [1, "1 KB"],
    [1024, "1 KB"],
    [1025, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [209_715_200, "200.0 MB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("formatAgo", () => {
  const now = 10_000_000;
  it.each([
    [now + 5_000, "Just now"],
    [now, "Just now"],
    [now - 44_499, "Just now"],
    [now - 45_000, "1 min ago"],
    [now - 89_000, "1 min ago"],
    [now - 90_000, "2 min ago"],
    [now - 59 * 60_000, "59 min ago"],
    [now - 59.5 * 60_000, "1 h ago"],
    [now - 150 * 60_000, "3 h ago"],
  ])("%d is %s", (time, text) => {
    expect(formatAgo(en, time, now)).toBe(text);
  });
});
