import { describe, expect, it } from "vitest";
import { normalizeSite, normalizeUrl, parseSiteList } from "@/lib/sites";

describe("normalizeUrl", () => {
  it.each([
    ["example.com/page", "https://example.com/page"],
    ["  https://example.com  ", "https://example.com"],
    ["http://example.org", "http://example.org"],
    ["https://https://example.com", "https://example.com"],
    ["https://http://example.com", "http://example.com"],
    ["HTTPS://Example.com", "HTTPS://Example.com"],
    ["javascript:alert(1)", null],
    ["ftp://example.com", null],
    ["https://", null],
    ["https:///path", null],
    ["https:// example.com", null],
    ["", null],
  ])("%s gives %s", (text, url) => {
    expect(normalizeUrl(text)).toBe(url);
  });
});

describe("normalizeSite", () => {
  it.each([
    ["https://www.Example.org/x", "example.org"],
    ["http://user:pw@example.com:8080/a?b#c", "example.com"],
    ["*.example.net", "example.net"],
    ["www.example.com.", "example.com"],
    ["m.example.com", "m.example.com"],
    ["example", null],
    ["bad_site", null],
    ["-bad.example.com", null],
    ["192.168.1.10", null],
    ["a..example.com", null],
    [`${"a".repeat(64)}.com`, null],
    [`${"a".repeat(63)}.com`, `${"a".repeat(63)}.com`],
  ])("%s gives %s", (text, site) => {
    expect(normalizeSite(text)).toBe(site);
  });
});

describe("parseSiteList", () => {
  it("splits at lines and commas, skips empty parts and repeats, and keeps bad parts as typed", () => {
    expect(parseSiteList("https://www.Example.org/x, bad_site\n\nexample.org\r\n example.com ,")).toEqual({
      sites: ["example.org", "example.com"],
      bad: ["bad_site"],
    });
  });
});
