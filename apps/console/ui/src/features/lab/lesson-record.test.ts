import { beforeEach, describe, expect, it } from "vitest";
import {
  addPast,
  addRecent,
  type ClassRecord,
  countInRecord,
  endRecord,
  keepRecord,
  newRecord,
  readPast,
  readRecord,
  syncRecord,
} from "@/features/lab/lesson-record";
import type { ClassView, DeviceView } from "@/lib/protocol";
import { device } from "@/testing/devices";

const T0 = 1_700_000_000_000;
const grade9: ClassView = { name: "Grade 9A", by: "Tess", since: T0 };

beforeEach(() => window.localStorage.clear());

describe("keepRecord", () => {
  it("does nothing while the hub hasn't told about classes", () => {
    expect(keepRecord(null, undefined, [device("a", { user: "dara" })], T0)).toEqual({
      record: null,
      archived: null,
      changed: false,
    });
  });

  it("starts a record for a running class, with its users and only the hands raised since its start", () => {
    const devices = [
      device("a", { user: "dara", hand: { note: null, since: T0 - 1 } }),
      device("b", { user: "sok", hand: { note: "help", since: T0 + 5 } }),
      device("c", { user: "vuthy", presence: "offline" }),
    ];
    const { record, changed } = keepRecord(null, grade9, devices, T0 + 10);
    expect(changed).toBe(true);
    expect(record).toEqual({ ...newRecord(grade9), students: ["dara", "sok"], hands: ["b:" + (T0 + 5)] });
  });

  it("counts one student on two PCs once, and the same hand raised again with a new since twice", () => {
    let record: ClassRecord | null = null;
    const steps: DeviceView[][] = [
      [device("a", { user: "dara", hand: { note: null, since: T0 + 1 } }), device("b", { user: "dara" })],
      [device("a", { user: "dara" }), device("b", { user: "dara" })],
      [device("a", { user: "dara", hand: { note: null, since: T0 + 9 } }), device("b", { user: "dara" })],
    ];
    for (const devices of steps) record = keepRecord(record, grade9, devices, T0 + 10).record;
    expect(record?.students).toEqual(["dara"]);
    expect(record?.hands).toEqual([`a:${T0 + 1}`, `a:${T0 + 9}`]);
  });

  it("writes nothing when nothing grew", () => {
    const first = keepRecord(null, grade9, [device("a", { user: "dara" })], T0).record;
    expect(keepRecord(first, grade9, [device("a", { user: "dara" })], T0 + 1).changed).toBe(false);
  });

  it("replaces the record of another class and archives the record when the class is over", () => {
    const old = { ...newRecord({ ...grade9, since: T0 - 100 }), students: ["x"] };
    expect(keepRecord(old, grade9, [], T0).record).toEqual(newRecord(grade9));
    expect(keepRecord(old, null, [], T0 + 60_000)).toEqual({
      record: null,
      archived: { ...old, endedAt: T0 + 60_000 },
      changed: true,
    });
  });
});

describe("the past and recent lists", () => {
  it("keeps the newest 20 past classes and a start only once", () => {
    let past: ClassRecord[] = [];
    for (let i = 1; i <= 21; i++) past = addPast(past, newRecord({ ...grade9, name: `c${i}`, since: i }));
    expect(past).toHaveLength(20);
    expect(past[0]!.name).toBe("c21");
    expect(past.at(-1)!.name).toBe("c2");
    expect(addPast(past, newRecord({ ...grade9, name: "again", since: 21 }))).toEqual(past);
  });

  it("keeps six recent names, the last one first, without repeats", () => {
    let recent: string[] = [];
    for (const name of ["a", "b", "c", "d", "e", "f", "g", "c"]) recent = addRecent(recent, name);
    expect(recent).toEqual(["c", "g", "f", "e", "d", "b"]);
  });
});

describe("the stored record", () => {
  it("counts only while a record exists", () => {
    countInRecord("locks");
    expect(readRecord()).toBeNull();
    syncRecord(grade9, [], T0);
    countInRecord("locks");
    countInRecord("locks");
    countInRecord("files");
    expect(readRecord()?.counts).toEqual({ locks: 2, messages: 0, websites: 0, files: 1 });
  });

  it("archives the class once when the hub's class event comes before the end's answer", async () => {
    syncRecord(grade9, [device("a", { user: "dara" })], T0);
    const ended = await endRecord(
      async () => syncRecord(null, [], T0 + 60_000),
      () => T0 + 61_000,
    );
    expect(ended).toMatchObject({ name: "Grade 9A", students: ["dara"], endedAt: T0 + 61_000 });
    expect(readRecord()).toBeNull();
    expect(readPast().map((p) => p.startedAt)).toEqual([T0]);
  });

  it("changes nothing when the hub refuses the end", async () => {
    syncRecord(grade9, [], T0);
    await expect(endRecord(() => Promise.reject(new Error("no")), () => T0 + 1)).rejects.toThrow("no");
    expect(readRecord()?.name).toBe("Grade 9A");
    expect(readPast()).toEqual([]);
  });

  it("ignores a stored record of the wrong shape", () => {
    window.localStorage.setItem("lab-lesson", JSON.stringify({ name: 3 }));
    expect(readRecord()).toBeNull();
  });
});
