// A teacher's lesson as the browser and the PCs see it: remote control, the
// live view and sending files, the built UI in chromium against tutorbay and
// labsim's PCs. Prints one table with PASS/FAIL beside each target and fails
// when a figure misses its target.
//
//   BENCH_CONTROL_SECONDS (10), BENCH_LIVE_SECONDS (60), BENCH_UPLOAD_MB (200);
//   SHARE_UPLOAD names lab_bench_share_upload for the upload's reference
//   time (default: this build's). BENCH_SMOKE=1 is a short run of each, as
//   CTest runs it (its figures are printed, not judged).
import { execFileSync, spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, CDPSession, Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launch, newContext, openConsole } from "../../apps/console/ui/e2e/support/browser.ts";
import { rawConsole, setUp, waitEnabled } from "../../apps/console/ui/e2e/support/lab.ts";
import { Labsim } from "../../apps/console/ui/e2e/support/labsim.ts";
import { Tutorbay } from "../../apps/console/ui/e2e/support/tutorbay.ts";
import { Figures, heapMb, median, peakHeapWhile, smoke } from "./support.ts";
import { traced } from "./trace.ts";

const CONTROL_S = Number(process.env.BENCH_CONTROL_SECONDS ?? (smoke ? 2 : 10));
const LIVE_S = Number(process.env.BENCH_LIVE_SECONDS ?? (smoke ? 3 : 60));
const UPLOAD_MB = Number(process.env.BENCH_UPLOAD_MB ?? (smoke ? 4 : 200));
const SHARE_UPLOAD =
  process.env.SHARE_UPLOAD ?? fileURLToPath(new URL("../../build/ci/bench/lab_bench_share_upload", import.meta.url));
const KEY_PRESSES = smoke ? 5 : 20;

// Counters the page keeps for the script; the app itself is not touched.
const PROBES = `(() => {
  const probe = (window.__probe = { longTasks: [], since: 0, liveUrls: 0, mostUrls: 0, pictures: 0, keys: [] });
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (o) => { probe.liveUrls++; probe.mostUrls = Math.max(probe.mostUrls, probe.liveUrls); return create(o); };
  URL.revokeObjectURL = (u) => { probe.liveUrls--; return revoke(u); };
  // Only tasks that started since the last reset: an entry can arrive after it.
  new PerformanceObserver((list) => { for (const e of list.getEntries()) if (e.startTime >= probe.since) probe.longTasks.push(e.duration); })
    .observe({ type: "longtask", buffered: true });
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => { if (typeof e.data !== "string") probe.pictures++; });
    }
  };
  addEventListener("keydown", (e) => probe.keys.push(performance.timeOrigin + e.timeStamp), true);
})();`;

type Probe = { longTasks: number[]; since: number; liveUrls: number; mostUrls: number; pictures: number; keys: number[] };

const figures = new Figures(
  `console UI lesson: control ${CONTROL_S} s, live view ${LIVE_S} s, upload of ${UPLOAD_MB} MB to 2 PCs`,
);
let hub: Tutorbay;
let lab: Labsim;
let browser: Browser;
let page: Page;
let cdp: CDPSession;
const folder = mkdtempSync(join(tmpdir(), "console-ui-bench-"));

const probe = () => page.evaluate(() => (window as unknown as { __probe: Probe }).__probe);
const resetProbe = () =>
  page.evaluate(() => {
    const p = (window as unknown as { __probe: Probe }).__probe;
    p.longTasks = [];
    p.since = performance.now();
    p.mostUrls = p.liveUrls;
    p.pictures = 0;
    p.keys = [];
  });
const view = () => page.getByRole("dialog", { name: "PC 1's screen" });
const inputs = (from: number) =>
  lab.received.slice(from).filter((r) => r.pc === Labsim.id(1) && r.message.type === "input");

/** A 1280 × 720 JPEG that looks like a desktop (flat areas, text, a photo-like patch), from the browser's encoder. */
async function desktopJpeg(): Promise<Buffer> {
  const maker = await browser.newPage();
  const data = await maker.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = 1280;
    canvas.height = 720;
    const g = canvas.getContext("2d")!;
    g.fillStyle = "#e8eef5";
    g.fillRect(0, 0, 1280, 720);
    g.fillStyle = "#1f4e8c";
    g.fillRect(0, 680, 1280, 40);
    g.fillStyle = "#ffffff";
    g.fillRect(120, 80, 760, 520);
    g.fillStyle = "#222";
    g.font = "16px sans-serif";
    for (let line = 0; line < 24; line++) g.fillText(`Line ${line + 1}: the quick brown fox jumps over the lazy dog`, 140, 110 + line * 20);
    const patch = g.createImageData(300, 220);
    for (let k = 0; k < patch.data.length; k++) patch.data[k] = (k % 4 === 3 ? 255 : (k * 7919) % 251);
    g.putImageData(patch, 920, 120);
    return canvas.toDataURL("image/jpeg", 0.75).split(",")[1]!;
  });
  await maker.close();
  return Buffer.from(data, "base64");
}

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  browser = await launch();
  const picture = join(folder, "desktop.jpg");
  writeFileSync(picture, await desktopJpeg());
  lab = new Labsim(hub, 2, ["pc-1", "pc-2"], { livePicture: picture });
  const context = await newContext(browser);
  await context.addInitScript({ content: PROBES });
  page = await openConsole(context, hub.url, "&lang=en");
  cdp = await context.newCDPSession(page);
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }), 30_000);
  await setUp(page);
  await page.getByText("2 of 2 PCs online").waitFor({ timeout: 60_000 });
  // PC 1 by name, so the view's title is known.
  await rawConsole(page, hub.url, [
    { type: "login", request_id: "b-1", name: "Ann", pin: "2580aa" },
    { type: "rename_pc", request_id: "b-2", device_id: Labsim.id(1), name: "PC 1" },
  ]);
  await page.locator(`[data-tile="${Labsim.id(1)}"]`).getByText("PC 1").waitFor();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
  rmSync(folder, { recursive: true, force: true });
  figures.print();
});

it(
  "controls a PC: input messages while the pointer moves, and a key's way to the PC",
  async () => {
    await page.locator(`[data-tile="${Labsim.id(1)}"]`).dblclick();
    const picture = view().locator("canvas[data-live-picture]");
    await picture.waitFor();
    await view().getByRole("button", { name: "Take Control" }).click();
    await view().getByText("In Control").waitFor();
    await expect.poll(() => picture.evaluate((canvas: HTMLCanvasElement) => canvas.width > 0)).toBe(true);

    // The pointer circles over the picture without a pause: a move every
    // 4 ms from inside the page (faster than a mouse reports), as the
    // debugging channel's round trips would be too slow to keep up.
    const from = lab.received.length;
    const start = Date.now();
    await picture.evaluate(
      (img: HTMLCanvasElement, ms) =>
        new Promise<void>((resolve) => {
          const r = img.getBoundingClientRect();
          const end = performance.now() + ms;
          let step = 0;
          const timer = setInterval(() => {
            const angle = step++ / 20;
            const at = { clientX: r.left + r.width * (0.5 + 0.3 * Math.cos(angle)), clientY: r.top + r.height * (0.5 + 0.3 * Math.sin(angle)) };
            img.dispatchEvent(new PointerEvent("pointermove", { ...at, bubbles: true, pointerId: 1, pointerType: "mouse" }));
            if (performance.now() >= end) {
              clearInterval(timer);
              resolve();
            }
          }, 4);
        }),
      CONTROL_S * 1000,
    );
    const seconds = (Date.now() - start) / 1000;
    // What the last batch held arrives within its 30 ms.
    await new Promise((r) => setTimeout(r, 300));
    const messages = inputs(from);
    const moves = messages.map((m) => (m.message.events as { kind: string }[]).filter((e) => e.kind === "move").length);
    const rate = messages.length / seconds;
    figures.record("input messages a second, pointer moving", rate, "≤ 34", rate <= 34);
    figures.record("most moves in one input message", Math.max(0, ...moves), "≤ 1", Math.max(0, ...moves) <= 1);

    // Each key press from the browser's key event to the PC's line.
    const latencies: number[] = [];
    await traced(browser, page, "key-presses", async () => {
      for (let k = 0; k < KEY_PRESSES; k++) {
        await resetProbe();
        const keyFrom = lab.received.length;
        await page.keyboard.press("KeyA");
        await expect
          .poll(() => inputs(keyFrom).some((m) => (m.message.events as { kind: string; down?: boolean }[]).some((e) => e.kind === "key" && e.down)))
          .toBe(true);
        const pressed = (await probe()).keys[0]!;
        const arrived = inputs(keyFrom).find((m) => (m.message.events as { kind: string }[]).some((e) => e.kind === "key"))!;
        latencies.push(arrived.at - pressed);
        await new Promise((r) => setTimeout(r, 50));
      }
    });
    figures.record("key press to the PC's log, median (ms)", median(latencies), "", true);
    figures.record("key press to the PC's log, slowest (ms)", Math.max(...latencies), "≤ 50", Math.max(...latencies) <= 50);
    await view().getByRole("button", { name: "Stop Control" }).click();
    await view().getByText("Live", { exact: true }).waitFor();
  },
  (CONTROL_S + 120) * 1000,
);

it(
  "shows the live view at ten 1280-px pictures a second without long tasks, growth or extra URLs",
  async () => {
    await view().waitFor();
    await new Promise((r) => setTimeout(r, 1000));
    // The forced collections of the heap figures stay outside the window the probe watches.
    const heapStart = await heapMb(cdp);
    await resetProbe();
    const start = Date.now();
    const end = await traced(browser, page, "live-view", async () => {
      await new Promise((r) => setTimeout(r, LIVE_S * 1000));
      return probe();
    });
    const seconds = (Date.now() - start) / 1000;
    const heapEnd = await heapMb(cdp);
    const longest = Math.max(0, ...end.longTasks);
    figures.record("pictures a second (all PCs' frames)", end.pictures / seconds, "", true);
    figures.record("live view: longest task (ms)", longest, "≤ 50", longest <= 50);
    // One PC's live picture and the other's thumbnail: one URL per PC.
    figures.record("live view: most object URLs alive (2 PCs)", end.mostUrls, "≤ 2", end.mostUrls <= 2);
    figures.record("live view: JS heap change (MB)", heapEnd - heapStart, "within ±10", Math.abs(heapEnd - heapStart) <= 10);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
  },
  (LIVE_S + 120) * 1000,
);

it(
  "sends a large file to two PCs without holding it in the heap",
  async () => {
    const file = join(folder, "lesson.bin");
    const bytes = UPLOAD_MB * 1_000_000;
    const chunk = randomBytes(1_000_000);
    const fd = openSync(file, "w");
    for (let written = 0; written < bytes; written += chunk.length) writeSync(fd, chunk, 0, Math.min(chunk.length, bytes - written));
    closeSync(fd);

    for (const pc of [1, 2]) await page.locator(`[data-tile="${Labsim.id(pc)}"] button[aria-pressed]`).click();
    await page.getByRole("button", { name: "Send Files" }).click();
    const dialog = page.getByRole("dialog", { name: "Send Files" });
    const chooser = page.waitForEvent("filechooser");
    await dialog.getByRole("button", { name: "Choose Files…" }).click();
    await (await chooser).setFiles(file);
    await dialog.getByText(/^1 file · /).waitFor();
    const heapStart = await heapMb(cdp);
    const from = lab.received.length;
    const offered = async () => {
      for (;;) {
        const got = new Set(lab.received.slice(from).filter((r) => r.message.type === "files").map((r) => r.pc));
        if (got.size === 2) return Date.now();
        await new Promise((r) => setTimeout(r, 20));
      }
    };
    const start = Date.now();
    await dialog.getByRole("button", { name: "Send", exact: true }).click();
    const { peak, result: doneAt } = await peakHeapWhile(cdp, offered());
    const seconds = (doneAt - start) / 1000;
    figures.record("upload: JS heap growth at its peak (MB)", peak - heapStart, "< 20", peak - heapStart < 20);
    figures.record("upload: seconds until both PCs are offered the files", seconds, "", true);
    // The PCs' answers first: the reference run below blocks this process.
    await page.getByRole("status").filter({ hasText: "Files sent to 2 PCs" }).waitFor({ timeout: 600_000 });
    if (existsSync(SHARE_UPLOAD)) {
      // The same bytes through the upload benchmark's client (it counts MiB).
      const mib = Math.max(1, Math.round(bytes / 2 ** 20));
      const run = spawnSync(SHARE_UPLOAD, ["--megabytes", String(mib), "--pcs", "2", "--tutorbay", process.env.TUTORBAY ?? ""], {
        encoding: "utf8",
        env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
      });
      const rate = /upload of \d+ MiB: ([\d.]+) MB\/s/.exec(run.stdout ?? "");
      if (rate) {
        const reference = (mib * 2 ** 20) / (Number(rate[1]) * 1e6);
        const ratio = seconds / reference;
        figures.record("upload: time / the upload benchmark client's time", ratio, "≤ 1.5", ratio <= 1.5);
      } else {
        figures.skip("upload: time / the upload benchmark client's time", "its run printed no rate");
      }
    } else {
      figures.skip("upload: time / the upload benchmark client's time", "lab_bench_share_upload not built");
    }
    rmSync(file, { force: true });
  },
  900_000,
);

it("keeps the bundle within its budget", () => {
  const size = fileURLToPath(new URL("../../apps/console/ui/scripts/size.mjs", import.meta.url));
  let out = "";
  let ok = true;
  try {
    out = execFileSync(process.execPath, [size], { encoding: "utf8" });
  } catch (failure) {
    ok = false;
    out = String((failure as { stdout?: string }).stdout ?? failure);
  }
  for (const line of out.trim().split("\n")) {
    const m = /^(PASS|FAIL) (.+): ([\d.]+) KiB gzip \(budget (\d+) KiB\)$/.exec(line);
    if (m) figures.record(`bundle: ${m[2]} (KiB gzip)`, Number(m[3]), `≤ ${m[4]}`, m[1] === "PASS");
  }
  if (!smoke) {
    expect(ok).toBe(true);
    expect(figures.failing()).toEqual([]);
  }
});
