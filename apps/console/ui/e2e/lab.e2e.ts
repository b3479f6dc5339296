import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seriousViolations } from "./support/axe.ts";
import { launch, newContext, openConsole } from "./support/browser.ts";
import { rawConsole, setUp, waitEnabled } from "./support/lab.ts";
import { Labsim } from "./support/labsim.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let lab: Labsim;
let browser: Browser;
let page: Page;
// What the page sent the hub, parsed.
const sent: Record<string, unknown>[] = [];

const tile = (name: RegExp) => page.getByRole("button", { name });
const sentSince = (from: number, type: string) => sent.slice(from).filter((m) => m.type === type);

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  lab = new Labsim(hub, 4, ["pc-a", "pc-b", "pc-c", "AAA-HOST"]);
  lab.tell(4, { state: { user: "dara", app: "Typing Tutor", student_app: false } });
  browser = await launch();
  const context = await newContext(browser);
  page = await openConsole(context, hub.url, "&lang=en");
  page.on("websocket", (ws) =>
    ws.on("framesent", (f) => {
      if (typeof f.payload === "string") sent.push(JSON.parse(f.payload) as Record<string, unknown>);
    }),
  );
  await page.reload();
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }));
  await setUp(page);
  await page.getByText("4 of 4 PCs online").waitFor({ timeout: 30_000 });
  await rawConsole(page, hub.url, [
    { type: "login", request_id: "n-1", name: "Ann", pin: "2580aa" },
    { type: "rename_pc", request_id: "n-2", device_id: Labsim.id(1), name: "PC 10" },
    { type: "rename_pc", request_id: "n-3", device_id: Labsim.id(2), name: "PC 9" },
    { type: "rename_pc", request_id: "n-4", device_id: Labsim.id(3), name: "PC 2" },
  ]);
  lab.tell(3, { online: false });
  await page.getByText("3 of 4 PCs online").waitFor();
}, 90_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
});

describe("the lab page with PCs", () => {
  it("orders and titles the tiles, counts the chips and shows the pictures", async () => {
    const order = await page.locator("[data-tile]").evaluateAll((tiles) => tiles.map((t) => t.getAttribute("data-tile")));
    expect(order).toEqual([Labsim.id(3), Labsim.id(2), Labsim.id(1), Labsim.id(4)]);
    await tile(/^dara, .*Not ready/).waitFor();
    const chips = page.getByRole("group", { name: "Filter PCs" }).getByRole("button");
    expect(await chips.allTextContents()).toEqual(["Online3", "Offline1"]);
    // Every online tile shows its picture within 3 s.
    await expect
      .poll(() => page.locator("[data-tile] img").count(), { timeout: 3_000 })
      .toBe(3);
    expect(await seriousViolations(page)).toEqual([]);
  });

  it("locks every online PC with L and retries the one that was too busy", async () => {
    for (const pc of [1, 2, 4]) lab.tell(pc, { delay_ms: 1000 });
    lab.tell(2, { answer: { error: "PC is too busy to answer" } });
    const from = sent.length;
    await page.locator("main").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("l");
    await expect.poll(() => sentSince(from, "command")).toHaveLength(1);
    expect(sentSince(from, "command")[0]).toMatchObject({ targets: [], action: { kind: "lock", message: null, blank: false } });
    await expect.poll(() => page.getByRole("button", { name: /, Locking…$/ }).count()).toBe(3);
    // The busy overlay fades in over 0.15 s, and at once for reduced motion.
    const fade = () => page.locator("[data-tile] [aria-hidden=true].motion-fade").first().evaluate((el) => getComputedStyle(el).animationDuration);
    expect(await fade()).toBe("0.15s");
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await fade()).toBe("0.01s");
    await page.emulateMedia({ reducedMotion: null });
    const toast = page.getByRole("status").filter({ hasText: "2 of 3 PCs locked" });
    await toast.waitFor();
    expect(await toast.textContent()).toContain("1 PC: PC is too busy to answer");
    await toast.getByRole("button", { name: "Try Again (1 PC)" }).waitFor();
    const busy = page.locator(`[data-tile="${Labsim.id(2)}"]`);
    await busy.getByText("Didn't lock").waitFor();

    lab.tell(2, { answer: "ok", delay_ms: 0 });
    const retry = sent.length;
    await busy.getByRole("button", { name: "Try Again" }).click();
    await expect.poll(() => sentSince(retry, "command")).toHaveLength(1);
    expect(sentSince(retry, "command")[0]).toMatchObject({ targets: [Labsim.id(2)], action: { kind: "lock" } });
    await expect.poll(() => busy.getByText("Didn't lock").count()).toBe(0);
    await page.getByRole("group", { name: "Filter PCs" }).getByRole("button", { name: /Locked/ }).getByText("3").waitFor();

    for (const pc of [1, 4]) lab.tell(pc, { delay_ms: 0 });
    const unlock = sent.length;
    await page.keyboard.press("l");
    await expect.poll(() => sentSince(unlock, "command")).toHaveLength(1);
    expect(sentSince(unlock, "command")[0]).toMatchObject({ action: { kind: "unlock" } });
  });

  it("restarts after asking, counts down on the PCs that accepted and cancels there only", async () => {
    lab.tell(1, { answer: { error: "PC did not answer" } });
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Restart…" }).click();
    const dialog = page.getByRole("dialog", { name: "Restart 3 PCs?" });
    const from = sent.length;
    await dialog.getByRole("button", { name: "Restart 3 PCs" }).click();
    const countdown = page.getByRole("status").filter({ hasText: "2 PCs restart in 30 seconds" });
    await countdown.waitFor();
    await expect.poll(() => page.getByText(/^Restarts in \d+ s$/).count()).toBe(2);
    const cancel = sent.length;
    await countdown.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => sentSince(cancel, "command")).toHaveLength(1);
    const sentCancel = sentSince(cancel, "command")[0] as { targets: string[]; action: unknown };
    expect(sentCancel.action).toEqual({ kind: "cancel_power" });
    expect([...sentCancel.targets].sort()).toEqual([Labsim.id(2), Labsim.id(4)]);
    expect(sentSince(from, "command")[0]).toMatchObject({ action: { kind: "power", op: "restart" } });
    lab.tell(1, { answer: "ok" });
  });

  it("opens a website typed without its scheme and refuses a script address", async () => {
    const from = lab.received.length;
    await page.getByRole("button", { name: "Open", exact: true }).click();
    const field = page.getByRole("textbox", { name: "Website address" });
    await field.fill("example.com/page");
    await page.getByRole("dialog", { name: "Open Website" }).getByRole("button", { name: "Open" }).click();
    await expect.poll(() => lab.commands(from).map((c) => c.action)).toContainEqual({ kind: "open_url", url: "https://example.com/page" });
    const before = sent.length;
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.getByRole("textbox", { name: "Website address" }).fill("javascript:alert(1)");
    await page.getByRole("dialog", { name: "Open Website" }).getByRole("button", { name: "Open" }).click();
    await page.getByText("Type the address after https://").waitFor();
    expect(sentSince(before, "command")).toEqual([]);
    await page.keyboard.press("Escape");
  });

  it("blocks websites by their bare names after refusing bad and long lists", async () => {
    const internet = page.getByRole("button", { name: "Internet" });
    await internet.click();
    expect(await page.getByRole("menuitem", { name: "Allow All Websites" }).getAttribute("aria-disabled")).toBe("true");
    await page.getByRole("menuitem", { name: "Block Websites…" }).click();
    const dialog = page.getByRole("dialog", { name: "Block Websites" });
    const field = dialog.getByRole("textbox", { name: "Websites" });
    await field.fill("https://www.Example.org/x, bad_site");
    await dialog.getByRole("button", { name: "Block" }).click();
    await dialog.getByText("Not website names: bad_site").waitFor();
    await field.fill(Array.from({ length: 51 }, (_, k) => `site${k}.example`).join("\n"));
    await dialog.getByRole("button", { name: "Block" }).click();
    await dialog.getByText("At most 50 websites.").waitFor();
    const from = lab.received.length;
    await field.fill("https://www.Example.org/x\nvideos.example");
    await dialog.getByRole("button", { name: "Block" }).click();
    await expect
      .poll(() => lab.commands(from).map((c) => c.action))
      .toContainEqual({ kind: "block_sites", sites: ["example.org", "videos.example"] });
    await expect.poll(() => page.getByText("2 websites blocked").count()).toBe(3);
    await internet.click();
    expect(await page.getByRole("menuitem", { name: "Allow All Websites" }).getAttribute("aria-disabled")).toBeNull();
    await page.keyboard.press("Escape");
  });

  it("searches, selects a tile and clears the selection with Esc", async () => {
    const search = page.getByRole("searchbox", { name: "Search PCs or students" });
    // L typed in the search field is text, not the lock key.
    const typed = sent.length;
    await search.fill("");
    await search.press("l");
    expect(sentSince(typed, "command")).toEqual([]);
    await search.fill("dara");
    await expect.poll(() => page.locator("[data-tile]").count()).toBe(1);
    await tile(/^dara,/).click();
    await page.getByText("3 of 4 PCs online · 1 selected").waitFor();
    await page.getByRole("toolbar").getByText("1 selected", { exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByText("3 of 4 PCs online", { exact: true }).waitFor();
    await search.fill("");
  });

  it("reaches the sidebar's and the bar's controls with Tab, each with a visible focus", async () => {
    await page.getByRole("searchbox", { name: "Search PCs or students" }).focus();
    const reached = new Set<string>();
    for (let k = 0; k < 40; k++) {
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        if (!el || el === document.body) return null;
        return { name: el.getAttribute("aria-label") ?? el.textContent ?? "", visible: el.matches(":focus-visible") };
      });
      if (!focused) continue;
      expect(focused.visible, focused.name).toBe(true);
      reached.add(focused.name.trim());
    }
    for (const name of ["Room 7", "Account: Ann", "Lock", "Other ways to lock", "Message", "Open", "Internet", "More"]) {
      expect([...reached].some((r) => r === name || r.endsWith(name)), `${name} in ${[...reached].join(" | ")}`).toBe(true);
    }
  });

  it("lowers a raised hand from the PC menu of a right click", async () => {
    lab.tell(4, { hand: { note: "Help" } });
    const hands = page.getByRole("group", { name: "Filter PCs" }).getByRole("button", { name: /Hands raised/ });
    await hands.waitFor();
    await page.locator(`[data-tile="${Labsim.id(4)}"]`).click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Actions for AAA-HOST" });
    await menu.waitFor();
    await page.getByRole("toolbar").getByText("1 selected", { exact: true }).waitFor();
    const from = lab.received.length;
    await menu.getByRole("menuitem", { name: "Lower Hand" }).click();
    await expect.poll(() => lab.commands(from)).toEqual([{ pc: Labsim.id(4), action: { kind: "lower_hand" } }]);
    await expect.poll(() => hands.count()).toBe(0);
    await page.keyboard.press("Escape");
  });

  it("watches only the tiles near the view, and nothing while the page is hidden", async () => {
    const lastWatch = () => (sent.filter((m) => m.type === "watch").at(-1)?.devices ?? null) as string[] | null;
    await page.setViewportSize({ width: 900, height: 400 });
    await page.getByRole("slider", { name: "Tile size" }).focus();
    await page.keyboard.press("End");
    await page.locator("main").evaluate((main) => main.scrollTo(0, main.scrollHeight));
    await expect.poll(lastWatch).not.toContain(Labsim.id(3));
    expect(lastWatch()).toContain(Labsim.id(4));
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await expect.poll(lastWatch).toEqual([]);
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await expect.poll(() => lastWatch()?.length).toBeGreaterThan(0);
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  it("keeps the tiles when the hub stops, and shows the card once it is back", async () => {
    for (const pc of [1, 2, 4]) lab.tell(pc, { answer: "none" });
    await page.locator("main").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("l");
    await hub.stop();
    const notSent = page.getByRole("alert").filter({ hasText: "Not sent" });
    await notSent.waitFor();
    expect(await notSent.textContent()).toContain("Connection to the lab lost");
    await page.getByText(`Can't reach the lab at ${hub.url}. Retrying…`).waitFor();
    expect(await page.getByRole("button", { name: /^(Lock|Unlock)$/ }).isDisabled()).toBe(true);
    expect(await page.locator("[data-tile]").count()).toBe(4);
    await hub.start();
    await page.getByRole("heading", { name: "Log In" }).waitFor({ timeout: 30_000 });
  });
});
