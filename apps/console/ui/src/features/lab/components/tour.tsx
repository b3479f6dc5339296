// The guided walk over the lab page: a ring around each stop's target and a
// popover beside it. Stops whose target is not on the page are dropped when
// the tour starts, so the page's later parts join by carrying the marker.
import { useEffect, useLayoutEffect, useMemo, useState } from "react";
import { Dialog, Heading, Popover } from "react-aria-components";
import { Button, IconButton } from "@/components/ui/button";
import { useCoverNotifications } from "@/components/ui/notifications";
import { SUGGESTED_SITES } from "@/features/lab/components/lab-dialogs";
import { useTexts } from "@/lib/i18n/locale";

type Side = "top" | "bottom" | "right";
type StopId = "tile" | "class" | "chips" | "view" | "target" | "lock" | "message" | "website" | "files" | "internet" | "present" | "more" | "help";

export const STOPS: readonly { id: StopId; selector: string; side: Side }[] = [
  { id: "tile", selector: "[data-tile]", side: "right" },
  { id: "class", selector: '[data-tour="class"]', side: "bottom" },
  { id: "chips", selector: '[data-tour="chips"]', side: "bottom" },
  { id: "view", selector: '[data-tour="view"]', side: "bottom" },
  { id: "target", selector: '[data-tour="target"]', side: "top" },
  { id: "lock", selector: '[data-tour="lock"]', side: "top" },
  { id: "message", selector: '[data-tour="message"]', side: "top" },
  { id: "website", selector: '[data-tour="website"]', side: "top" },
  { id: "files", selector: '[data-tour="send-files"]', side: "top" },
  { id: "internet", selector: '[data-tour="internet"]', side: "top" },
  { id: "present", selector: '[data-tour="present"]', side: "top" },
  { id: "more", selector: '[data-tour="more"]', side: "top" },
  { id: "help", selector: '[data-tour="help-queue"]', side: "right" },
];

/** The target's rectangle, followed on resizing and scrolling. */
function useRect(target: Element | null): DOMRect | null {
  const [rect, setRect] = useState<DOMRect | null>(null);
  useLayoutEffect(() => {
    if (!target) return;
    const measure = () => setRect(target.getBoundingClientRect());
    measure();
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resized?.observe(target);
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    return () => {
      resized?.disconnect();
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, true);
    };
  }, [target]);
  return rect;
}

export function Tour({ onEnd }: { onEnd: () => void }) {
  const t = useTexts();
  useCoverNotifications(true);
  // Found once, when the tour starts.
  const [stops] = useState(() =>
    STOPS.flatMap((s) => {
      const target = document.querySelector(s.selector);
      return target ? [{ ...s, target }] : [];
    }),
  );
  const [index, setIndex] = useState(0);
  const stop = stops[index];
  const target = stop?.target ?? null;
  const rect = useRect(target);
  const anchor = useMemo(() => ({ current: target }), [target]);

  useEffect(() => {
    if (stops.length === 0) onEnd();
  }, [stops, onEnd]);
  useEffect(() => {
    target?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [target]);

  if (!stop) return null;
  const texts = t.tour.stops[stop.id];
  const text = typeof texts.text === "function" ? texts.text(SUGGESTED_SITES[0]) : texts.text;
  const last = index === stops.length - 1;
  return (
    <>
      {rect && (
        <div
          aria-hidden="true"
          data-testid="tour-ring"
          className="pointer-events-none fixed z-40 rounded-xl ring-4 ring-accent ring-offset-2 transition-all motion-reduce:transition-none"
          style={{ left: rect.left - 4, top: rect.top - 4, width: rect.width + 8, height: rect.height + 8 }}
        />
      )}
      <Popover
        isOpen
        triggerRef={anchor}
        placement={stop.side}
        offset={12}
        onOpenChange={(open) => !open && onEnd()}
        className="w-80 rounded-xl border border-slate-200 bg-white p-4 shadow-xl outline-none dark:border-slate-700 dark:bg-slate-900"
      >
        <Dialog className="flex flex-col gap-2 outline-none">
          <p className="text-xs text-slate-500 dark:text-slate-400">{t.tour.step(index + 1, stops.length)}</p>
          <Heading slot="title" className="font-semibold">
            {texts.title}
          </Heading>
          <p className="text-sm">{text}</p>
          <div className="mt-1 flex items-center gap-2">
            <Button variant="tertiary" size="sm" onPress={onEnd}>
              {t.tour.skip}
            </Button>
            <div className="flex-1" />
            {index > 0 && (
              <Button size="sm" onPress={() => setIndex(index - 1)}>
                {t.tour.back}
              </Button>
            )}
            <Button variant="primary" size="sm" autoFocus onPress={() => (last ? onEnd() : setIndex(index + 1))}>
              {last ? t.tour.done : t.tour.next}
            </Button>
          </div>
        </Dialog>
      </Popover>
    </>
  );
}

/** The round "?" button that starts the tour. */
export function TourButton({ onStart }: { onStart: () => void }) {
  const t = useTexts();
  return (
    <IconButton
      label={t.tour.start}
      onPress={onStart}
      className="fixed right-6 bottom-24 z-30 size-10 rounded-full border border-slate-200 bg-white shadow-md dark:border-slate-700 dark:bg-slate-900"
    >
      <span aria-hidden="true" className="text-base font-semibold">
        ?
      </span>
    </IconButton>
  );
}
