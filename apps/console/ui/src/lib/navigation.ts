// Which page the frame shows, and the help page's tab and scroll target.
// One small store, so that any screen can send the user to another page.
import { useSyncExternalStore } from "react";

export type PageKey = "lab" | "audit" | "settings" | "help" | "about";
export type GuideTab = "setup" | "teach";
export type Navigation = { page: PageKey; tab: GuideTab; target: string | null };

let current: Navigation = { page: "lab", tab: "setup", target: null };
const listeners = new Set<() => void>();

function publish(next: Navigation) {
  current = next;
  for (const l of listeners) l();
}

/** Shows a page from the sidebar: the help page's scroll target is dropped. */
export function showPage(page: PageKey): void {
  publish({ ...current, page, target: null });
}

/** Opens the help page on a tab, scrolled to a step or section (or its top). */
export function showGuide(tab: GuideTab, target: string | null = null): void {
  publish({ page: "help", tab, target });
}

export function getNavigation(): Navigation {
  return current;
}

export function useNavigation(): Navigation {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => current,
  );
}

/** The page to draw: a user who is not an admin sees the lab page for the audit log. */
export function visiblePage(page: PageKey, isAdmin: boolean): PageKey {
  return page === "audit" && !isAdmin ? "lab" : page;
}
