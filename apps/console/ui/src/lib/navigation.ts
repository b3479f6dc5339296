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

/** Chooses the help page's tab; the scroll target is dropped. */
export function setGuideTab(tab: GuideTab): void {
  publish({ ...current, tab, target: null });
}

let tourAsked = false;

/** Shows the lab page and asks it to start the tour. */
export function askForTour(): void {
  tourAsked = true;
  publish({ ...current, page: "lab", target: null });
}

/** True once after askForTour: the lab page starts the tour then. */
export function takeTourRequest(): boolean {
  const asked = tourAsked;
  tourAsked = false;
  return asked;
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
