import { useSyncExternalStore } from "react";

export type Theme = "system" | "light" | "dark";
export const THEMES: readonly Theme[] = ["system", "light", "dark"];

const STORAGE_KEY = "lab-theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

const isTheme = (v: unknown): v is Theme => v === "system" || v === "light" || v === "dark";

/** The theme shown: the chosen one, or for "system" the computer's setting. */
export function effectiveTheme(theme: Theme, prefersDark: boolean): "light" | "dark" {
  if (theme === "system") return prefersDark ? "dark" : "light";
  return theme;
}

let current: Theme = "system";
const listeners = new Set<() => void>();

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function prefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

function apply(): void {
  const shown = effectiveTheme(current, prefersDark());
  const root = document.documentElement;
  root.classList.toggle("dark", shown === "dark");
  root.dataset.theme = shown;
  root.style.colorScheme = shown;
}

function notify(): void {
  for (const l of listeners) l();
}

/** Called once at start: reads the stored choice, applies it and follows the computer's setting. */
export function initTheme(): void {
  let stored: string | null = null;
  try {
    stored = storage()?.getItem(STORAGE_KEY) ?? null;
  } catch {
    stored = null;
  }
  current = isTheme(stored) ? stored : "system";
  apply();
  if (typeof window.matchMedia === "function") {
    window.matchMedia(DARK_QUERY).addEventListener("change", () => {
      if (current !== "system") return;
      apply();
      notify();
    });
  }
}

export function getTheme(): Theme {
  return current;
}

export function setTheme(theme: Theme): void {
  if (theme === current) return;
  current = theme;
  try {
    storage()?.setItem(STORAGE_KEY, theme);
  } catch {
    // The choice then lasts for this page only.
  }
  apply();
  notify();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useTheme(): Theme {
  return useSyncExternalStore(subscribe, getTheme);
}
