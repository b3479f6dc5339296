// The per-PC marks the lab page shows: a progress text while an action on
// the PC waits for its answer, and a problem note for a PC that failed.
import { useSyncExternalStore } from "react";
import type { Action } from "@/lib/protocol";

export type ActionKey =
  | "lock"
  | "blank"
  | "unlock"
  | "message"
  | "open_url"
  | "lower_hand"
  | "wake"
  | "internet_off"
  | "internet_on"
  | "block_sites"
  | "allow_sites"
  | "cancel_power"
  | "power";

/** An action as the runner takes it: a command's action, or Turn On. */
export type RunnableAction = Action | { kind: "wake" };

export function actionKey(action: RunnableAction): ActionKey {
  switch (action.kind) {
    case "lock":
      return action.blank ? "blank" : "lock";
    case "internet":
      return action.on ? "internet_on" : "internet_off";
    case "block_sites":
      return action.sites.length === 0 ? "allow_sites" : "block_sites";
    default:
      return action.kind;
  }
}

export type ProblemNote = { action: RunnableAction; key: ActionKey; reason: string; at: number };

export type Marks = { progress: ReadonlyMap<string, ActionKey>; problems: ReadonlyMap<string, ProblemNote> };

export class MarkStore {
  private marks: Marks = { progress: new Map(), problems: new Map() };
  private readonly listeners = new Set<() => void>();

  get = (): Marks => this.marks;

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  private publish(marks: Marks) {
    this.marks = marks;
    for (const l of this.listeners) l();
  }

  /** Marks the PCs busy with the action and removes their problem notes. */
  start(ids: readonly string[], key: ActionKey): void {
    const progress = new Map(this.marks.progress);
    const problems = new Map(this.marks.problems);
    for (const id of ids) {
      progress.set(id, key);
      problems.delete(id);
    }
    this.publish({ progress, problems });
  }

  finish(ids: readonly string[]): void {
    const progress = new Map(this.marks.progress);
    for (const id of ids) progress.delete(id);
    this.publish({ progress, problems: this.marks.problems });
  }

  note(id: string, note: ProblemNote): void {
    const problems = new Map(this.marks.problems);
    problems.set(id, note);
    this.publish({ progress: this.marks.progress, problems });
  }
}

export const marks = new MarkStore();

export function useMarks(store: MarkStore = marks): Marks {
  return useSyncExternalStore(store.subscribe, store.get);
}

/** Whether a PC already shows what the failed action wanted, so its note can go. */
export function showsWantedState(key: ActionKey, pc: { locked: boolean; presence: string; internet_off: boolean }) {
  switch (key) {
    case "lock":
    case "blank":
      return pc.locked;
    case "unlock":
      return !pc.locked;
    case "wake":
      return pc.presence === "online";
    case "internet_off":
      return pc.internet_off;
    case "internet_on":
      return !pc.internet_off;
    default:
      return false;
  }
}

export const NOTE_MS = 120_000;
