// Whose screen the live view shows. It outlives a visit to another page (the
// view hides and shows again on return) and goes when the view is closed.
import { useSyncExternalStore } from "react";
import { notify } from "@/components/ui/notifications";
import { hub } from "@/lib/hub";
import { texts } from "@/lib/i18n/locale";

let livePc: string | null = null;
const listeners = new Set<() => void>();

function publish(next: string | null) {
  if (next === livePc) return;
  livePc = next;
  for (const l of listeners) l();
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

export function useLivePc(): string | null {
  return useSyncExternalStore(subscribe, () => livePc);
}

/** Admins always, teachers while a class runs; else a notification says when screens show. */
export function mayView(): boolean {
  const state = hub.getState();
  return state.user?.role === "admin" || !!state.class;
}

export function openLive(id: string): void {
  if (!mayView()) {
    const t = texts();
    notify({ tone: "neutral", title: t.live.duringClass, description: t.live.duringClassText });
    return;
  }
  publish(id);
}

/** Moves an open view to another PC. */
export function moveLive(id: string): void {
  publish(id);
}

export function closeLive(): void {
  publish(null);
}
