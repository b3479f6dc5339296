// A teacher's lesson against the real hub: the class, the live view and
// control, raised hands, sending files, and the admin arranging the room.
import { createHash, randomBytes } from "node:crypto";
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seriousViolations } from "./support/axe.ts";
import { launch, newContext, ORIGIN, openConsole } from "./support/browser.ts";
import { logIn, rawConsole, setUp, waitEnabled } from "./support/lab.ts";
import { Labsim } from "./support/labsim.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let lab: Labsim;
let browser: Browser;
let context: BrowserContext;
let page: Page;
// What the teacher's page sent the hub, parsed.
const sent: Record<string, unknown>[] = [];

const sentSince = (from: number, type: string) => sent.slice(from).filter((m) => m.type === type);
const received = (from: number, pc: number, type: string) =>
  lab.received.slice(from).filter((r) => r.pc === Labsim.id(pc) && r.message.type === type).map((r) => r.message);
const tile = (pc: number) => page.locator(`[data-tile="${Labsim.id(pc)}"]`);

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  lab = new Labsim(hub, 3, ["pc-a", "pc-b", "AAA-HOST"]);
  lab.tell(1, { state: { user: "dara" } });
  lab.tell(2, { state: { user: "sok" } });
  lab.tell(3, { state: { user: "vuthy" } });
  browser = await launch();
  // The admin sets the lab up and adds the teacher.
  const adminContext = await newContext(browser);
  const admin = await openConsole(adminContext, hub.url, "&lang=en");
  await waitEnabled(admin.getByRole("button", { name: "Create Admin Account" }));
  await setUp(admin);
  await admin.getByText("3 of 3 PCs online").waitFor({ timeout: 30_000 });
  await rawConsole(admin, hub.url, [
    { type: "login", request_id: "n-1", name: "Ann", pin: "2580aa" },
    { type: "add_user", request_id: "n-2", name: "Tess", pin: "4711tt", role: "teacher" },
    { type: "rename_pc", request_id: "n-3", device_id: Labsim.id(1), name: "PC 10" },
    { type: "rename_pc", request_id: "n-4", device_id: Labsim.id(2), name: "PC 9" },
  ]);
  await adminContext.close();

  context = await newContext(browser);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
  // Every chime the page plays, written down instead of heard; the most the
  // page's sockets held unsent, looked at after each send.
  await context.addInitScript(() => {
    const send = WebSocket.prototype.send;
    const probe = window as unknown as { mostUnsent: number };
    probe.mostUnsent = 0;
    WebSocket.prototype.send = function (this: WebSocket, data) {
      send.call(this, data);
      probe.mostUnsent = Math.max(probe.mostUnsent, this.bufferedAmount);
    };
    const tones: number[] = [];
    (window as unknown as { chimes: number[] }).chimes = tones;
    const Original = window.AudioContext;
    window.AudioContext = class extends Original {
      override createOscillator() {
        const oscillator = super.createOscillator();
        const set = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
        oscillator.frequency.setValueAtTime = (value: number, at: number) => {
          tones.push(value);
          return set(value, at);
        };
        return oscillator;
      }
    };
  });
  page = await openConsole(context, hub.url, "&lang=en");
  page.on("websocket", (ws) =>
    ws.on("framesent", (f) => {
      if (typeof f.payload === "string") sent.push(JSON.parse(f.payload) as Record<string, unknown>);
    }),
  );
  await page.reload();
  await waitEnabled(page.getByRole("button", { name: "Log In" }));
  await logIn(page, "Tess", "4711tt");
  await page.getByText("3 of 3 PCs online").waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
});

describe("a teacher's lesson", () => {
  it("shows no screens and opens no view before the class starts", async () => {
    const alert = page.getByRole("status").filter({ hasText: "Screens show during a class" });
    await alert.waitFor();
    expect(await alert.getByRole("button", { name: "Start Class" }).count()).toBe(1);
    expect(await page.locator("[data-tile] img").count()).toBe(0);
    await tile(2).hover();
    await tile(2).getByRole("button", { name: "View", exact: true }).click();
    // The notification says it as the class alert does.
    await expect.poll(() => page.getByRole("status").filter({ hasText: "Screens show during a class" }).count()).toBe(2);
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  it("starts a class with the trimmed name and shows it with the pictures", async () => {
    const from = sent.length;
    await page.getByRole("button", { name: "Start Class" }).first().click();
    await page.getByLabel("Class", { exact: true }).fill("  Grade 9A  ");
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await expect.poll(() => sentSince(from, "start_class")).toMatchObject([{ name: "Grade 9A" }]);
    await expect.poll(() => page.title()).toBe("Grade 9A – PLOVEN Lab");
    await page.getByText(/^Room 7 · Tess started it at \d\d:\d\d · 0 min · 3 of 3 PCs online$/).waitFor();
    await expect.poll(() => page.locator("[data-tile] img").count()).toBe(3);
  });

  it("views one PC live, follows the page's order and closes with Esc", async () => {
    const from = lab.received.length;
    const sentFrom = sent.length;
    await tile(2).dblclick();
    const view = page.getByRole("dialog", { name: "PC 9's screen" });
    await view.waitFor();
    await expect.poll(() => received(from, 2, "watch").some((w) => w.live === true)).toBe(true);
    await view.locator("canvas[data-live-picture]").waitFor();
    await view.getByText("Live", { exact: true }).waitFor();
    // PC 9 comes first, then PC 10, then vuthy's unnamed PC.
    expect(await view.getByRole("button", { name: "Previous PC" }).isDisabled()).toBe(true);
    await page.keyboard.press("ArrowRight");
    await page.getByRole("dialog", { name: "PC 10's screen" }).waitFor();
    await page.getByRole("button", { name: "Next PC" }).click();
    await page.getByRole("dialog", { name: "vuthy's screen" }).waitFor();
    expect(await page.getByRole("button", { name: "Next PC" }).isDisabled()).toBe(true);
    expect(await seriousViolations(page)).toEqual([]);
    // A hidden page stops every picture; shown again, the same view comes back.
    const hide = (state: "hidden" | "visible") =>
      page.evaluate((value) => {
        Object.defineProperty(document, "visibilityState", { value, configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
    const hiddenFrom = sent.length;
    await hide("hidden");
    await expect.poll(() => sentSince(hiddenFrom, "live_view").map((m) => m.device)).toEqual([null]);
    expect(sentSince(hiddenFrom, "watch").at(-1)).toMatchObject({ devices: [] });
    await hide("visible");
    await expect.poll(() => sentSince(hiddenFrom, "live_view").map((m) => m.device)).toEqual([null, Labsim.id(3)]);
    expect((sentSince(hiddenFrom, "watch").at(-1)!.devices as string[]).length).toBe(3);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    expect(sentSince(sentFrom, "live_view").map((m) => m.device)).toEqual([
      Labsim.id(2),
      Labsim.id(1),
      Labsim.id(3),
      null,
      Labsim.id(3),
      null,
    ]);
  });

  it("takes control, types on the PC, keeps Esc for it and lets go", async () => {
    await tile(2).dblclick();
    const view = page.getByRole("dialog", { name: "PC 9's screen" });
    await view.locator("canvas[data-live-picture]").waitFor();
    const from = lab.received.length;
    const sentFrom = sent.length;
    await view.getByRole("button", { name: "Take Control" }).click();
    await view.getByText("In Control").waitFor();
    expect(sentSince(sentFrom, "control")).toMatchObject([{ device: Labsim.id(2) }]);
    await expect.poll(() => received(from, 2, "watch").some((w) => w.control === true)).toBe(true);
    await page.keyboard.press("a");
    await page.keyboard.press("Escape");
    // The picture must have drawn before a click on it can be placed.
    const picture = view.locator("canvas[data-live-picture]");
    await expect.poll(() => picture.evaluate((canvas: HTMLCanvasElement) => canvas.width > 0)).toBe(true);
    const box = (await picture.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const events = () => received(from, 2, "input").flatMap((m) => m.events as Record<string, unknown>[]);
    await expect.poll(() => events().filter((e) => e.kind === "key")).toEqual([
      { kind: "key", code: "KeyA", down: true },
      { kind: "key", code: "KeyA", down: false },
      { kind: "key", code: "Escape", down: true },
      { kind: "key", code: "Escape", down: false },
    ]);
    await expect.poll(() => events().filter((e) => e.kind === "button").length).toBe(2);
    const down = events().findIndex((e) => e.kind === "button" && e.down === true);
    expect(events()[down - 1]).toMatchObject({ kind: "move" });
    const centre = events()[down - 1] as { x: number; y: number };
    expect(Math.abs(centre.x - 5000)).toBeLessThanOrEqual(1);
    expect(Math.abs(centre.y - 5000)).toBeLessThanOrEqual(1);
    // The PC's square picture leaves black bands at both sides of the view; a click on the left one is x 0.
    const [width, height] = await picture.evaluate((canvas: HTMLCanvasElement) => [canvas.width, canvas.height]);
    const band = (box.width - Math.min(box.width, (box.height * width!) / height!)) / 2;
    expect(band).toBeGreaterThan(20);
    await page.mouse.click(box.x + band / 2, box.y + box.height / 2);
    await expect.poll(() => events().filter((e) => e.kind === "button").length).toBe(4);
    const bandDown = events().findIndex((e, i) => i > down && e.kind === "button" && e.down === true);
    expect(events()[bandDown - 1]).toMatchObject({ kind: "move", x: 0 });
    // Two 50-pixel moves make one notch down; a 30-notch flick arrives whole, within the PC's limit per event.
    await page.mouse.wheel(0, 50);
    await page.mouse.wheel(0, 50);
    await expect.poll(() => events().filter((e) => e.kind === "wheel")).toEqual([{ kind: "wheel", dx: 0, dy: -120 }]);
    await page.mouse.wheel(0, 3000);
    await expect
      .poll(() => events().filter((e) => e.kind === "wheel").reduce((sum, e) => sum + (e.dy as number), 0))
      .toBe(-3720);
    expect(events().every((e) => e.kind !== "wheel" || Math.abs(e.dy as number) <= 2400)).toBe(true);
    expect(received(from, 2, "input").every((m) => (m.events as unknown[]).length <= 64)).toBe(true);
    expect(await view.isVisible()).toBe(true);
    await view.getByRole("button", { name: "Stop Control" }).click();
    await view.getByText("Live", { exact: true }).waitFor();
    expect(sentSince(sentFrom, "control").at(-1)).toMatchObject({ device: null });
    await view.getByRole("button", { name: "Done" }).click();
  });

  it("queues a raised hand with one chime, and Done lowers it", async () => {
    const from = lab.received.length;
    lab.tell(2, { hand: { note: "help" } });
    const queue = page.getByRole("button", { name: "Help queue, 1" });
    await queue.waitFor();
    await expect.poll(() => page.evaluate(() => (window as unknown as { chimes: number[] }).chimes)).toEqual([659.25, 880]);
    await tile(2).getByText("Hand · now").waitFor();
    await queue.click();
    const popover = page.getByRole("dialog", { name: "Help queue" });
    await popover.getByText("Just now").waitFor();
    await popover.getByText("PC 9 · “help”").waitFor();
    await popover.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => lab.commands(from).map((c) => [c.pc, c.action.kind])).toEqual([[Labsim.id(2), "lower_hand"]]);
    // The row went with its Done button: Esc goes to the popover itself.
    await popover.getByText("No hands raised.").waitFor();
    await popover.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  });

  it("sends two files, one empty, to two PCs, one answering waiting", async () => {
    lab.tell(3, { files: "waiting" });
    await tile(1).locator("button[aria-pressed]").click();
    await tile(3).locator("button[aria-pressed]").click();
    await page.getByRole("button", { name: "Send Files" }).click();
    const dialog = page.getByRole("dialog", { name: "Send Files" });
    const content = "x".repeat(3000);
    const chooser = page.waitForEvent("filechooser");
    await dialog.getByRole("button", { name: "Choose Files…" }).click();
    await (await chooser).setFiles([
      { name: "empty.txt", mimeType: "text/plain", buffer: Buffer.alloc(0) },
      { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from(content) },
    ]);
    await dialog.getByText("0 KB").waitFor();
    await dialog.getByText("2 files · 3 KB").waitFor();
    expect(await seriousViolations(page)).toEqual([]);
    const from = lab.received.length;
    await dialog.getByRole("button", { name: "Send", exact: true }).click();
    await page.getByRole("status").filter({ hasText: "Files sent to 2 PCs" }).waitFor({ timeout: 20_000 });
    await page.getByText("1 PC get them at the next login").waitFor();
    const fetched = lab.received
      .slice(from)
      .filter((r) => r.message.type === "fetched")
      .map((r) => [r.pc, (r.message.fetched as { sha256: string }).sha256]);
    const digest = createHash("sha256").update(content).digest("hex");
    expect(fetched.sort()).toEqual([
      [Labsim.id(1), digest],
      [Labsim.id(3), digest],
    ]);
    await page.keyboard.press("Escape");
  });

  it("ends the class with its summary, copied to the clipboard, and keeps it among the past classes", async () => {
    const from = sent.length;
    await page.getByRole("button", { name: "End Class" }).click();
    const summary = page.getByRole("dialog", { name: "Grade 9A" });
    await summary.waitFor();
    expect(sentSince(from, "end_class")).toHaveLength(1);
    await summary.getByText(/^Class Summary · .+ · \d\d:\d\d–\d\d:\d\d · \d+ min$/).waitFor();
    const rows = await summary.locator("dl > div").allTextContents();
    expect(rows).toEqual(["Students3", "Hands raised1", "Locks0", "Messages0", "Websites opened0", "Files sent1"]);
    expect(await seriousViolations(page)).toEqual([]);
    await summary.getByRole("button", { name: "Copy Summary" }).click();
    await page.getByText("Summary copied").waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied.split("\n")[0]).toBe("Grade 9A");
    expect(copied).toContain("Hands raised: 1\n");
    expect(copied.endsWith("Students: dara, sok, vuthy")).toBe(true);
    await summary.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    await page.getByRole("button", { name: "Start Class" }).first().click();
    const start = page.getByRole("dialog", { name: "Start a Class" });
    await start.getByRole("region", { name: "Recent" }).getByRole("button", { name: "Grade 9A" }).waitFor();
    await start.getByRole("region", { name: "Past classes" }).getByText(/ · 3 students$/).waitFor();
    await start.getByRole("button", { name: "Cancel" }).click();
  });

  it("uploads a 150 MB file with at most 4.5 MB unsent, and the dialog stays open meanwhile", async () => {
    const folder = mkdtempSync(join(tmpdir(), "console-ui-e2e-upload-"));
    const file = join(folder, "film.bin");
    const piece = randomBytes(1_000_000);
    const fd = openSync(file, "w");
    for (let k = 0; k < 150; k++) writeSync(fd, piece);
    closeSync(fd);
    try {
      const clear = page.getByRole("button", { name: "Clear selection" });
      if ((await clear.count()) > 0) await clear.first().click();
      await tile(1).locator("button[aria-pressed]").click();
      await page.getByRole("button", { name: "Send Files" }).click();
      const dialog = page.getByRole("dialog", { name: "Send Files" });
      const chooser = page.waitForEvent("filechooser");
      await dialog.getByRole("button", { name: "Choose Files…" }).click();
      await (await chooser).setFiles(file);
      await dialog.getByText(/^1 file · \d+\.\d MB$/).waitFor();
      await page.evaluate(() => ((window as unknown as { mostUnsent: number }).mostUnsent = 0));
      await dialog.getByRole("button", { name: "Send", exact: true }).click();
      await dialog.getByText("Uploading…").waitFor();
      await page.keyboard.press("Escape");
      expect(await dialog.isVisible()).toBe(true);
      expect(await dialog.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
      await page.getByRole("status").filter({ hasText: /^Files sent to / }).waitFor({ timeout: 120_000 });
      const most = await page.evaluate(() => (window as unknown as { mostUnsent: number }).mostUnsent);
      expect(most).toBeGreaterThan(0);
      expect(most).toBeLessThanOrEqual(4.5 * 2 ** 20);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }, 180_000);
});
