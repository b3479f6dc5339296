// Running a teacher's action on PCs: marks while it waits, the outcome as a
// notification, problem notes for the PCs that failed, and a retry.
export type Tone = "accent" | "neutral" | "warning" | "danger" | "success";
import type { Dictionary } from "@/lib/i18n/en";
import { translateHubText } from "@/lib/i18n/hub-text";
import { texts } from "@/lib/i18n/locale";
import { actionKey, type MarkStore, type RunnableAction } from "@/lib/marks";
import type { CommandResult, DeviceView } from "@/lib/protocol";

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export type Toast = {
  tone: Tone;
  title: string;
  description?: string;
  /** The PCs that failed, for "Try Again". */
  retry?: string[];
};

/** The notification for a command's result. */
export function resultToast(t: Dictionary, result: CommandResult, isWake: boolean): Toast {
  const refusal = result.failed.find((f) => f.device_id === "*");
  if (refusal) return { tone: "danger", title: t.result.notSent, description: capitalised(translateHubText(t, refusal.error)) };
  if (result.sent === 0) return { tone: "warning", title: isWake ? t.result.noPcsOff : t.result.noPcsOnline };
  const failed = result.failed;
  if (isWake && result.ok > 0 && failed.length === 0)
    return { tone: "success", title: t.result.wakeSent(result.ok), description: t.result.wakeText };
  const verb = t.result.verbs[result.action] ?? t.result.otherVerb;
  if (failed.length === 0) return { tone: "success", title: t.result.all(result.ok, verb) };
  const groups = new Map<string, number>();
  for (const f of failed) {
    const error = capitalised(translateHubText(t, f.error));
    groups.set(error, (groups.get(error) ?? 0) + 1);
  }
  return {
    tone: result.ok === 0 ? "danger" : "warning",
    title: t.result.some(result.ok, result.sent, verb),
    description: [...groups].map(([error, n]) => t.result.group(n, error)).join(" · "),
    retry: failed.map((f) => f.device_id),
  };
}

export type Notifier = (notice: {
  tone: Tone;
  title: string;
  description?: string;
  action?: { label: string; onPress: () => void };
  duration?: number | null;
}) => number;

export type ActionDeps = {
  hub: {
    command: (targets: string[], action: Exclude<RunnableAction, { kind: "wake" }>) => Promise<CommandResult>;
    wake: (targets: string[]) => Promise<CommandResult>;
  };
  devices: () => readonly DeviceView[];
  marks: MarkStore;
  notify: Notifier;
  dismiss: (id: number) => void;
  now: () => number;
};

const COUNTDOWN_MS = 30_000;

/**
 * Runs an action on the targets (empty: every online PC, or for Turn On
 * every PC that is not online) and shows its outcome.
 */
export async function runAction(deps: ActionDeps, action: RunnableAction, targets: string[]): Promise<void> {
  const isWake = action.kind === "wake";
  const marked =
    targets.length > 0
      ? targets
      : deps
          .devices()
          .filter((d) => (isWake ? d.presence !== "online" : d.presence === "online"))
          .map((d) => d.id);
  const key = actionKey(action);
  deps.marks.start(marked, key);
  try {
    const result = action.kind === "wake" ? await deps.hub.wake(targets) : await deps.hub.command(targets, action);
    const t = texts();
    for (const f of result.failed) {
      if (f.device_id === "*") continue;
      deps.marks.note(f.device_id, { action, key, reason: capitalised(translateHubText(t, f.error)), at: deps.now() });
    }
    const toast = resultToast(t, result, isWake);
    if (action.kind === "power" && result.ok > 0) {
      const failed = new Set(result.failed.map((f) => f.device_id));
      const title = {
        restart: t.power.restartIn(result.ok),
        shutdown: t.power.shutDownIn(result.ok),
        log_out: t.power.logOutIn(result.ok),
      }[action.op];
      const id = deps.notify({
        tone: toast.tone,
        title,
        description: toast.tone === "success" ? t.power.saveWork : toast.description,
        duration: COUNTDOWN_MS,
        action: {
          label: t.common.cancel,
          onPress: () => {
            deps.dismiss(id);
            void runAction(deps, { kind: "cancel_power" }, marked.filter((m) => !failed.has(m)));
          },
        },
      });
      return;
    }
    const retry = toast.retry;
    deps.notify({
      tone: toast.tone,
      title: toast.title,
      description: toast.description,
      action: retry ? { label: t.result.tryAgain(retry.length), onPress: () => void runAction(deps, action, retry) } : undefined,
    });
  } catch (failure) {
    deps.notify({
      tone: "danger",
      title: texts().result.notSent,
      description: failure instanceof Error ? failure.message : String(failure),
    });
  } finally {
    deps.marks.finish(marked);
  }
}
