import { describe, expect, it } from "vitest";
import { nextPcName } from "@/lib/pc-names";
import { agentVersions, compareVersions, updateCounts } from "@/features/admin/lib/versions";

describe("compareVersions", () => {
  it.each([
    ["1:0.1.9", "0.1.10", 1],
    ["0.1.10-2", "0.1.10-1", 1],
    ["0.1.10", "0.1.9", 1],
    ["0.1.10", "0.1.10", 0],
    ["0.1", "0.1.0", 0],
    ["0.1.10+2", "0.1.10+1", 1],
    ["0.1.10+b2", "0.1.10+b1", 0],
    ["0.1.9_1", "0.1.9", 1],
    ["x:0.2", "0.1", 1],
    ["", "0.0.1", -1],
    ["", "0.0", 0],
  ] as const)("%s against %s", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
    expect(Math.sign(compareVersions(b, a))).toBe(-sign || 0);
  });

  it("counts the PCs per version newest first, an empty version as ?", () => {
    const pcs = ["0.1.9", "0.1.10", "", "0.1.10", "0.1.9", "0.1.10", "0.1.9", "0.1.10", "0.1.10"].map((v) => ({
      agent_version: v,
    }));
    expect(agentVersions(pcs)).toEqual([
      { version: "0.1.10", count: 5 },
      { version: "0.1.9", count: 3 },
      { version: "?", count: 1 },
    ]);
  });

  it("counts the online PCs older than the offer", () => {
    const pcs = [
      { presence: "online", agent_version: "0.1.9" },
      { presence: "online", agent_version: "" },
      { presence: "online", agent_version: "0.1.10" },
      { presence: "offline", agent_version: "0.1.1" },
    ] as const;
    expect(updateCounts(pcs, "0.1.10")).toEqual({ older: 2, online: 3 });
    expect(updateCounts(pcs, "0.1.1")).toEqual({ older: 1, online: 3 });
  });
});

describe("nextPcName", () => {
  const pcs = (...names: (string | null)[]) => names.map((name, i) => ({ name, hostname: `host-${i}` }));
  it.each([
    ["the first gap, spelled as most labels are", pcs("PC1", "PC2", "PC 4", null), "PC3"],
    ["no numbered PC", pcs("Front", null), "PC1"],
    ["most with the space", pcs("PC 1", "pc 2", "PC3"), "PC 4"],
    ["a tie goes without the space", pcs("PC 1", "PC2"), "PC3"],
    ["trimmed labels and host names count", [{ name: "  PC 2 ", hostname: "x" }, { name: null, hostname: "pc1" }], "PC3"],
    ["other words are not numbered PCs", pcs("PC-1", "PCs 2", "My PC 3"), "PC1"],
  ])("%s", (_, devices, expected) => {
    expect(nextPcName(devices)).toBe(expected);
  });
});
