// The room as it stands, seen from the front: each PC on its desk, a row
// selected at once, and for admins the arranging of rows, desks and seats by
// dragging, by picking and placing, or all at once in name order.
import { type DragEvent, type ReactNode, useState } from "react";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/misc";
import { notify } from "@/components/ui/notifications";
import { MAX_SIDE, placeInOrder, unplacedPcs } from "@/features/lab/room-plan";
import { hub } from "@/lib/hub";
import { translateHubText } from "@/lib/i18n/hub-text";
import { texts, useTexts } from "@/lib/i18n/locale";
import { pcLabel } from "@/lib/pcs";
import type { DeviceView, Room, Seat } from "@/lib/protocol";

function roomFailed(failure: unknown): void {
  const t = texts();
  notify({
    tone: "danger",
    title: t.room.failed,
    description: translateHubText(t, failure instanceof Error ? failure.message : String(failure)),
  });
}

const change = (p: Promise<void>) => void p.catch(roomFailed);

/** Places the unplaced PCs one at a time; stops at the first failure. */
export async function placeAll(room: Room, devices: readonly DeviceView[]): Promise<void> {
  const t = texts();
  const plan = placeInOrder(room, devices);
  if (plan.kind === "too-few") {
    notify({ tone: "warning", title: t.room.tooFew(plan.unplaced) });
    return;
  }
  try {
    if (plan.rows !== null) await hub.setRoom(plan.rows, room.cols);
    for (const { deviceId, seat } of plan.seats) await hub.setSeat(deviceId, seat);
    notify({ tone: "success", title: t.room.placed(plan.seats.length) });
  } catch (failure) {
    roomFailed(failure);
  }
}

const DOT = (d: DeviceView) => (d.presence === "online" ? "bg-green-500" : d.presence === "missing" ? "bg-red-500" : "bg-[#8E8E93]");
const dragged = (e: DragEvent) => e.dataTransfer.getData("text/plain");
const startDrag = (id: string) => (e: DragEvent) => {
  e.dataTransfer.setData("text/plain", id);
  e.dataTransfer.effectAllowed = "move";
};
const allowDrop = (e: DragEvent) => {
  if (!e.dataTransfer.types.includes("text/plain")) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = "move";
};

function Stepper({
  label,
  value,
  fewer,
  more,
  onChange,
}: {
  label: string;
  value: number;
  fewer: string;
  more: string;
  onChange: (v: number) => void;
}) {
  return (
    <div role="group" aria-label={label} className="flex items-center gap-1.5 text-sm">
      <span>{label}</span>
      <Button size="sm" aria-label={fewer} isDisabled={value <= 1} onPress={() => onChange(value - 1)}>
        −
      </Button>
      <span className="w-6 text-center tabular-nums">{value}</span>
      <Button size="sm" aria-label={more} isDisabled={value >= MAX_SIDE} onPress={() => onChange(value + 1)}>
        +
      </Button>
    </div>
  );
}

export function RoomView({
  room,
  devices,
  shown,
  admin,
  arranging,
  onArranging,
  onShowGrid,
  onSelection,
  tile,
}: {
  room: Room;
  devices: readonly DeviceView[];
  /** The PCs that pass the page's filter and search; the others are dimmed. */
  shown: ReadonlySet<string>;
  admin: boolean;
  arranging: boolean;
  onArranging: (on: boolean) => void;
  onShowGrid: () => void;
  onSelection: (next: ReadonlySet<string>) => void;
  tile: (d: DeviceView) => ReactNode;
}) {
  const t = useTexts();
  const [picked, setPicked] = useState<string | null>(null);
  const [placing, setPlacing] = useState(false);
  const byId = new Map(devices.map((d) => [d.id, d]));
  const at = new Map(room.seats.map((s) => [`${s.seat.row}:${s.seat.col}`, byId.get(s.device_id)]));
  const unplaced = unplacedPcs(room, devices);
  const who = (d: DeviceView) => d.user || pcLabel(d);
  const seatPc = (id: string, seat: Seat | null) => change(hub.setSeat(id, seat));
  const pick = (id: string) => setPicked((p) => (p === id ? null : id));
  const place = async () => {
    setPlacing(true);
    await placeAll(room, devices);
    setPlacing(false);
  };
  const arrangeWith = (on: boolean) => {
    setPicked(null);
    onArranging(on);
  };

  const tiles = (list: readonly DeviceView[]) => (
    <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(196px, 1fr))" }}>
      {list.map((d) => (
        <div key={d.id} className={shown.has(d.id) ? "" : "opacity-35"}>
          {tile(d)}
        </div>
      ))}
    </div>
  );

  if (room.seats.length === 0 && !arranging) {
    return (
      <div className="flex flex-col gap-4">
        <Card className="mx-auto flex max-w-lg flex-col items-center gap-2 p-6 text-center">
          {admin ? (
            <>
              <h2 className="text-lg font-semibold">{t.room.arrangeTitle}</h2>
              <p className="text-sm text-slate-500 dark:text-slate-400">{t.room.arrangeText}</p>
              <div className="flex gap-2">
                <Button variant="primary" isDisabled={placing} onPress={() => void place()}>
                  {t.room.placeInOrder}
                </Button>
                <Button onPress={() => arrangeWith(true)}>{t.room.byHand}</Button>
              </div>
              <p className="text-xs text-slate-500 dark:text-slate-400">{t.room.byHandHint}</p>
            </>
          ) : (
            <>
              <h2 className="text-lg font-semibold">{t.room.notArranged}</h2>
              <p className="text-sm text-slate-500 dark:text-slate-400">{t.room.notArrangedText}</p>
              <Button onPress={onShowGrid}>{t.room.showGrid}</Button>
            </>
          )}
        </Card>
        {tiles(unplaced)}
      </div>
    );
  }

  const rows = Array.from({ length: room.rows }, (_, r) => r);
  const cols = Array.from({ length: room.cols }, (_, c) => c);
  return (
    <div className="flex flex-col gap-4">
      {arranging && (
        <>
          <div className="flex flex-wrap items-center gap-4">
            <Stepper
              label={t.room.rows}
              value={room.rows}
              fewer={t.room.fewerRows}
              more={t.room.moreRows}
              onChange={(rows) => change(hub.setRoom(rows, room.cols))}
            />
            <Stepper
              label={t.room.desks}
              value={room.cols}
              fewer={t.room.fewerDesks}
              more={t.room.moreDesks}
              onChange={(cols) => change(hub.setRoom(room.rows, cols))}
            />
            <div className="flex-1" />
            {unplaced.length > 0 && (
              <Button isDisabled={placing} onPress={() => void place()}>
                {t.room.placeInOrder}
              </Button>
            )}
            <Button variant="primary" onPress={() => arrangeWith(false)}>
              {t.room.done}
            </Button>
          </div>
          <div
            data-unplaced
            onDragOver={allowDrop}
            onDrop={(e) => {
              e.preventDefault();
              const id = dragged(e);
              if (id) seatPc(id, null);
            }}
            className="flex flex-col gap-2 rounded-xl border-2 border-dashed border-slate-300 p-3 text-sm dark:border-slate-700"
          >
            <p>
              {t.room.notOnDesk(unplaced.length)} ·{" "}
              {picked && byId.get(picked) ? t.room.picked(pcLabel(byId.get(picked)!)) : t.room.dragHint}
            </p>
            <div className="flex flex-wrap gap-1.5">
              {unplaced.map((d) => (
                <button
                  key={d.id}
                  type="button"
                  draggable
                  onDragStart={startDrag(d.id)}
                  onClick={() => pick(d.id)}
                  aria-label={t.room.move(who(d))}
                  aria-pressed={picked === d.id}
                  className={`flex items-center gap-1.5 rounded-full border px-2.5 py-1 text-xs outline-none focus-visible:ring-2 focus-visible:ring-accent ${picked === d.id ? "border-accent bg-blue-50 dark:bg-blue-950" : "border-slate-300 bg-white dark:border-slate-700 dark:bg-slate-900"}`}
                >
                  <span aria-hidden="true" className={`size-2 rounded-full ${DOT(d)}`} />
                  {pcLabel(d)}
                  {d.user && <span className="text-slate-500 dark:text-slate-400">{d.user}</span>}
                </button>
              ))}
            </div>
          </div>
        </>
      )}
      <div className="overflow-x-auto">
        <div
          className="mx-auto grid w-max gap-2"
          style={{ gridTemplateColumns: `auto repeat(${room.cols}, minmax(8.5rem, 13rem))` }}
        >
          <div />
          <div style={{ gridColumn: `span ${room.cols}` }}>
            <Card className="p-2 text-center text-sm font-medium">{t.room.front}</Card>
          </div>
          {rows.map((r) => {
            const inRow = cols.map((c) => at.get(`${r}:${c}`)).filter((d): d is DeviceView => !!d);
            return [
              <Button
                key={`row-${r}`}
                size="sm"
                variant="tertiary"
                aria-label={t.room.selectRow(r + 1)}
                isDisabled={inRow.length === 0 || arranging}
                onPress={() => onSelection(new Set(inRow.map((d) => d.id)))}
                className="self-center"
              >
                {t.room.row(r + 1)}
              </Button>,
              ...cols.map((c) => {
                const d = at.get(`${r}:${c}`);
                const seat = { row: r, col: c };
                const drop = {
                  onDragOver: arranging ? allowDrop : undefined,
                  onDrop: arranging
                    ? (e: DragEvent) => {
                        e.preventDefault();
                        const id = dragged(e);
                        if (id) seatPc(id, seat);
                      }
                    : undefined,
                };
                if (d)
                  return (
                    <div key={`${r}:${c}`} {...drop} className={`relative ${!arranging && !shown.has(d.id) ? "opacity-35" : ""}`}>
                      {tile(d)}
                      {arranging && (
                        <button
                          type="button"
                          draggable
                          onDragStart={startDrag(d.id)}
                          onClick={() => pick(d.id)}
                          aria-label={t.room.move(who(d))}
                          aria-pressed={picked === d.id}
                          className={`absolute inset-0 z-30 cursor-grab rounded-xl outline-none focus-visible:ring-2 focus-visible:ring-accent ${picked === d.id ? "bg-blue-500/20 ring-2 ring-accent" : "bg-transparent"}`}
                        />
                      )}
                    </div>
                  );
                const label = t.room.emptyDesk(r + 1, c + 1);
                return (
                  <div
                    key={`${r}:${c}`}
                    role="group"
                    aria-label={label}
                    {...drop}
                    className="flex min-h-24 items-center justify-center rounded-xl border-2 border-dashed border-slate-300 dark:border-slate-700"
                  >
                    {arranging && (
                      <Button
                        size="sm"
                        isDisabled={!picked}
                        onPress={() => {
                          if (picked) seatPc(picked, seat);
                          setPicked(null);
                        }}
                      >
                        {t.room.putHere}
                      </Button>
                    )}
                  </div>
                );
              }),
            ];
          })}
        </div>
      </div>
      {!arranging && unplaced.length > 0 && (
        <section className="flex flex-col gap-2">
          <h2 className="text-sm font-semibold">{t.room.notOnDesk(unplaced.length)}</h2>
          {tiles(unplaced)}
        </section>
      )}
    </div>
  );
}
