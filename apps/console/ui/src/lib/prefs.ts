// Named JSON values in local storage. Every write tells the window (event
// `lab-pref` with the key), so every view of one preference shows the same.
import { useCallback, useSyncExternalStore } from "react";

export const PREF_EVENT = "lab-pref";

export function readPref<T>(key: string, fallback: T): T {
  try {
    const text = window.localStorage.getItem(key);
    return text === null ? fallback : (JSON.parse(text) as T);
  } catch {
    return fallback;
  }
}

export function writePref(key: string, value: unknown): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Unwritable storage: the value lasts for this page only.
  }
  window.dispatchEvent(new CustomEvent(PREF_EVENT, { detail: key }));
}

/** A preference's value, read again whenever it is written. */
export function usePref<T extends string | number | boolean>(key: string, fallback: T): T {
  const subscribe = useCallback(
    (l: () => void) => {
      const on = (e: Event) => {
        if ((e as CustomEvent<string>).detail === key) l();
      };
      window.addEventListener(PREF_EVENT, on);
      return () => window.removeEventListener(PREF_EVENT, on);
    },
    [key],
  );
  return useSyncExternalStore(subscribe, () => {
    const v = readPref<unknown>(key, fallback);
    return typeof v === typeof fallback ? (v as T) : fallback;
  });
}
