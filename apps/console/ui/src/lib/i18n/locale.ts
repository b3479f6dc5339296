import { useSyncExternalStore } from "react";
import { type Dictionary, en } from "@/lib/i18n/en";
import { km } from "@/lib/i18n/km";

export type Locale = "km" | "en";

/** The languages in the order the switches show them, with their own names. */
export const LOCALES: readonly { id: Locale; name: string }[] = [
  { id: "km", name: "ខ្មែរ" },
  { id: "en", name: "English" },
];

const DICTIONARIES: Record<Locale, Dictionary> = { km, en };
const STORAGE_KEY = "lab-locale";

const isLocale = (value: unknown): value is Locale => value === "km" || value === "en";

export function localeTag(id: Locale): string {
  return id === "km" ? "km-KH" : "en-GB";
}

function readStored(storage: Pick<Storage, "getItem"> | undefined): string | null {
  try {
    return storage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

/** The page's language: the address's `lang`, else the stored one, else Khmer. */
export function chooseLocale(search: string, storage: Pick<Storage, "getItem"> | undefined): Locale {
  const asked = new URLSearchParams(search).get("lang");
  if (isLocale(asked)) return asked;
  const stored = readStored(storage);
  return isLocale(stored) ? stored : "km";
}

let current: Locale = "km";
const listeners = new Set<() => void>();

function localStorageOrNone(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** Called once at start: picks the language and marks the root element with it. */
export function initLocale(): Locale {
  current = chooseLocale(window.location.search, localStorageOrNone());
  document.documentElement.lang = current;
  return current;
}

export function getLocale(): Locale {
  return current;
}

export function setLocale(id: Locale): void {
  if (id === current) return;
  current = id;
  document.documentElement.lang = id;
  try {
    localStorageOrNone()?.setItem(STORAGE_KEY, id);
  } catch {
    // The choice then lasts for this page only.
  }
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLocale(): Locale {
  return useSyncExternalStore(subscribe, getLocale);
}

/** The dictionary of the current language, at the moment of the call. */
export function texts(): Dictionary {
  return DICTIONARIES[current];
}

export function dictionary(id: Locale): Dictionary {
  return DICTIONARIES[id];
}

export function useTexts(): Dictionary {
  return DICTIONARIES[useLocale()];
}
