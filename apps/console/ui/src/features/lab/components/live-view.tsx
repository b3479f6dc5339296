// One PC's screen at full size, over the whole window in the dark theme: its
// picture, the neighbours of the lab page's list, the quick actions and
// remote control.
import { useEffect, useRef, useState } from "react";
import { Dialog, Heading, Modal, ModalOverlay } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { LockIcon } from "@/components/ui/icons";
import { Spinner } from "@/components/ui/misc";
import { notify } from "@/components/ui/notifications";
import { MessagePopover } from "@/features/lab/components/bar-popovers";
import { LivePicture } from "@/features/lab/components/live-picture";
import { act } from "@/features/lab/run-action";
import { useControl } from "@/features/lab/hooks/use-control";
import { closeLive, moveLive } from "@/features/lab/live-store";
import { hub } from "@/lib/hub";
import { translateHubText } from "@/lib/i18n/hub-text";
import { useTexts } from "@/lib/i18n/locale";
import { pcSubtitle, pcTitle } from "@/lib/pcs";
import type { DeviceView } from "@/lib/protocol";
import { useHubState, usePictureEntry } from "@/lib/use-hub";

const WAIT_MS = 5_000;

const isTextField = (el: Element | null) =>
  !!el?.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']");

/** Whether the view has waited long enough on this PC for its first picture. */
function useWaited(id: string): boolean {
  const [waited, setWaited] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setWaited(id), WAIT_MS);
    return () => clearTimeout(timer);
  }, [id]);
  return waited === id;
}

export function LiveView({ id, shown }: { id: string; shown: readonly DeviceView[] }) {
  const t = useTexts();
  const state = useHubState(hub);
  const d = state.devices.find((x) => x.id === id);
  const picture = usePictureEntry(hub, id);
  const waited = useWaited(id);
  const imageRef = useRef<HTMLCanvasElement | null>(null);
  const me = state.user?.name ?? "";
  const control = useControl(d, me, imageRef);

  const index = shown.findIndex((x) => x.id === id);
  const previous = index > 0 ? shown[index - 1] : undefined;
  const next = index >= 0 ? shown[index + 1] : undefined;
  const go = (to: DeviceView | undefined) => {
    if (to && !control.inControl) moveLive(to.id);
  };

  // Left and Right move along the lab page's list; Esc closes. Not while in control.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Esc closes wherever the focus is (a button that just became disabled drops it).
      if (e.key === "Escape" && !control.inControl) closeLive();
      if (control.inControl || isTextField(document.activeElement)) return;
      if (e.key === "ArrowLeft") go(previous);
      else if (e.key === "ArrowRight") go(next);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  if (!d) return null;
  const online = d.presence === "online";
  const title = pcTitle(d);
  const subtitle = online ? pcSubtitle(d, t.tile.nobody) : t.tile.offline;
  const other = d.controlled_by && d.controlled_by !== me ? d.controlled_by : null;
  const controlReason = other ? t.live.hasControl(other) : online && !d.can_control ? t.live.windowsOnly : undefined;

  const takeControl = () =>
    hub.control(d.id).then(control.accepted, (failure: unknown) =>
      notify({
        tone: "danger",
        title: t.live.controlFailed,
        description: translateHubText(t, failure instanceof Error ? failure.message : String(failure)),
      }),
    );

  return (
    <ModalOverlay
      isOpen
      isKeyboardDismissDisabled={control.inControl}
      onOpenChange={(open) => !open && closeLive()}
      className="dark fixed inset-0 z-50"
    >
      <Modal className="size-full bg-slate-950 text-slate-100">
        <Dialog aria-label={t.live.screenOf(title)} className="flex size-full flex-col outline-none">
          <div className="flex flex-wrap items-center gap-2 border-b border-slate-800 px-4 py-2">
            <span
              aria-hidden="true"
              className={`size-2.5 shrink-0 rounded-full ${online ? (d.locked ? "bg-[#5E5CE6]" : "bg-green-500") : "bg-[#8E8E93]"}`}
            />
            <div className="min-w-0 flex-1">
              <Heading slot="title" className="truncate text-lg font-semibold">
                {title}
              </Heading>
              <p className="truncate text-xs text-slate-400">{subtitle || "\u00a0"}</p>
            </div>
            <span
              className={`rounded-full px-2 py-0.5 text-xs font-medium ${control.inControl ? "bg-red-600 text-white" : "bg-green-700 text-white"}`}
            >
              {control.inControl ? t.live.inControl : t.live.live}
            </span>
            <Button isDisabled={!previous || control.inControl} onPress={() => go(previous)}>
              {t.live.previous}
            </Button>
            <Button isDisabled={!next || control.inControl} onPress={() => go(next)}>
              {t.live.next}
            </Button>
            {control.inControl ? (
              <Button variant="danger" onPress={control.stop}>
                {t.live.stopControl}
              </Button>
            ) : (
              <span title={controlReason}>
                <Button isDisabled={!online || !d.can_control || !!other} onPress={() => void takeControl()}>
                  {other ? t.live.hasControl(other) : t.live.takeControl}
                </Button>
              </span>
            )}
            {d.hand && (
              <Button isDisabled={!online} onPress={() => void act({ kind: "lower_hand" }, [d.id])}>
                {t.pcMenu.lowerHand}
              </Button>
            )}
            <MessagePopover label={title} isDisabled={!online} onSend={(text) => void act({ kind: "message", text }, [d.id])} />
            <Button
              isDisabled={!online}
              onPress={() => void act(d.locked ? { kind: "unlock" } : { kind: "lock", message: null, blank: false }, [d.id])}
            >
              <LockIcon />
              {d.locked ? t.bar.unlock : t.bar.lock}
            </Button>
            <Button variant="primary" onPress={closeLive}>
              {t.common.done}
            </Button>
          </div>
          <div className="relative flex min-h-0 flex-1 items-center justify-center bg-black">
            {!online ? (
              <p className="text-slate-300">{t.live.wentOffline}</p>
            ) : picture ? (
              <LivePicture
                entry={picture}
                canvasRef={imageRef}
                draggable={false}
                data-live-picture
                className="size-full touch-none object-contain select-none"
                {...control.pointerHandlers}
              />
            ) : waited ? (
              <p className="max-w-md text-center text-slate-300">{d.student_app ? t.live.noPicture : t.live.noStudentApp}</p>
            ) : (
              <p className="flex items-center gap-2 text-slate-300">
                <Spinner />
                {t.live.waiting}
              </p>
            )}
          </div>
          <p className="border-t border-slate-800 px-4 py-2 text-xs text-slate-400">
            {control.inControl ? t.live.footerControl : t.live.footer}
          </p>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}
