import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { InputBatcher, keyName, KEY_NAMES, pictureCoords, WheelSteps } from "@/lib/input-batcher";
import type { InputEvent } from "@/lib/protocol";

describe("keyName", () => {
  it("knows the PC's 104 keys", () => {
    expect(KEY_NAMES.size).toBe(104);
  });

  it.each([
    ["KeyA", false, "KeyA"],
    ["MetaLeft", false, "MetaLeft"],
    ["MetaLeft", true, "ControlLeft"],
    ["MetaRight", true, "ControlRight"],
    ["F13", false, null],
    ["AudioVolumeUp", true, null],
  ])("%s (Apple %s) is sent as %s", (code, apple, name) => {
    expect(keyName(code, apple)).toBe(name);
  });
});

describe("pictureCoords", () => {
  // A 1600 × 900 picture in a 1000 × 1000 box at (100, 50): drawn 1000 × 562.5,
  // with black bands above and below.
  const box = { left: 100, top: 50, width: 1000, height: 1000 };
  const picture = { width: 1600, height: 900 };
  it.each([
    ["the centre", { x: 600, y: 550 }, { x: 5000, y: 5000 }],
    ["the top-left corner of the picture", { x: 100, y: 268.75 }, { x: 0, y: 0 }],
    ["the band above", { x: 350, y: 60 }, { x: 2500, y: 0 }],
    ["the band below, right of the box", { x: 1200, y: 1040 }, { x: 10000, y: 10000 }],
  ])("%s", (_, pointer, expected) => {
    expect(pictureCoords(pointer, box, picture)).toEqual(expected);
  });

  it("clamps a point in the band left of a tall picture to x 0", () => {
    expect(pictureCoords({ x: 5, y: 500 }, { left: 0, top: 0, width: 1000, height: 1000 }, { width: 500, height: 1000 })).toEqual({
      x: 0,
      y: 5000,
    });
  });

  it.each([
    [{ width: 0, height: 900 }, box],
    [picture, { left: 0, top: 0, width: 0, height: 10 }],
  ])("makes nothing without sizes", (pic, b) => {
    expect(pictureCoords({ x: 1, y: 1 }, b, pic)).toBeNull();
  });
});

describe("WheelSteps", () => {
  it("sends one notch after two 50-pixel moves down, with dy negative", () => {
    const wheel = new WheelSteps();
    expect(wheel.add(0, 50, 0)).toEqual([]);
    expect(wheel.add(0, 50, 0)).toEqual([{ kind: "wheel", dx: 0, dy: -120 }]);
  });

  it("counts three lines to a notch, sideways and up", () => {
    const wheel = new WheelSteps();
    expect(wheel.add(6, -3, 1)).toEqual([{ kind: "wheel", dx: 240, dy: 120 }]);
  });

  it("keeps the remainder towards zero for the next move", () => {
    const wheel = new WheelSteps();
    expect(wheel.add(0, -150, 0)).toEqual([{ kind: "wheel", dx: 0, dy: 120 }]);
    expect(wheel.add(0, -50, 0)).toEqual([{ kind: "wheel", dx: 0, dy: 120 }]);
  });

  it("splits a 30-notch flick into events within the PC's limit, all of it delivered", () => {
    const events = new WheelSteps().add(0, 3000, 0);
    expect(events).toEqual([
      { kind: "wheel", dx: 0, dy: -2400 },
      { kind: "wheel", dx: 0, dy: -1200 },
    ]);
  });
});

describe("InputBatcher", () => {
  let sent: InputEvent[][];
  let batcher: InputBatcher;
  beforeEach(() => {
    vi.useFakeTimers();
    sent = [];
    batcher = new InputBatcher((events) => sent.push(events));
  });
  afterEach(() => vi.useRealTimers());

  it("keeps only the last of a run of moves and sends it after 30 ms", () => {
    batcher.move({ x: 1, y: 1 });
    batcher.move({ x: 2, y: 2 });
    vi.advanceTimersByTime(29);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([[{ kind: "move", x: 2, y: 2 }]]);
  });

  it("sends a key at once, with what was waiting before it", () => {
    batcher.move({ x: 1, y: 1 });
    batcher.key("KeyA", true);
    expect(sent).toEqual([
      [
        { kind: "move", x: 1, y: 1 },
        { kind: "key", code: "KeyA", down: true },
      ],
    ]);
    vi.advanceTimersByTime(100);
    expect(sent).toHaveLength(1);
  });

  it("puts a move before a button change and sends both at once", () => {
    batcher.button("left", true, { x: 5000, y: 5000 });
    batcher.button("left", false, { x: 5001, y: 5000 });
    expect(sent).toEqual([
      [
        { kind: "move", x: 5000, y: 5000 },
        { kind: "button", button: "left", down: true },
      ],
      [
        { kind: "move", x: 5001, y: 5000 },
        { kind: "button", button: "left", down: false },
      ],
    ]);
  });

  it("sends 32 waiting events at once", () => {
    for (let i = 0; i < 31; i++) batcher.scroll(0, 100, 0);
    expect(sent).toEqual([]);
    batcher.scroll(0, 100, 0);
    expect(sent.map((m) => m.length)).toEqual([32]);
  });

  it("splits a batch into messages of at most 64 events", () => {
    // A flick of 1,300 notches is 65 wheel events of 20 notches each.
    batcher.scroll(0, 130_000, 0);
    batcher.flush();
    expect(sent.flat()).toHaveLength(65);
    expect(Math.max(...sent.map((m) => m.length))).toBeLessThanOrEqual(64);
    expect(sent.flat().every((e) => e.kind === "wheel" && Math.abs(e.dy) <= 2400)).toBe(true);
  });

  it("lets go of held keys and buttons when the window loses the focus", () => {
    batcher.key("ShiftLeft", true);
    batcher.button("right", true, { x: 0, y: 0 });
    sent = [];
    batcher.releaseAll();
    expect(sent).toEqual([
      [
        { kind: "key", code: "ShiftLeft", down: false },
        { kind: "button", button: "right", down: false },
      ],
    ]);
    batcher.releaseAll();
    expect(sent).toHaveLength(1);
  });

  it("drops what is queued or held when control ends", () => {
    batcher.key("ShiftLeft", true);
    batcher.move({ x: 3, y: 3 });
    sent = [];
    batcher.close();
    vi.advanceTimersByTime(100);
    batcher.releaseAll();
    batcher.key("KeyA", true);
    expect(sent).toEqual([]);
  });
});
