// @vitest-environment node
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { type ConsoleMessage, readEvent, ShapeError, writeMessage } from "@/lib/protocol";

// The fixture file the protocol's C++ tests read too.
const fixtures = readFileSync(
  fileURLToPath(new URL("../../../../../libs/protocol/testdata/console_fixtures.txt", import.meta.url)),
  "utf8",
)
  .split("\n")
  .filter((line) => line && !line.startsWith("#"))
  .map((line) => {
    const space = line.indexOf(" ");
    return { kind: line.slice(0, space), text: line.slice(space + 1) };
  });
const messages = fixtures.filter((f) => f.kind === "message").map((f) => f.text);
const events = fixtures.filter((f) => f.kind === "event").map((f) => f.text);

/** The same object with its keys (and nested keys) in reverse order. */
function reversed(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(reversed);
  if (typeof value !== "object" || value === null) return value;
  return Object.fromEntries(
    Object.entries(value)
      .reverse()
      .map(([k, v]) => [k, reversed(v)]),
  );
}

describe("console messages", () => {
  it("covers every message type", () => {
    const types = new Set(messages.map((m) => (JSON.parse(m) as { type: string }).type));
    expect(types.size).toBe(34);
  });

  it.each(messages)("writes %s byte for byte, whatever order its object was built in", (text) => {
    const message = reversed(JSON.parse(text)) as ConsoleMessage;
    expect(writeMessage(message)).toBe(text);
  });

  it("writes absent nullable fields as null and leaves out audit filters that are not given", () => {
    expect(writeMessage({ type: "command", request_id: "r", targets: [], action: { kind: "lock", blank: false } as never })).toBe(
      '{"type":"command","request_id":"r","targets":[],"action":{"kind":"lock","message":null,"blank":false}}',
    );
    expect(writeMessage({ type: "audit", request_id: "r", limit: 50, offset: 0, who: "", action: "lock" })).toBe(
      '{"type":"audit","request_id":"r","limit":50,"offset":0,"action":"lock"}',
    );
  });
});

describe("console events", () => {
  it("covers every event type", () => {
    const types = new Set(events.map((e) => (JSON.parse(e) as { type: string }).type));
    expect(types.size).toBe(19);
  });

  it.each(events)("reads %s", (text) => {
    expect(readEvent(JSON.parse(text))).toEqual(JSON.parse(text));
  });

  it("reads fields that may be absent as null", () => {
    expect(readEvent({ type: "welcome", protocol: 1, lab_name: "L", needs_setup: false, lab_fingerprint: "f" })).toEqual({
      type: "welcome",
      protocol: 1,
      lab_name: "L",
      needs_setup: false,
      lab_fingerprint: "f",
      version: null,
    });
  });

  it("ignores an event type it does not know", () => {
    expect(readEvent({ type: "ping" })).toBeNull();
  });

  const device = (JSON.parse(events.find((e) => e.includes('"type":"device"'))!) as { device: Record<string, unknown> })
    .device;
  it.each([
    ["a missing required field", { type: "lab" }],
    ["a mistyped field", { type: "done", request_id: "r", ok: "yes", error: null }],
    ["a presence it does not know", { type: "device", device: { ...device, presence: "asleep" } }],
    ["a required field that may be null but is missing", { type: "class" }],
    ["a list that is not a list", { type: "snapshot", devices: {} }],
    ["a negative time", { type: "class", class: { name: "M", by: "A", since: -1 } }],
    ["no type", { lab_name: "L" }],
    ["not an object", [1, 2]],
  ])("refuses %s", (_name, value) => {
    expect(() => readEvent(value)).toThrow(ShapeError);
  });
});
