// The room view against the real hub: an admin places the PCs and arranges
// them; a teacher sees the room as it stands.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seriousViolations } from "./support/axe.ts";
import { launch, newContext, openConsole } from "./support/browser.ts";
import { logIn, rawConsole, setUp, waitEnabled } from "./support/lab.ts";
import { Labsim } from "./support/labsim.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let lab: Labsim;
let browser: Browser;
let page: Page;
const sent: Record<string, unknown>[] = [];
const sentSince = (from: number, type: string) => sent.slice(from).filter((m) => m.type === type);

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  lab = new Labsim(hub, 3, ["pc-a", "pc-b", "AAA-HOST"]);
  browser = await launch();
  page = await openConsole(await newContext(browser), hub.url, "&lang=en");
  page.on("websocket", (ws) =>
    ws.on("framesent", (f) => {
      if (typeof f.payload === "string") sent.push(JSON.parse(f.payload) as Record<string, unknown>);
    }),
  );
  await page.reload();
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }));
  await setUp(page);
  await page.getByText("3 of 3 PCs online").waitFor({ timeout: 30_000 });
  await rawConsole(page, hub.url, [
    { type: "login", request_id: "n-1", name: "Ann", pin: "2580aa" },
    { type: "add_user", request_id: "n-2", name: "Tess", pin: "4711tt", role: "teacher" },
    { type: "rename_pc", request_id: "n-3", device_id: Labsim.id(1), name: "PC 10" },
    { type: "rename_pc", request_id: "n-4", device_id: Labsim.id(2), name: "PC 9" },
  ]);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
});

describe("the room", () => {
  it("places the PCs of an unarranged room from the front left, one at a time", async () => {
    await page.getByRole("group", { name: "View" }).getByRole("button", { name: "Room" }).click();
    await page.getByRole("heading", { name: "Arrange the room" }).waitFor();
    const from = sent.length;
    await page.getByRole("button", { name: "Place PCs in Order" }).click();
    await page.getByText("3 PCs placed. Drag any that sit elsewhere.").waitFor();
    const seats = sentSince(from, "set_seat").map((m) => [m.device_id, m.seat]);
    // PC 9, PC 10, then the unnamed AAA-HOST; the hub's room starts with one row.
    expect(seats.map((s) => s[0])).toEqual([Labsim.id(2), Labsim.id(1), Labsim.id(3)]);
    expect(seats.map((s) => (s[1] as { row: number }).row)).toEqual([0, 0, 0]);
    expect(seats.map((s) => (s[1] as { col: number }).col)).toEqual([0, 1, 2]);
    await page.getByRole("button", { name: "Select row 1" }).waitFor();
    expect(await seriousViolations(page)).toEqual([]);
  });

  it("arranges: more rows at once, a picked PC put on an empty desk, a drop on the zone takes it off", async () => {
    await page.getByRole("button", { name: "Arrange Room" }).click();
    let from = sent.length;
    await page.getByRole("button", { name: "More rows" }).click();
    await expect.poll(() => sentSince(from, "set_room").length).toBe(1);
    await page.getByRole("group", { name: "Empty desk, row 2, seat 1" }).waitFor();
    from = sent.length;
    await page.getByRole("button", { name: "Move PC 10" }).click();
    await page.getByText(/PC 10: now click a desk\./).waitFor();
    await page.getByRole("group", { name: "Empty desk, row 2, seat 1" }).getByRole("button", { name: "Put here" }).click();
    await expect.poll(() => sentSince(from, "set_seat")).toMatchObject([{ device_id: Labsim.id(1), seat: { row: 1, col: 0 } }]);
    from = sent.length;
    await page.getByRole("button", { name: "Move PC 9" }).dragTo(page.locator("[data-unplaced]"));
    await expect.poll(() => sentSince(from, "set_seat")).toMatchObject([{ device_id: Labsim.id(2), seat: null }]);
    await page.getByText(/^Not on a desk \(1\)/).waitFor();
    await page.getByRole("button", { name: "Done", exact: true }).click();
  });

  it("shows a teacher an unarranged room with the way back to the grid", async () => {
    const teacher = await openConsole(await newContext(browser), hub.url, "&lang=en");
    await waitEnabled(teacher.getByRole("button", { name: "Log In" }));
    await logIn(teacher, "Tess", "4711tt");
    await teacher.getByText("3 of 3 PCs online").waitFor({ timeout: 30_000 });
    await rawConsole(teacher, hub.url, [
      { type: "login", request_id: "m-1", name: "Ann", pin: "2580aa" },
      ...[1, 2, 3].map((pc) => ({ type: "set_seat", request_id: `m-s${pc}`, device_id: Labsim.id(pc), seat: null })),
    ]);
    await teacher.getByRole("group", { name: "View" }).getByRole("button", { name: "Room" }).click();
    await teacher.getByRole("heading", { name: "This room isn't arranged yet" }).waitFor();
    expect(await teacher.getByRole("button", { name: "Arrange Room" }).count()).toBe(0);
    await teacher.getByRole("button", { name: "Show Grid" }).click();
    await teacher.getByRole("button", { name: "Grid", pressed: true }).waitFor();
  });
});
