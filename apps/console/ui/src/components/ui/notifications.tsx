// Notifications: a tone, a title, an optional description and button, an
// optional spinner, and a duration (4 s unless given; none keeps it).
import { type ReactNode, useEffect, useSyncExternalStore } from "react";
import { Button } from "@/components/ui/button";
import { Spinner, type Tone } from "@/components/ui/misc";

export type Notice = {
  id: number;
  tone: Tone;
  title: ReactNode;
  description?: ReactNode;
  action?: { label: string; onPress: () => void };
  spinner?: boolean;
  /** Milliseconds; null keeps it until dismissed. */
  duration?: number | null;
};

let notices: readonly Notice[] = [];
let nextId = 1;
const listeners = new Set<() => void>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function publish(next: readonly Notice[]) {
  notices = next;
  for (const l of listeners) l();
}

export function notify(notice: Omit<Notice, "id">): number {
  const id = nextId++;
  publish([...notices, { ...notice, id }]);
  const duration = notice.duration === undefined ? 4000 : notice.duration;
  if (duration !== null) timers.set(id, setTimeout(() => dismiss(id), duration));
  return id;
}

export function dismiss(id: number): void {
  const timer = timers.get(id);
  if (timer) clearTimeout(timer);
  timers.delete(id);
  if (notices.some((n) => n.id === id)) publish(notices.filter((n) => n.id !== id));
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

const TONE_BAR: Record<Tone, string> = {
  accent: "bg-blue-600",
  neutral: "bg-slate-400",
  warning: "bg-amber-500",
  danger: "bg-red-600",
  success: "bg-green-600",
};

// Menus, popovers and the tour that sit where notifications show hide them while open.
let covers = 0;
const coverListeners = new Set<() => void>();

/** Hides the notification area while `open` is true (for the component's lifetime). */
export function useCoverNotifications(open: boolean): void {
  useEffect(() => {
    if (!open) return;
    covers++;
    for (const l of coverListeners) l();
    return () => {
      covers--;
      for (const l of coverListeners) l();
    };
  }, [open]);
}

const subscribeCovers = (l: () => void) => {
  coverListeners.add(l);
  return () => coverListeners.delete(l);
};

/** Where notifications show; announced politely, danger ones at once. */
export function NotificationArea({ className = "" }: { className?: string }) {
  const list = useSyncExternalStore(subscribe, () => notices);
  const covered = useSyncExternalStore(subscribeCovers, () => covers > 0);
  return (
    <div
      hidden={covered}
      className={`pointer-events-none fixed right-4 bottom-4 z-50 flex w-80 flex-col gap-2 ${className}`}
    >
      {list.map((n) => (
        <div
          key={n.id}
          role={n.tone === "danger" ? "alert" : "status"}
          className="pointer-events-auto flex gap-2 overflow-hidden rounded-xl border border-slate-200 bg-white p-3 shadow-lg dark:border-slate-700 dark:bg-slate-900"
        >
          <span className={`w-1 shrink-0 rounded-full ${TONE_BAR[n.tone]}`} aria-hidden="true" />
          {n.spinner && <Spinner />}
          <div className="min-w-0 flex-1 text-sm">
            <div className="font-medium">{n.title}</div>
            {n.description && <div className="text-slate-600 dark:text-slate-300">{n.description}</div>}
          </div>
          {n.action && (
            <Button size="sm" onPress={n.action.onPress}>
              {n.action.label}
            </Button>
          )}
        </div>
      ))}
    </div>
  );
}
