// The class record this computer keeps of each class: who was logged in,
// the hands raised and what the teacher sent. The running class's record
// lives under `lab-lesson`; ended ones under `lab-lesson-past` (the newest
// 20), and the names last started under `lab-lesson-recent` (the last 6).
import { readPref, writePref } from "@/lib/prefs";
import type { ClassView, DeviceView } from "@/lib/protocol";

export const LESSON_KEY = "lab-lesson";
export const RECENT_KEY = "lab-lesson-recent";
export const PAST_KEY = "lab-lesson-past";
const MAX_PAST = 20;
const MAX_RECENT = 6;

export type Counts = { locks: number; messages: number; websites: number; files: number };
export type ClassRecord = {
  name: string;
  startedAt: number;
  students: string[];
  hands: string[];
  counts: Counts;
  endedAt?: number;
};

export function newRecord(cls: ClassView): ClassRecord {
  return { name: cls.name, startedAt: cls.since, students: [], hands: [], counts: { locks: 0, messages: 0, websites: 0, files: 0 } };
}

/**
 * The record after the hub's class or the PCs changed: a new record for a new
 * class, the record archived when the class is over, and the online PCs'
 * users and hands raised since the start added. `changed` says whether
 * anything is to be written.
 */
export function keepRecord(
  record: ClassRecord | null,
  cls: ClassView | null | undefined,
  devices: readonly DeviceView[],
  now: number,
): { record: ClassRecord | null; archived: ClassRecord | null; changed: boolean } {
  if (cls === undefined) return { record, archived: null, changed: false };
  if (cls === null) {
    return record
      ? { record: null, archived: { ...record, endedAt: now }, changed: true }
      : { record: null, archived: null, changed: false };
  }
  let changed = false;
  let current = record;
  if (!current || current.startedAt !== cls.since) {
    current = newRecord(cls);
    changed = true;
  }
  const students = new Set(current.students);
  const hands = new Set(current.hands);
  for (const d of devices) {
    if (d.presence !== "online") continue;
    if (d.user) students.add(d.user);
    if (d.hand && d.hand.since >= current.startedAt) hands.add(`${d.id}:${d.hand.since}`);
  }
  if (students.size > current.students.length || hands.size > current.hands.length) {
    current = { ...current, students: [...students], hands: [...hands] };
    changed = true;
  }
  return { record: current, archived: null, changed };
}

/** The past classes with one more at the front, unless one with its start is there already. */
export function addPast(past: readonly ClassRecord[], record: ClassRecord): ClassRecord[] {
  if (past.some((p) => p.startedAt === record.startedAt)) return [...past];
  return [record, ...past].slice(0, MAX_PAST);
}

export function addRecent(recent: readonly string[], name: string): string[] {
  return [name, ...recent.filter((n) => n !== name)].slice(0, MAX_RECENT);
}

// ---- storage ----

function isRecord(value: unknown): value is ClassRecord {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Partial<ClassRecord>;
  return (
    typeof r.name === "string" &&
    typeof r.startedAt === "number" &&
    Array.isArray(r.students) &&
    Array.isArray(r.hands) &&
    typeof r.counts === "object" &&
    r.counts !== null
  );
}

export function readRecord(): ClassRecord | null {
  const value = readPref<unknown>(LESSON_KEY, null);
  return isRecord(value) ? value : null;
}

export function readPast(): ClassRecord[] {
  const value = readPref<unknown>(PAST_KEY, []);
  return Array.isArray(value) ? value.filter(isRecord) : [];
}

export function readRecent(): string[] {
  const value = readPref<unknown>(RECENT_KEY, []);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** Brings the stored record up to the hub's class and PCs. */
export function syncRecord(cls: ClassView | null | undefined, devices: readonly DeviceView[], now: number): void {
  const { record, archived, changed } = keepRecord(readRecord(), cls, devices, now);
  if (!changed) return;
  writePref(LESSON_KEY, record);
  if (archived) writePref(PAST_KEY, addPast(readPast(), archived));
}

/** Counts something sent during the class; nothing without a record. */
export function countInRecord(what: keyof Counts): void {
  const record = readRecord();
  if (!record) return;
  writePref(LESSON_KEY, { ...record, counts: { ...record.counts, [what]: (record.counts[what] ?? 0) + 1 } });
}

export function rememberName(name: string): void {
  writePref(RECENT_KEY, addRecent(readRecent(), name));
}

/**
 * Ends the class through `end` and archives its record: the one still stored
 * or, when the hub's class event came first and archived it, the one read
 * before asking. Gives the record for the summary; a refusal changes nothing.
 */
export async function endRecord(end: () => Promise<void>, now: () => number): Promise<ClassRecord | null> {
  const before = readRecord();
  await end();
  const current = readRecord() ?? before;
  if (!current) return null;
  const ended = { ...current, endedAt: now() };
  writePref(LESSON_KEY, null);
  writePref(PAST_KEY, addPast(readPast(), ended));
  return ended;
}

/** Whole minutes a finished class lasted, at least 1. */
export function classMinutes(record: ClassRecord): number {
  return Math.max(1, Math.round(((record.endedAt ?? record.startedAt) - record.startedAt) / 60_000));
}
