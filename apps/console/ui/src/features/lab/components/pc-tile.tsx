import { memo, useState } from "react";
import { Button } from "@/components/ui/button";
import { LockIcon } from "@/components/ui/icons";
import { Spinner } from "@/components/ui/misc";
import { useLivePc } from "@/features/lab/live-store";
import { hub } from "@/lib/hub";
import type { Dictionary } from "@/lib/i18n/en";
import { useTexts } from "@/lib/i18n/locale";
import { appKind, pcHint, pcSubtitle, pcTitle, placeName } from "@/lib/pcs";
import type { DeviceView } from "@/lib/protocol";
import { usePicture } from "@/lib/use-hub";

function detailLine(t: Dictionary, d: DeviceView): string {
  if (d.presence === "missing") return t.tile.notConnected;
  if (d.presence !== "online") return t.tile.offline;
  const parts = [
    d.internet_off ? t.tile.noInternet : null,
    d.blocked.length > 0 ? t.tile.blocked(d.blocked.length) : null,
    pcSubtitle(d, t.tile.nobody),
  ];
  return parts.filter((p): p is string => !!p).join(" · ");
}

function handTime(t: Dictionary, since: number, now: number): string {
  const m = Math.floor((now - since) / 60_000);
  return m < 1 ? t.tile.now : t.tile.minutes(m);
}

function Placeholder({ d }: { d: DeviceView }) {
  const kind = appKind(d.app);
  const backgrounds = {
    typing: "bg-gradient-to-b from-sky-300 to-green-400",
    web: "bg-white dark:bg-slate-200",
    video: "bg-slate-900",
    doc: "bg-slate-50 dark:bg-slate-200",
    other: "bg-slate-300 dark:bg-slate-700",
  } as const;
  return (
    <div className={`absolute inset-0 ${backgrounds[kind]}`} aria-hidden="true" data-placeholder={kind}>
      {kind === "typing" && (
        <span lang="km" className="absolute bottom-1 left-1 rounded bg-white/80 px-1 text-[10px] text-slate-800">
          {placeName(d.id)}
        </span>
      )}
      {kind === "video" && <span className="absolute inset-0 flex items-center justify-center text-2xl text-white/80">▶</span>}
    </div>
  );
}

const DOT = { online: "bg-green-500", locked: "bg-[#5856D6] dark:bg-[#5E5CE6]", missing: "bg-red-500", offline: "bg-[#8E8E93]" };

export type TileProps = {
  device: DeviceView;
  selected: boolean;
  now: number;
  /** The text of an action waiting for this PC's answer. */
  progress: string | null;
  /** A failed action's label and reason, with its retry. */
  problem: { label: string; reason: string; retry: () => void } | null;
  onToggle: (id: string) => void;
  /** A right click (or the menu key) on the tile, with the point to open the PC menu at. */
  onMenu: (id: string, at: { x: number; y: number }) => void;
  observe: (el: Element | null) => void;
  /** Opens the live view of this PC. */
  onView?: (id: string) => void;
};

const POWER_TEXT = { restart: "restartsIn", shutdown: "shutsDownIn", log_out: "logsOutIn" } as const;

/** One PC: its picture, state and name; the whole card toggles it in the selection. */
export const PcTile = memo(function PcTile({
  device: d,
  selected,
  now,
  progress,
  problem,
  onToggle,
  onMenu,
  observe,
  onView,
}: TileProps) {
  const t = useTexts();
  const latest = usePicture(hub, d.id);
  // Under the full-screen live view no tile can be seen: each keeps the
  // picture it had, so that the view's large pictures are not decoded for
  // the tile behind it as well.
  const covered = useLivePc() !== null;
  const [held, setHeld] = useState(latest);
  if (!covered && held !== latest) setHeld(latest);
  const picture = covered ? held : latest;
  const online = d.presence === "online";
  const notReady = online && !!d.user && !d.student_app;
  const title = pcTitle(d);
  const detail = detailLine(t, d);
  const state =
    d.presence === "offline"
      ? t.tile.stateOffline
      : d.presence === "missing"
        ? t.tile.stateNotConnected
        : d.locked
          ? t.tile.stateLocked
          : t.tile.stateOnline;
  const busy =
    progress ??
    (online && d.power ? t.tile[POWER_TEXT[d.power.op]](Math.max(0, Math.ceil((d.power.at - now) / 1000))) : null);
  const name = [
    title,
    detail,
    state,
    online && d.hand ? t.tile.handRaised : null,
    notReady ? t.tile.notReady : null,
    busy,
    !busy && problem ? problem.label : null,
  ]
    .filter((p): p is string => !!p)
    .join(", ");
  const dot = d.presence === "missing" ? DOT.missing : !online ? DOT.offline : d.locked ? DOT.locked : DOT.online;
  return (
    <div
      ref={observe}
      data-tile={d.id}
      onContextMenu={(e) => {
        e.preventDefault();
        // The menu key gives no pointer position: open at the tile's corner then.
        const box = e.currentTarget.getBoundingClientRect();
        const keyboard = e.clientX === 0 && e.clientY === 0;
        onMenu(d.id, keyboard ? { x: box.left + 16, y: box.top + 16 } : { x: e.clientX, y: e.clientY });
      }}
      className={`group relative flex flex-col overflow-hidden rounded-xl border bg-white text-left shadow-sm has-[>button:focus-visible]:ring-2 has-[>button:focus-visible]:ring-accent dark:bg-slate-900 ${selected ? "border-accent ring-2 ring-accent" : "border-slate-200 dark:border-slate-800"}`}
    >
      <button
        type="button"
        aria-label={name}
        aria-pressed={selected}
        title={pcHint(d)}
        onClick={() => onToggle(d.id)}
        onDoubleClick={() => online && onView?.(d.id)}
        className="absolute inset-0 z-10 outline-none"
      />
      <div className="relative aspect-[16/10] w-full overflow-hidden">
        {d.presence === "offline" ? (
          <div className="absolute inset-0 flex items-center justify-center bg-slate-200 text-sm text-slate-500 dark:text-slate-400 dark:bg-slate-800">
            {t.tile.offline}
          </div>
        ) : d.presence === "missing" ? (
          <div className="absolute inset-0 flex items-center justify-center bg-red-100 text-sm text-red-700 dark:bg-red-950 dark:text-red-200">
            {t.tile.notConnected}
          </div>
        ) : picture ? (
          <img src={picture} alt="" className="absolute inset-0 size-full object-cover" />
        ) : (
          <Placeholder d={d} />
        )}
        {online && d.locked && (
          <div className="absolute inset-0 flex items-center justify-center gap-1 bg-slate-900/70 text-sm font-medium text-white">
            <LockIcon />
            {t.tile.locked}
          </div>
        )}
        {selected && (
          <span className="absolute top-1.5 left-1.5 flex size-5 items-center justify-center rounded-full bg-accent text-xs text-white" aria-hidden="true">
            ✓
          </span>
        )}
        {online && d.hand && (
          <span className="absolute top-1.5 right-1.5 rounded-full bg-amber-400 px-2 py-0.5 text-xs font-medium text-amber-950">
            {t.tile.hand(handTime(t, d.hand.since, now))}
          </span>
        )}
        {notReady && !problem && (
          <span className="absolute bottom-1.5 left-1.5 rounded-md bg-red-600 px-2 py-0.5 text-xs font-medium text-white">
            {t.tile.notReady}
          </span>
        )}
        {busy ? (
          <div
            aria-hidden="true"
            className="motion-fade absolute inset-0 flex animate-[tile-overlay_0.15s_ease-in_0.2s_both] items-center justify-center gap-2 bg-slate-900/60 text-sm font-medium text-white"
          >
            <Spinner />
            {busy}
          </div>
        ) : problem ? (
            <div className="absolute inset-0 z-20 flex flex-col items-center justify-center gap-1 bg-red-950/75 p-2 text-center text-white">
              <span className="text-sm font-semibold">{problem.label}</span>
              <span className="line-clamp-1 text-xs">{problem.reason}</span>
              <Button size="sm" onPress={problem.retry}>
                {t.problem.tryAgain}
              </Button>
            </div>
        ) : (
          online &&
          onView && (
            <Button
              size="sm"
              onPress={() => onView(d.id)}
              className="absolute right-1.5 bottom-1.5 z-20 opacity-0 group-hover:opacity-100 group-has-[:focus-visible]:opacity-100 focus-visible:opacity-100"
            >
              {t.live.view}
            </Button>
          )
        )}
      </div>
      <div className="flex flex-col gap-0.5 px-2.5 py-2">
        <div className="flex items-center gap-1.5">
          <span className={`size-2 shrink-0 rounded-full ${dot}`} aria-hidden="true" />
          <span className="truncate text-sm font-medium">{title}</span>
        </div>
        <div className="truncate text-xs text-slate-500 dark:text-slate-400">{detail}</div>
      </div>
    </div>
  );
});
