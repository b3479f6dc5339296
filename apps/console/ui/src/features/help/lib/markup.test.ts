import { describe, expect, it } from "vitest";
import { firstWay, parseMarkup, systemOf } from "@/features/help/lib/markup";

describe("the guide's markup", () => {
  it.each([
    ["plain text", [{ kind: "text", text: "plain text" }]],
    [
      "run **PLOVEN Lab Setup**, `setup.exe`, *Eyes on the teacher*",
      [
        { kind: "text", text: "run " },
        { kind: "bold", text: "PLOVEN Lab Setup" },
        { kind: "text", text: ", " },
        { kind: "code", text: "setup.exe" },
        { kind: "text", text: ", " },
        { kind: "italic", text: "Eyes on the teacher" },
      ],
    ],
    ["`a *not italic* b`", [{ kind: "code", text: "a *not italic* b" }]],
    ["**⌘ F** (Mac)", [{ kind: "bold", text: "⌘ F" }, { kind: "text", text: " (Mac)" }]],
    ["2 * 3 and a lone `", [{ kind: "text", text: "2 * 3 and a lone `" }]],
    ["<b>not html</b>", [{ kind: "text", text: "<b>not html</b>" }]],
    ["****", [{ kind: "text", text: "****" }]],
  ] as const)("%s", (source, runs) => {
    expect(parseMarkup(source)).toEqual(runs);
  });
});

describe("the ways' first tab", () => {
  const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36";
  const WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
  const LINUX = "Mozilla/5.0 (X11; Linux x86_64)";
  const install = [{ system: "windows" }, { system: "mac" }, { system: "linux" }] as const;
  const addPcs = [{ system: "windows" }, { system: "linux" }] as const;
  it.each([
    [MAC, "mac", 1, 0],
    [WINDOWS, "windows", 0, 0],
    [LINUX, "linux", 2, 1],
  ] as const)("%s", (agent, system, installTab, addPcsTab) => {
    expect(systemOf(agent)).toBe(system);
    expect(firstWay(install, agent)).toBe(installTab);
    expect(firstWay(addPcs, agent)).toBe(addPcsTab);
  });
});
