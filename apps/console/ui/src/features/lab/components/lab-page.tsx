import { useCallback, useEffect, useMemo, useState } from "react";
import { Label, Slider, SliderThumb, SliderTrack } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { Alert, Card } from "@/components/ui/misc";
import { ActionBar, targetsOf } from "@/features/lab/components/action-bar";
import { type Filter, FilterChips, passesFilter } from "@/features/lab/components/filter-chips";
import { type LabDialog, LabDialogs } from "@/features/lab/components/lab-dialogs";
import { PcDialogs } from "@/features/lab/components/pc-dialogs";
import { PcMenu } from "@/features/lab/components/pc-menu";
import { PcTile } from "@/features/lab/components/pc-tile";
import { Tour, TourButton } from "@/features/lab/components/tour";
import { useVisibleTiles } from "@/features/lab/hooks/use-visible-tiles";
import { ClassAlert, ClassButton, useClassDialogs } from "@/features/lab/components/class-controls";
import { LiveView } from "@/features/lab/components/live-view";
import { PresentingAlerts } from "@/features/lab/components/presenting-alerts";
import { RoomView } from "@/features/lab/components/room-view";
import { useShareResults } from "@/features/lab/components/send-files-dialog";
import { openLive, useLivePc } from "@/features/lab/live-store";
import { act } from "@/features/lab/run-action";
import { hub } from "@/lib/hub";
import { useDateFormats } from "@/lib/i18n/date-formats";
import { translateHubText } from "@/lib/i18n/hub-text";
import { useTexts } from "@/lib/i18n/locale";
import { NOTE_MS, showsWantedState, useMarks } from "@/lib/marks";
import { showGuide, takeTourRequest } from "@/lib/navigation";
import { usePref, writePref } from "@/lib/prefs";
import type { DeviceView } from "@/lib/protocol";
import { useHubState } from "@/lib/use-hub";

const TILE_WIDTHS = [156, 196, 252, 320] as const;

export function matchesSearch(d: DeviceView, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return [d.name, d.user, d.hostname, d.app].some((f) => !!f && f.toLowerCase().includes(q));
}

/** The grid or the room, kept as plain text; anything else is the grid. */
function useLabView(): ["grid" | "room", (v: "grid" | "room") => void] {
  const [view, setView] = useState<"grid" | "room">(() => {
    try {
      return window.localStorage.getItem("lab-view") === "room" ? "room" : "grid";
    } catch {
      return "grid";
    }
  });
  const choose = useCallback((v: "grid" | "room") => {
    setView(v);
    try {
      window.localStorage.setItem("lab-view", v);
    } catch {
      // The choice lasts for this page only.
    }
  }, []);
  return [view, choose];
}

/** The page's clock: every second while a power action waits, else every 15 s. */
function useClock(fast: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), fast ? 1000 : 15_000);
    return () => clearInterval(timer);
  }, [fast]);
  return now;
}

export function LabPage({
  search,
  selection,
  onSelection,
  onVisible,
  filterReset = 0,
}: {
  search: string;
  selection: ReadonlySet<string>;
  onSelection: (next: ReadonlySet<string>) => void;
  onVisible: (ids: readonly string[]) => void;
  /** Clears the filter whenever it changes. */
  filterReset?: number;
}) {
  const t = useTexts();
  const state = useHubState(hub);
  const [filter, setFilter] = useState<Filter>(null);
  const [filterResetSeen, setFilterResetSeen] = useState(filterReset);
  if (filterResetSeen !== filterReset) {
    setFilterResetSeen(filterReset);
    setFilter(null);
  }
  const formats = useDateFormats();
  const livePc = useLivePc();
  const lesson = useClassDialogs();
  const [view, setView] = useLabView();
  const [arranging, setArranging] = useState(false);
  const chooseView = (v: "grid" | "room") => {
    setArranging(false);
    setView(v);
  };
  const admin = state.user?.role === "admin";
  const room = state.room;
  useShareResults();
  const tileSize = usePref("lab-tile-size", 1);
  const { visible, observe } = useVisibleTiles();
  const devices = state.devices;
  const now = useClock(devices.some((d) => d.power !== null));
  const shown = useMemo(
    () => devices.filter((d) => passesFilter(d, filter) && matchesSearch(d, search)),
    [devices, filter, search],
  );
  const online = devices.filter((d) => d.presence === "online").length;

  useEffect(() => onVisible(visible), [visible, onVisible]);

  const marks = useMarks();
  const connected = state.connection === "open";
  // One dialog at a time, opened from the bar or the PC menu.
  const [dialog, setDialog] = useState<LabDialog | null>(null);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const [touring, setTouring] = useState(false);
  const endTour = useCallback(() => setTouring(false), [setTouring]);
  // The help page's "Show Me Around": the tour starts 50 ms after the lab page shows.
  useEffect(() => {
    if (!takeTourRequest()) return;
    const timer = setTimeout(() => setTouring(true), 50);
    return () => clearTimeout(timer);
  }, []);
  const openMenu = useCallback(
    (id: string, at: { x: number; y: number }) => {
      if (!selection.has(id)) onSelection(new Set([id]));
      setMenuAt(at);
    },
    [selection, onSelection, setMenuAt],
  );
  const { targeted, ids: targetIds } = targetsOf(devices, selection);
  const targetLabel =
    selection.size > 0 ? t.bar.selected(selection.size) : t.bar.allOnline(online);
  const lock = useCallback(() => {
    const { targeted, ids } = targetsOf(hub.getState().devices, selection);
    if (hub.getState().connection !== "open" || targeted.length === 0) return;
    const allLocked = targeted.every((d) => d.locked);
    void act(allLocked ? { kind: "unlock" } : { kind: "lock", message: null, blank: false }, ids);
  }, [selection]);

  const toggle = useCallback(
    (id: string) => {
      const next = new Set(selection);
      if (!next.delete(id)) next.add(id);
      onSelection(next);
    },
    [selection, onSelection],
  );

  // Esc clears the selection; Ctrl/⌘+A selects every shown PC. Not while typing or in a dialog or menu.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (
        target?.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], [role=dialog], [role=menu]") ||
        document.querySelector("[role=dialog], [role=menu]")
      )
        return;
      if (e.key === " ") {
        // Space views the one selected PC, unless a button or link has the focus.
        if (target?.closest("button, a, [role=menuitem]") || selection.size !== 1) return;
        const [id] = selection;
        const d = hub.getState().devices.find((x) => x.id === id);
        if (d?.presence !== "online") return;
        e.preventDefault();
        openLive(d.id);
      } else if (e.key === "Escape") {
        onSelection(new Set());
      } else if (e.key.toLowerCase() === "l" && !e.ctrlKey && !e.metaKey && !e.altKey) {
        lock();
      } else if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "a") {
        e.preventDefault();
        onSelection(new Set(shown.map((d) => d.id)));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown, onSelection, lock, selection]);

  const renderTile = (d: DeviceView) => {
    const key = marks.progress.get(d.id);
    const note = marks.problems.get(d.id);
    const problem =
      note && now - note.at < NOTE_MS && !showsWantedState(note.key, d)
        ? { label: t.problem[note.key], reason: note.reason, retry: () => void act(note.action, [d.id]) }
        : null;
    return (
      <PcTile
        key={d.id}
        device={d}
        selected={selection.has(d.id)}
        now={now}
        progress={key ? t.progress[key] : null}
        problem={problem}
        onToggle={toggle}
        onMenu={openMenu}
        observe={observe}
        onView={openLive}
      />
    );
  };
  const shownIds = new Set(shown.map((d) => d.id));

  const title = state.class?.name || state.labName || t.common.product;
  const cls = state.class;
  const classLine = cls
    ? `${t.lesson.line(state.labName || t.common.product, cls.by, formats.time(cls.since), Math.max(0, Math.floor((now - cls.since) / 60_000)))} · `
    : "";
  const line =
    classLine + t.lab.online(online, devices.length) + (selection.size > 0 ? ` · ${t.lab.selected(selection.size)}` : "");
  const alertTitle = state.error
    ? translateHubText(t, state.error)
    : state.connection === "closed"
      ? t.connection.retryingAt(hub.url)
      : null;

  return (
    <div className="flex min-h-full flex-col gap-4 p-6">
      <header className="flex flex-wrap items-end gap-4">
        <div className="min-w-0 flex-1">
          <h1 className="truncate text-2xl font-semibold">{title}</h1>
          <p className="text-sm text-slate-500 dark:text-slate-400">{line}</p>
        </div>
        {devices.length > 0 && view === "grid" && (
          <Slider
            minValue={0}
            maxValue={3}
            step={1}
            value={Math.min(3, Math.max(0, tileSize))}
            onChange={(v) => writePref("lab-tile-size", v)}
            className="flex w-40 flex-col gap-1"
          >
            <Label className="text-xs text-slate-500 dark:text-slate-400">{t.lab.tileSize}</Label>
            <SliderTrack className="relative h-5 w-full before:absolute before:top-1/2 before:h-1 before:w-full before:-translate-y-1/2 before:rounded-full before:bg-slate-200 dark:before:bg-slate-700">
              <SliderThumb className="top-1/2 size-4 rounded-full bg-accent outline-none data-[focus-visible]:ring-2 data-[focus-visible]:ring-accent data-[focus-visible]:ring-offset-2" />
            </SliderTrack>
          </Slider>
        )}
        {devices.length > 0 && <ClassButton onStart={lesson.start} onEnd={lesson.end} />}
        {devices.length > 0 && admin && view === "room" && !arranging && room && room.seats.length > 0 && (
          <Button onPress={() => setArranging(true)}>{t.room.arrange}</Button>
        )}
        {devices.length > 0 && (
          <div role="group" aria-label={t.room.view} data-tour="view" className="flex items-center gap-1 text-sm">
            <span className="text-xs text-slate-500 dark:text-slate-400">{t.room.view}</span>
            {(["grid", "room"] as const).map((v) => (
              <Button key={v} size="sm" variant={view === v ? "primary" : "secondary"} aria-pressed={view === v} onPress={() => chooseView(v)}>
                {v === "grid" ? t.room.grid : t.room.room}
              </Button>
            ))}
          </div>
        )}
      </header>
      {alertTitle && <Alert tone="warning" title={alertTitle} />}
      <PresentingAlerts />
      {devices.length > 0 && <ClassAlert onStart={lesson.start} />}
      {devices.length > 0 && <FilterChips devices={devices} filter={filter} onFilter={setFilter} />}
      {devices.length === 0 ? (
        <Card className="mx-auto mt-12 flex max-w-md flex-col items-center gap-2 p-8 text-center">
          <h2 className="text-lg font-semibold">
            {state.connection === "open" ? t.lab.noPcs : t.lab.connectingToLab}
          </h2>
          <p className="text-sm text-slate-500 dark:text-slate-400">{t.lab.noPcsText}</p>
          <Button onPress={() => showGuide("setup")}>{t.help.setupGuide}</Button>
        </Card>
      ) : view === "room" && room ? (
        <RoomView
          room={room}
          devices={devices}
          shown={shownIds}
          admin={admin}
          arranging={arranging}
          onArranging={setArranging}
          onShowGrid={() => chooseView("grid")}
          onSelection={onSelection}
          tile={renderTile}
        />
      ) : shown.length === 0 ? (
        <p className="text-sm text-slate-500 dark:text-slate-400">{t.lab.noMatch}</p>
      ) : (
        <div
          className="grid gap-3"
          style={{ gridTemplateColumns: `repeat(auto-fill, minmax(${TILE_WIDTHS[tileSize] ?? 196}px, 1fr))` }}
        >
          {shown.map(renderTile)}
        </div>
      )}
      {devices.length > 0 && (
        <ActionBar
          devices={devices}
          selection={selection}
          connected={connected}
          onClear={() => onSelection(new Set())}
          onLock={lock}
          onAct={(action, targets) => void act(action, targets)}
          onDialog={setDialog}
          onView={openLive}
        />
      )}
      {menuAt && selection.size > 0 && (
        <PcMenu
          pcs={devices.filter((d) => selection.has(d.id))}
          at={menuAt}
          connected={connected}
          onClose={() => setMenuAt(null)}
          onAct={(action, targets) => void act(action, targets)}
          onDialog={setDialog}
          onView={openLive}
        />
      )}
      {devices.length > 0 && !touring && <TourButton onStart={() => setTouring(true)} />}
      {touring && <Tour onEnd={endTour} />}
      {livePc && <LiveView id={livePc} shown={shown} />}
      {lesson.dialogs}
      <LabDialogs
        dialog={dialog}
        label={targetLabel}
        targeted={targeted}
        targets={targetIds}
        onClose={() => setDialog(null)}
        onAct={(action) => void act(action, targetIds)}
      />
      {dialog && (dialog.kind === "info" || dialog.kind === "rename" || dialog.kind === "remove") && (
        <PcDialogs
          dialog={dialog}
          devices={devices}
          admin={state.user?.role === "admin"}
          onDialog={setDialog}
          onRemoved={() => onSelection(new Set())}
        />
      )}
    </div>
  );
}
