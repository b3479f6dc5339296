import { describe, expect, it } from "vitest";
import { placeInOrder } from "@/features/lab/room-plan";
import type { Room } from "@/lib/protocol";
import { device } from "@/testing/devices";

const pcs = (n: number, prefix = "p") => Array.from({ length: n }, (_, i) => device(`${prefix}${String(i).padStart(2, "0")}`));

describe("placeInOrder", () => {
  it("puts the PCs of an empty room from the front left along row 0", () => {
    const room: Room = { rows: 1, cols: 6, seats: [] };
    expect(placeInOrder(room, pcs(3))).toEqual({
      kind: "plan",
      rows: null,
      seats: [
        { deviceId: "p00", seat: { row: 0, col: 0 } },
        { deviceId: "p01", seat: { row: 0, col: 1 } },
        { deviceId: "p02", seat: { row: 0, col: 2 } },
      ],
    });
  });

  it("adds a row first, then fills the first free desks of a 5 × 6 room holding 28 PCs", () => {
    const seated = pcs(28, "s");
    // Desks (0, 1) and (2, 3) stay free among the first 30.
    const desks = Array.from({ length: 30 }, (_, i) => ({ row: Math.floor(i / 6), col: i % 6 })).filter(
      (s) => !(s.row === 0 && s.col === 1) && !(s.row === 2 && s.col === 3),
    );
    const room: Room = { rows: 5, cols: 6, seats: seated.map((d, i) => ({ device_id: d.id, seat: desks[i]! })) };
    const plan = placeInOrder(room, [...seated, ...pcs(4, "n")]);
    expect(plan).toEqual({
      kind: "plan",
      rows: 6,
      seats: [
        { deviceId: "n00", seat: { row: 0, col: 1 } },
        { deviceId: "n01", seat: { row: 2, col: 3 } },
        { deviceId: "n02", seat: { row: 5, col: 0 } },
        { deviceId: "n03", seat: { row: 5, col: 1 } },
      ],
    });
  });

  it("refuses when even 12 rows are too few", () => {
    expect(placeInOrder({ rows: 12, cols: 2, seats: [] }, pcs(30))).toEqual({ kind: "too-few", unplaced: 30 });
  });
});
