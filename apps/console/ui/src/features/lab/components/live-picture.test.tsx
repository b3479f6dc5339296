import { act, render } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LivePicture } from "@/features/lab/components/live-picture";
import type { PictureEntry } from "@/lib/pictures";

// Decodes that finish when the test says, and a bitmap canvas that records what it was given.
type Bitmap = { width: number; height: number; closed: boolean; close: () => void };
type Decode = { blob: Blob; bitmap: Bitmap; finish: () => Promise<void>; fail: () => Promise<void> };
let decodes: Decode[] = [];
let shown: { width: number; height: number; closed: boolean }[] = [];

const entry = (size: number): PictureEntry => ({
  url: `blob:${size}`,
  takenAt: size,
  blob: new Blob([new Uint8Array(size)], { type: "image/jpeg" }),
});

beforeEach(() => {
  decodes = [];
  shown = [];
  vi.stubGlobal("createImageBitmap", (blob: Blob) => {
    return new Promise((resolve, reject) => {
      const bitmap: Bitmap = { width: blob.size, height: blob.size / 2, closed: false, close: () => (bitmap.closed = true) };
      decodes.push({
        blob,
        bitmap,
        finish: async () => act(async () => resolve(bitmap)),
        fail: async () => act(async () => reject(new Error("not a picture"))),
      });
    });
  });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement, kind: string) {
    if (kind !== "bitmaprenderer") return null;
    return { transferFromImageBitmap: (b: { width: number; height: number; closed: boolean }) => shown.push(b) } as never;
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("LivePicture", () => {
  it("decodes one picture at a time and then only the newest, drawing each at its own size", async () => {
    const canvasRef = createRef<HTMLCanvasElement>();
    const { rerender } = render(<LivePicture entry={entry(100)} canvasRef={canvasRef} />);
    expect([canvasRef.current?.width, canvasRef.current?.height]).toEqual([0, 0]);
    // Two more pictures while the first decodes: the middle one is skipped.
    rerender(<LivePicture entry={entry(200)} canvasRef={canvasRef} />);
    rerender(<LivePicture entry={entry(300)} canvasRef={canvasRef} />);
    expect(decodes.map((d) => d.blob.size)).toEqual([100]);
    await decodes[0]!.finish();
    expect([canvasRef.current?.width, canvasRef.current?.height]).toEqual([100, 50]);
    expect(decodes.map((d) => d.blob.size)).toEqual([100, 300]);
    // A picture that does not decode leaves the last one and the next still comes.
    rerender(<LivePicture entry={entry(400)} canvasRef={canvasRef} />);
    await decodes[1]!.fail();
    await decodes[2]!.finish();
    expect(shown.map((b) => b.width)).toEqual([100, 400]);
    expect([canvasRef.current?.width, canvasRef.current?.height]).toEqual([400, 200]);
  });

  it("closes a picture decoded after the view has gone", async () => {
    const canvasRef = createRef<HTMLCanvasElement>();
    const { unmount } = render(<LivePicture entry={entry(100)} canvasRef={canvasRef} />);
    unmount();
    await decodes[0]!.finish();
    expect(shown).toEqual([]);
    expect(decodes[0]!.bitmap.closed).toBe(true);
    expect(decodes).toHaveLength(1);
  });
});
