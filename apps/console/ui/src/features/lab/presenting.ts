// Presenting this computer's screen through the desktop program, and the
// end of it however it came.
import { useEffect, useSyncExternalStore } from "react";
import { notify } from "@/components/ui/notifications";
import { onPresentingEnded, presentStart, presentStop } from "@/lib/bridge";
import { hub } from "@/lib/hub";
import { translateHubText } from "@/lib/i18n/hub-text";
import { texts } from "@/lib/i18n/locale";
import type { PresentMode } from "@/lib/protocol";

export type OwnPresentation = { label: string; mode: PresentMode };

let own: OwnPresentation | null = null;
const listeners = new Set<() => void>();
function publish(next: OwnPresentation | null) {
  own = next;
  for (const l of listeners) l();
}
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

export function useOwnPresentation(): OwnPresentation | null {
  return useSyncExternalStore(subscribe, () => own);
}

const reason = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** Asks the program to present to the targets, with this console's login. */
export async function startPresenting(label: string, targets: string[], mode: PresentMode): Promise<void> {
  try {
    await presentStart(hub.sessionToken() ?? "", targets, mode);
    publish({ label, mode });
  } catch (failure) {
    const t = texts();
    const text = reason(failure);
    notify({ tone: "danger", title: text === "unavailable" ? t.presenting.needsApp : translateHubText(t, text) });
  }
}

export function stopPresenting(): void {
  presentStop().catch((failure: unknown) => {
    const t = texts();
    notify({ tone: "danger", title: translateHubText(t, reason(failure)) });
  });
}

/** Another console's presentation, stopped by an admin. */
export function stopOthersPresenting(): void {
  hub.stopPresenting().catch((failure: unknown) => {
    const t = texts();
    notify({ tone: "danger", title: translateHubText(t, reason(failure)) });
  });
}

/** Listens for the program's end of a presentation while the page runs. */
export function usePresentingEnded(): void {
  useEffect(
    () =>
      onPresentingEnded((error) => {
        publish(null);
        const t = texts();
        notify(
          error
            ? { tone: "danger", title: t.presenting.stopped, description: translateHubText(t, error) }
            : { tone: "neutral", title: t.presenting.stopped },
        );
      }),
    [],
  );
}
