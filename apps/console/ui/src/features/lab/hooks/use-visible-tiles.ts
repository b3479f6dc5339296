import { useCallback, useEffect, useRef, useState } from "react";

/**
 * The device ids of the tiles within 200 px of the viewport, sorted: one
 * intersection observer watches every element carrying `data-tile`.
 */
export function useVisibleTiles(): { visible: readonly string[]; observe: (el: Element | null) => void } {
  const [visible, setVisible] = useState<readonly string[]>([]);
  const shown = useRef(new Set<string>());
  const observer = useRef<IntersectionObserver | null>(null);
  const pending = useRef(new Set<Element>());

  const publish = useCallback(() => {
    const next = [...shown.current].sort();
    setVisible((prev) => (prev.length === next.length && prev.every((x, i) => x === next[i]) ? prev : next));
  }, []);

  useEffect(() => {
    if (typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const id = (e.target as HTMLElement).dataset.tile;
          if (!id) continue;
          if (e.isIntersecting) shown.current.add(id);
          else shown.current.delete(id);
        }
        publish();
      },
      { rootMargin: "200px 0px 200px 0px" },
    );
    observer.current = io;
    for (const el of pending.current) io.observe(el);
    pending.current.clear();
    return () => {
      io.disconnect();
      observer.current = null;
    };
  }, [publish]);

  // A tile's ref callback: observed while on the page, dropped when it leaves.
  const observe = useCallback(
    (el: Element | null) => {
      if (!el) return;
      const id = (el as HTMLElement).dataset.tile;
      if (observer.current) observer.current.observe(el);
      else pending.current.add(el);
      return () => {
        observer.current?.unobserve(el);
        pending.current.delete(el);
        if (id && shown.current.delete(id)) publish();
      };
    },
    [publish],
  );

  return { visible, observe };
}
