// Remote control's input: keys, pointer and wheel turned into the hub's
// `InputEvent` records, batched so that a moving mouse costs at most one
// message every 30 ms while keys and buttons go out at once.
import type { InputEvent } from "@/lib/protocol";

/** The key names a PC accepts. */
export const KEY_NAMES: ReadonlySet<string> = new Set([
  "Escape",
  ...["1", "2", "3", "4", "5", "6", "7", "8", "9", "0"].map((d) => `Digit${d}`),
  "Minus", "Equal", "Backspace", "Tab",
  ..."QWERTYUIOP".split("").map((c) => `Key${c}`),
  "BracketLeft", "BracketRight", "Enter", "ControlLeft",
  ..."ASDFGHJKL".split("").map((c) => `Key${c}`),
  "Semicolon", "Quote", "Backquote", "ShiftLeft", "Backslash",
  ..."ZXCVBNM".split("").map((c) => `Key${c}`),
  "Comma", "Period", "Slash", "ShiftRight", "NumpadMultiply", "AltLeft", "Space", "CapsLock",
  ...Array.from({ length: 10 }, (_, i) => `F${i + 1}`),
  "NumLock", "ScrollLock", "Numpad7", "Numpad8", "Numpad9", "NumpadSubtract", "Numpad4", "Numpad5", "Numpad6",
  "NumpadAdd", "Numpad1", "Numpad2", "Numpad3", "Numpad0", "NumpadDecimal", "IntlBackslash", "F11", "F12",
  "NumpadEnter", "ControlRight", "NumpadDivide", "PrintScreen", "AltRight", "Home", "ArrowUp", "PageUp",
  "ArrowLeft", "ArrowRight", "End", "ArrowDown", "PageDown", "Insert", "Delete", "MetaLeft", "MetaRight",
  "ContextMenu",
]);

/** The name sent for a key code, or null for a key the PC doesn't take. On Apple systems ⌘ is Control. */
export function keyName(code: string, apple: boolean): string | null {
  if (apple && code === "MetaLeft") return "ControlLeft";
  if (apple && code === "MetaRight") return "ControlRight";
  return KEY_NAMES.has(code) ? code : null;
}

export type Box = { left: number; top: number; width: number; height: number };

/**
 * A pointer position over a picture drawn to fit its box without cropping, as
 * 0..10000 on each axis of the picture; a point in the black bands goes to the
 * picture's edge. Null while the picture or the box has no size.
 */
export function pictureCoords(
  pointer: { x: number; y: number },
  box: Box,
  picture: { width: number; height: number },
): { x: number; y: number } | null {
  if (picture.width <= 0 || picture.height <= 0 || box.width <= 0 || box.height <= 0) return null;
  const s = Math.min(box.width / picture.width, box.height / picture.height);
  const w = picture.width * s;
  const h = picture.height * s;
  const ox = box.left + (box.width - w) / 2;
  const oy = box.top + (box.height - h) / 2;
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  return { x: Math.round(clamp((pointer.x - ox) / w) * 10000), y: Math.round(clamp((pointer.y - oy) / h) * 10000) };
}

/** One notch of the wheel, and the most a PC takes in one wheel event per axis. */
export const WHEEL_STEP = 120;
export const MAX_WHEEL = 2400;
const DOM_DELTA_LINE = 1;

/**
 * Wheel movement in whole notches: lines count three to a notch, pixels a
 * hundred. Each event stays within the PC's limit; a bigger total goes out as
 * several events in order.
 */
export class WheelSteps {
  private x = 0;
  private y = 0;

  add(deltaX: number, deltaY: number, deltaMode: number): InputEvent[] {
    const per = deltaMode === DOM_DELTA_LINE ? 3 : 100;
    this.x += deltaX / per;
    this.y += deltaY / per;
    let n = Math.trunc(this.x);
    let r = Math.trunc(this.y);
    this.x -= n;
    this.y -= r;
    const most = MAX_WHEEL / WHEEL_STEP;
    const events: InputEvent[] = [];
    while (n !== 0 || r !== 0) {
      const dn = Math.max(-most, Math.min(most, n));
      const dr = Math.max(-most, Math.min(most, r));
      // Scrolling down is a negative dy for the PC; "+ 0" keeps -0 out of the JSON.
      events.push({ kind: "wheel", dx: dn * WHEEL_STEP + 0, dy: -dr * WHEEL_STEP + 0 });
      n -= dn;
      r -= dr;
    }
    return events;
  }
}

export const BATCH_MS = 30;
export const BATCH_EVENTS = 32;
export const MESSAGE_EVENTS = 64;

type Timers = {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
};

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * The queue of one control session. A move replaces a move that is last in
 * the queue; a key or button, or 32 events, send at once; anything else waits
 * at most 30 ms. Messages hold at most 64 events.
 */
export class InputBatcher {
  private queue: InputEvent[] = [];
  private timer: unknown = null;
  private readonly keys = new Set<string>();
  private readonly buttons = new Set<"left" | "middle" | "right">();
  private readonly wheel = new WheelSteps();
  private closed = false;

  constructor(
    private readonly send: (events: InputEvent[]) => void,
    private readonly timers: Timers = realTimers,
  ) {}

  key(code: string, down: boolean): void {
    if (down) this.keys.add(code);
    else this.keys.delete(code);
    this.push({ kind: "key", code, down });
  }

  move(at: { x: number; y: number }): void {
    this.push({ kind: "move", x: at.x, y: at.y });
  }

  button(button: "left" | "middle" | "right", down: boolean, at: { x: number; y: number }): void {
    if (down) this.buttons.add(button);
    else this.buttons.delete(button);
    this.move(at);
    this.push({ kind: "button", button, down });
  }

  scroll(deltaX: number, deltaY: number, deltaMode: number): void {
    for (const e of this.wheel.add(deltaX, deltaY, deltaMode)) this.push(e);
  }

  /** The window lost the focus: let go of everything held, now. */
  releaseAll(): void {
    const keys = [...this.keys];
    const buttons = [...this.buttons];
    this.keys.clear();
    this.buttons.clear();
    for (const code of keys) this.queue.push({ kind: "key", code, down: false });
    for (const button of buttons) this.queue.push({ kind: "button", button, down: false });
    if (keys.length + buttons.length > 0) this.flush();
  }

  /** Control ended: whatever is queued or held is dropped unsent. */
  close(): void {
    this.closed = true;
    this.queue = [];
    this.keys.clear();
    this.buttons.clear();
    this.stopTimer();
  }

  flush(): void {
    this.stopTimer();
    const events = this.queue;
    this.queue = [];
    for (let i = 0; i < events.length; i += MESSAGE_EVENTS) this.send(events.slice(i, i + MESSAGE_EVENTS));
  }

  private push(event: InputEvent): void {
    if (this.closed) return;
    const last = this.queue.at(-1);
    if (event.kind === "move" && last?.kind === "move") this.queue[this.queue.length - 1] = event;
    else this.queue.push(event);
    if (event.kind === "key" || event.kind === "button" || this.queue.length >= BATCH_EVENTS) this.flush();
    else if (this.timer === null) this.timer = this.timers.set(() => this.flush(), BATCH_MS);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}
