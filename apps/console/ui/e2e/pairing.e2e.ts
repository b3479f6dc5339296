// Adding PCs against the real hub: labsim's PCs outside the lab pair with
// the code through the agent's own pairing client, and the admin approves,
// declines or approves them all.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, newContext, openConsole } from "./support/browser.ts";
import { setUp, waitEnabled } from "./support/lab.ts";
import { Labsim } from "./support/labsim.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let lab: Labsim;
let browser: Browser;
let context: BrowserContext;
let page: Page;
// What the page sent the hub, parsed; a message `hold` picks waits in `held` until released.
const sent: Record<string, unknown>[] = [];
let hold: ((message: Record<string, unknown>) => boolean) | null = null;
const held: (() => void)[] = [];

const sentOf = (type: string, from = 0) => sent.slice(from).filter((m) => m.type === type);
// The sidebar and the notifications sit outside the open dialog, hidden from its accessibility tree meanwhile.
const nav = () => page.getByRole("navigation", { name: "Main", includeHidden: true });
const dialog = () => page.getByRole("dialog", { name: "Add PCs" });
const row = (hostname: string) => dialog().getByRole("listitem").filter({ hasText: hostname });
const tile = (pc: number) => page.locator(`[data-tile="${Labsim.id(pc)}"]`);
// Two PCs in the lab; PCs 3 to 7 outside it.
const HOSTS = ["pc-a", "pc-b", "new-1", "new-2", "new-3", "new-4", "new-5"];
let code = "";

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  lab = new Labsim(hub, 2, HOSTS, { unpaired: 5 });
  lab.tell(3, { device: { mac: "aa:bb:cc:dd:ee:03", hardware: { maker: "Acme", model: "Mini 3", serial: "S3" } } });
  browser = await launch();
  context = await newContext(browser);
  await context.routeWebSocket(/\/console$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      if (typeof message !== "string") return server.send(message);
      const parsed = JSON.parse(message) as Record<string, unknown>;
      sent.push(parsed);
      if (hold?.(parsed)) held.push(() => server.send(message));
      else server.send(message);
    });
  });
  page = await openConsole(context, hub.url, "&lang=en");
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }));
  await setUp(page);
  await page.getByText("2 of 2 PCs online").waitFor({ timeout: 30_000 });
  await nav().getByRole("button", { name: "Add PCs", includeHidden: true }).click();
  await dialog().getByRole("button", { name: "Open for 10 Minutes" }).click();
  const boxes = dialog().getByRole("group", { name: /^Pairing code \d \d \d \d \d \d$/ });
  code = (await boxes.getAttribute("aria-label"))!.slice("Pairing code ".length).replaceAll(" ", "");
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
});

describe("adding PCs", () => {
  it("lists a PC that paired with the code and counts another's wrong code", async () => {
    const wrong = code.slice(0, 5) + String((Number(code[5]) + 1) % 10);
    lab.pair(4, wrong);
    await expect.poll(() => lab.pairings(4)).toEqual(["That code is not right (or this is not your lab's hub)."]);
    await dialog().getByText(/ · 1 wrong try \(closes at 5\)$/).waitFor();
    lab.pair(3, code);
    await dialog().getByText("1 waiting").waitFor();
    await row("new-1").getByText("Acme Mini 3 · aa:bb:cc:dd:ee:03").waitFor();
    await nav().getByRole("button", { name: "Add PCs, 1", includeHidden: true }).waitFor();
  });

  it("approves it, and the PC joins the lab", async () => {
    const from = sent.length;
    await dialog().getByRole("button", { name: "Approve new-1" }).click();
    await dialog().getByText("None yet").waitFor();
    expect(sentOf("approve_pairing", from)).toHaveLength(1);
    await expect.poll(() => lab.pairings(3)).toEqual([null]);
    await page.getByText("3 of 3 PCs online").waitFor();
    await tile(3).getByText("new-1").waitFor();
  });

  it("approves three in turn, the second withdrawn meanwhile: two join and one is not done", async () => {
    for (const pc of [5, 6, 7]) {
      lab.pair(pc, code);
      await row(HOSTS[pc - 1]!).waitFor();
    }
    const from = sent.length;
    // The second approval waits until its PC has gone from the hub's list.
    hold = (m) => m.type === "approve_pairing" && sentOf("approve_pairing", from).length === 2;
    await dialog().getByRole("button", { name: "Approve All (3 PCs)" }).click();
    await expect.poll(() => held.length).toBe(1);
    lab.pair(6, null);
    await expect.poll(() => lab.pairings(6)).toEqual(["withdrawn"]);
    await row("new-3").waitFor({ state: "detached" });
    hold = null;
    held.shift()!();
    // The refusals show together once the last PC is answered.
    const notDone = page.getByRole("alert", { includeHidden: true }).filter({ hasText: "Not done" });
    await notDone.filter({ hasText: "That PC is no longer waiting." }).waitFor();
    expect(await notDone.count()).toBe(1);
    expect(sentOf("approve_pairing", from)).toHaveLength(3);
    await expect.poll(() => [lab.pairings(5), lab.pairings(7)]).toEqual([[null], [null]]);
    await page.getByText("5 of 5 PCs online").waitFor();
  });

  it("declines a PC, which is told so, and closes pairing", async () => {
    lab.pair(4, code);
    await row("new-2").waitFor();
    const from = sent.length;
    await row("new-2").getByRole("button", { name: "Decline" }).click();
    await row("new-2").waitFor({ state: "detached" });
    expect(sentOf("reject_pairing", from)).toHaveLength(1);
    await expect.poll(() => lab.pairings(4).at(-1)).toBe("A lab admin declined this PC.");
    await dialog().getByRole("button", { name: "Close Pairing" }).click();
    await dialog().getByText("Pairing is closed.").waitFor();
    expect(sentOf("close_pairing", from)).toHaveLength(1);
    expect(await tile(4).count()).toBe(0);
  });
});
