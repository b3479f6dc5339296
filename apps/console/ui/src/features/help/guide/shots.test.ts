// @vitest-environment node
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { guideEn } from "@/features/help/guide/en";
import { guideKm } from "@/features/help/guide/km";
import { SHOTS } from "@/features/help/guide/types";

const shotsFolder = fileURLToPath(new URL("../../../../public/shots", import.meta.url));

/** Every shot a guide record names, wherever it sits in the record. */
function named(record: unknown, into = new Set<string>()): Set<string> {
  if (Array.isArray(record)) for (const item of record) named(item, into);
  else if (record && typeof record === "object") {
    const shot = (record as { shot?: unknown }).shot;
    if (typeof shot === "string") into.add(shot);
    for (const value of Object.values(record)) named(value, into);
  }
  return into;
}

describe("the guide's screenshots", () => {
  it.each([
    ["en", guideEn],
    ["km", guideKm],
  ] as const)("are all committed for every shot the %s guide names", (language, guide) => {
    const shots = [...named(guide)];
    expect(shots.sort()).toEqual([...SHOTS].sort());
    const missing = shots.filter((shot) => !existsSync(`${shotsFolder}/${language}/${shot}.webp`));
    expect(missing).toEqual([]);
  });
});
