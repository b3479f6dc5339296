// The live view's picture. A full screen arrives ten times a second; shown
// as an image, each one would be decoded while the page's frame is being
// put on screen, holding the page up for as long as the decode takes. Here
// each picture is decoded off the main thread first (createImageBitmap) and
// then handed whole to a bitmap canvas. One decode runs at a time; pictures
// that arrive meanwhile are skipped for the newest.
import { type HTMLAttributes, type RefObject, useEffect, useRef } from "react";
import type { PictureEntry } from "@/lib/pictures";

type Props = HTMLAttributes<HTMLCanvasElement> & {
  entry: PictureEntry;
  canvasRef: RefObject<HTMLCanvasElement | null>;
};

export function LivePicture({ entry, canvasRef, ...rest }: Props) {
  const decoder = useRef<{ busy: boolean; next: Blob | null; alive: boolean }>({ busy: false, next: null, alive: true });

  useEffect(() => {
    const d = decoder.current;
    d.alive = true;
    return () => {
      d.alive = false;
    };
  }, []);

  useEffect(() => {
    const d = decoder.current;
    d.next = entry.blob;
    const pump = () => {
      const blob = d.next;
      if (d.busy || !blob || typeof createImageBitmap !== "function") return;
      d.next = null;
      d.busy = true;
      createImageBitmap(blob)
        .then(
          (bitmap) => {
            const canvas = canvasRef.current;
            const context = d.alive && canvas ? canvas.getContext("bitmaprenderer") : null;
            if (!canvas || !context) {
              bitmap.close();
              return;
            }
            // The canvas takes the picture's own size, which control reads to place the pointer.
            if (canvas.width !== bitmap.width) canvas.width = bitmap.width;
            if (canvas.height !== bitmap.height) canvas.height = bitmap.height;
            context.transferFromImageBitmap(bitmap);
          },
          // A picture that does not decode leaves the last one on screen.
          () => undefined,
        )
        .finally(() => {
          d.busy = false;
          if (d.alive) pump();
        });
    };
    pump();
  }, [entry, canvasRef]);

  return <canvas ref={canvasRef} width={0} height={0} {...rest} />;
}
