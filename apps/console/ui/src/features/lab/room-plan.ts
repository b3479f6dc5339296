// Placing the PCs that have no desk: by name, from the front left along each
// row, adding rows (up to 12) when the room is too small.
import type { DeviceView, Room, Seat } from "@/lib/protocol";

export const MAX_SIDE = 12;

export type Placing =
  | { kind: "too-few"; unplaced: number }
  | { kind: "plan"; rows: number | null; seats: { deviceId: string; seat: Seat }[] };

/** The PCs without a desk, in the PC order of `devices`. */
export function unplacedPcs(room: Room, devices: readonly DeviceView[]): DeviceView[] {
  const seated = new Set(room.seats.map((s) => s.device_id));
  return devices.filter((d) => !seated.has(d.id));
}

export function placeInOrder(room: Room, devices: readonly DeviceView[]): Placing {
  const unplaced = unplacedPcs(room, devices);
  const total = room.seats.length + unplaced.length;
  const rows = Math.max(room.rows, Math.min(MAX_SIDE, Math.ceil(total / room.cols)));
  if (rows * room.cols < total) return { kind: "too-few", unplaced: unplaced.length };
  const taken = new Set(room.seats.map((s) => `${s.seat.row}:${s.seat.col}`));
  const free: Seat[] = [];
  for (let row = 0; row < rows; row++)
    for (let col = 0; col < room.cols; col++) if (!taken.has(`${row}:${col}`)) free.push({ row, col });
  return {
    kind: "plan",
    rows: rows === room.rows ? null : rows,
    seats: unplaced.map((d, i) => ({ deviceId: d.id, seat: free[i]! })),
  };
}
