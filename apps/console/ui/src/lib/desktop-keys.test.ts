import { describe, expect, it } from "vitest";
import { isBrowserKey } from "@/lib/desktop-keys";

const key = (k: string, mods: Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("the browser keys swallowed inside the desktop program", () => {
  it.each([
    ["F5", key("F5"), true],
    ["F12", key("F12"), true],
    ["Ctrl+R", key("r", { ctrlKey: true }), true],
    ["Ctrl+Shift+R (not in the list)", key("R", { ctrlKey: true, shiftKey: true }), false],
    ["Ctrl+Shift+I", key("I", { ctrlKey: true, shiftKey: true }), true],
    ["Alt+Left", key("ArrowLeft", { altKey: true }), true],
    ["BrowserBack", key("BrowserBack"), true],
    ["Ctrl+F (the search)", key("f", { ctrlKey: true }), false],
    ["Ctrl+B (the sidebar)", key("b", { ctrlKey: true }), false],
    ["Ctrl+A (select all)", key("a", { ctrlKey: true }), false],
    ["a plain letter", key("r"), false],
    ["Left without Alt", key("ArrowLeft"), false],
  ])("%s", (_name, e, swallowed) => {
    expect(isBrowserKey(e)).toBe(swallowed);
  });
});
