import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { effectiveTheme, initTheme, setTheme, useTheme } from "@/lib/theme";

describe("the theme rule", () => {
  it.each([
    ["system", false, "light"],
    ["system", true, "dark"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ] as const)("%s with a computer preferring dark %s shows %s", (theme, dark, shown) => {
    expect(effectiveTheme(theme, dark)).toBe(shown);
  });
});

describe("applying the theme", () => {
  let dark = false;
  const changeListeners: (() => void)[] = [];
  vi.stubGlobal(
    "matchMedia",
    vi.fn(() => ({
      get matches() {
        return dark;
      },
      addEventListener: (_: string, l: () => void) => changeListeners.push(l),
    })),
  );

  afterEach(() => {
    localStorage.clear();
    changeListeners.length = 0;
  });

  it("follows a change of the computer's setting while the theme is system, live", () => {
    dark = false;
    initTheme();
    const root = document.documentElement;
    expect([root.classList.contains("dark"), root.dataset.theme, root.style.colorScheme]).toEqual([false, "light", "light"]);
    dark = true;
    changeListeners.forEach((l) => l());
    expect([root.classList.contains("dark"), root.dataset.theme, root.style.colorScheme]).toEqual([true, "dark", "dark"]);
  });

  it("stores a chosen theme, which then holds over the computer's setting", () => {
    dark = true;
    localStorage.setItem("lab-theme", "purple");
    initTheme();
    const { result } = renderHook(() => useTheme());
    expect(result.current).toBe("system");
    act(() => setTheme("light"));
    expect(result.current).toBe("light");
    expect(localStorage.getItem("lab-theme")).toBe("light");
    changeListeners.forEach((l) => l());
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});
