import { describe, expect, it } from "vitest";
import { appKind, comparePcs, pcHint, pcSubtitle, pcTitle, placeName } from "@/lib/pcs";

const pc = (id: string, name: string | null, hostname = `${id.toUpperCase()}-HOST`) => ({ id, name, hostname });

describe("comparePcs", () => {
  it("puts named PCs first, numbers by value, case and accents ignored, then the id", () => {
    const pcs = [
      pc("a1", null, "AAA-HOST"),
      pc("b2", "PC 10"),
      pc("c3", "PC 9"),
      pc("d4", "pc 2"),
      pc("e5", "Écran 1"),
      pc("f6", "ecran 1"),
      pc("g7", null, "zzz"),
    ];
    expect(pcs.sort(comparePcs).map((p) => p.id)).toEqual(["e5", "f6", "d4", "c3", "b2", "a1", "g7"]);
  });
});

describe("PC names", () => {
  const device = { name: null, hostname: "AAA-HOST", user: "dara", app: "Notes", presence: "online" as const };
  it.each([
    ["an unnamed PC with a user is titled with the user", device, "dara", "Notes", "AAA-HOST · dara · Notes"],
    ["a named PC", { ...device, name: "PC 1" }, "PC 1", "dara · Notes", "PC 1 (AAA-HOST) · dara · Notes"],
    ["nobody logged in", { ...device, user: null, app: null }, "AAA-HOST", "Nobody logged in", "AAA-HOST"],
    ["a user without a program", { ...device, app: null }, "dara", "", "AAA-HOST · dara"],
    ["an offline PC's program is not in the hint", { ...device, presence: "offline" as const }, "dara", "Notes", "AAA-HOST · dara"],
  ])("%s", (_name, d, title, subtitle, hint) => {
    expect([pcTitle(d), pcSubtitle(d, "Nobody logged in"), pcHint(d)]).toEqual([title, subtitle, hint]);
  });
});

describe("appKind", () => {
  it.each([
    [null, "other"],
    ["", "other"],
    ["Typing Tutor", "typing"],
    ["YouTube video in Firefox", "video"],
    ["VLC", "video"],
    ["LibreOffice Writer", "doc"],
    ["Google Docs - Chromium", "doc"],
    ["Chromium", "web"],
    ["Web Browser", "web"],
    ["Calculator", "doc"],
    ["Paint", "other"],
  ])("%s is %s", (app, kind) => {
    expect(appKind(app)).toBe(kind);
  });
});

describe("the place name of a typing placeholder", () => {
  it.each([
    // h = 0 -> index 0
    ["", "ភ្នំពេញ"],
    // "a" = 97 -> 97 % 8 = 1
    ["a", "កណ្ដាល"],
    // "ab" = 97 * 31 + 98 = 3105 -> 1
    ["ab", "កណ្ដាល"],
    // "b" = 98 -> 2
    ["b", "តាកែវ"],
    // wraps to a negative 32-bit value: |h| % 8
    ["zzzzzzzzzzzz", placeNameOf("zzzzzzzzzzzz")],
  ])("%s gives %s", (id, name) => {
    expect(placeName(id)).toBe(name);
  });
});

// An independent computation of the hash with BigInt arithmetic.
function placeNameOf(id: string): string {
  let h = 0n;
  for (const ch of id) h = BigInt.asIntN(32, h * 31n + BigInt(ch.codePointAt(0)!));
  const names = ["ភ្នំពេញ", "កណ្ដាល", "តាកែវ", "កំពត", "សៀមរាប", "បាត់ដំបង", "កោះកុង", "ព្រៃវែង"];
  return names[Number((h < 0n ? -h : h) % 8n)]!;
}
