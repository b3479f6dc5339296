// Remote control from the live view: the flag the hub's answer sets, and
// while in control every key of the window and the pointer on the picture
// going to the PC through one input batcher.
import { type PointerEvent, type RefObject, type WheelEvent, useEffect, useRef, useState } from "react";
import { hub } from "@/lib/hub";
import { InputBatcher, keyName, pictureCoords } from "@/lib/input-batcher";
import type { DeviceView } from "@/lib/protocol";

const BUTTONS = ["left", "middle", "right"] as const;
const isApple = () => /Mac|iPhone|iPad/.test(navigator.platform);

export function useControl(d: DeviceView | undefined, me: string, imageRef: RefObject<HTMLCanvasElement | null>) {
  const id = d?.id ?? null;
  // The PC whose control the hub accepted; moving to another PC clears it.
  const [flag, setFlag] = useState<string | null>(null);
  const [flagOwner, setFlagOwner] = useState(id);
  if (flagOwner !== id) {
    setFlagOwner(id);
    setFlag(null);
  }
  const takenByOther = !!d?.controlled_by && d.controlled_by !== me;
  if (flag !== null && takenByOther) setFlag(null);
  const inControl = !!d && flag === d.id && d.presence === "online" && d.controlled_by === me;

  const batcher = useRef<InputBatcher | null>(null);
  useEffect(() => {
    if (!inControl || id === null) return;
    const b = new InputBatcher((events) => hub.input(id, events));
    const apple = isApple();
    // Caught before anything else sees them, so no shortcut of the console fires.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const name = keyName(e.code, apple);
      if (name) b.key(name, e.type === "keydown");
    };
    const onBlur = () => b.releaseAll();
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    window.addEventListener("blur", onBlur);
    batcher.current = b;
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
      window.removeEventListener("blur", onBlur);
      b.close();
      batcher.current = null;
    };
  }, [inControl, id]);

  // The picture's own size: the canvas holds the last decoded picture at it.
  const at = (e: { clientX: number; clientY: number }) => {
    const img = imageRef.current;
    if (!img) return null;
    const r = img.getBoundingClientRect();
    return pictureCoords(
      { x: e.clientX, y: e.clientY },
      { left: r.left, top: r.top, width: r.width, height: r.height },
      { width: img.width, height: img.height },
    );
  };
  const press = (e: PointerEvent<HTMLCanvasElement>, down: boolean) => {
    const b = batcher.current;
    const button = BUTTONS[e.button];
    const point = at(e);
    if (!b || !button || !point) return;
    e.preventDefault();
    b.button(button, down, point);
    if (!down) return;
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // A pointer the browser no longer tracks: the press still went out.
    }
  };

  return {
    inControl,
    accepted: () => setFlag(id),
    stop: () => {
      setFlag(null);
      hub.control(null).catch(() => undefined);
    },
    pointerHandlers: {
      onPointerMove: (e: PointerEvent<HTMLCanvasElement>) => {
        const point = at(e);
        if (batcher.current && point) batcher.current.move(point);
      },
      onPointerDown: (e: PointerEvent<HTMLCanvasElement>) => press(e, true),
      onPointerUp: (e: PointerEvent<HTMLCanvasElement>) => press(e, false),
      onWheel: (e: WheelEvent<HTMLCanvasElement>) => batcher.current?.scroll(e.deltaX, e.deltaY, e.deltaMode),
      onContextMenu: (e: { preventDefault: () => void }) => e.preventDefault(),
    },
  };
}
