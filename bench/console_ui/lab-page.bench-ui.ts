// The console UI under a big lab: the built UI in chromium against tutorbay
// with labsim's PCs, measured from the browser. Prints one table with
// PASS/FAIL beside each target and fails when a figure misses its target.
//
//   BENCH_PCS (1000), BENCH_SECONDS (60), BENCH_SCROLL_SECONDS (30): the lab
//   and how long it is watched and then scrolled; BENCH_SMOKE=1 is a few PCs
//   for a few seconds, as CTest runs it (its figures are printed, not judged).
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import type { CDPSession, Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launch, newContext, openConsole } from "../../apps/console/ui/e2e/support/browser.ts";
import { setUp, waitEnabled } from "../../apps/console/ui/e2e/support/lab.ts";
import { Labsim } from "../../apps/console/ui/e2e/support/labsim.ts";
import { Tutorbay } from "../../apps/console/ui/e2e/support/tutorbay.ts";
import { PAGE_POLICY } from "../../apps/console/ui/page-policy.ts";
import { traced } from "./trace.ts";

const smoke = process.env.BENCH_SMOKE === "1";
const PCS = Number(process.env.BENCH_PCS ?? (smoke ? 6 : 1000));
const WATCH_S = Number(process.env.BENCH_SECONDS ?? (smoke ? 4 : 60));
const SCROLL_S = Number(process.env.BENCH_SCROLL_SECONDS ?? (smoke ? 2 : 30));

// Counters the page keeps for the script; the app itself is not touched.
const PROBES = `(() => {
  const probe = (window.__probe = { longTasks: [], frames: [], liveUrls: 0, mostUrls: 0, snapshotAt: null, paintedAt: null });
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (o) => { probe.liveUrls++; probe.mostUrls = Math.max(probe.mostUrls, probe.liveUrls); return create(o); };
  URL.revokeObjectURL = (u) => { probe.liveUrls--; return revoke(u); };
  new PerformanceObserver((list) => { for (const e of list.getEntries()) probe.longTasks.push(e.duration); })
    .observe({ type: "longtask", buffered: true });
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        if (probe.snapshotAt === null && typeof e.data === "string" && e.data.startsWith('{"type":"snapshot"')) {
          probe.snapshotAt = performance.now();
          const wanted = JSON.parse(e.data).devices.length;
          const look = () => {
            if (document.querySelectorAll("[data-tile]").length >= wanted) {
              requestAnimationFrame(() => (probe.paintedAt = performance.now()));
            } else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        }
      });
    }
  };
  let last = null;
  const frame = (t) => { if (probe.recording && last !== null) probe.frames.push(t - last); last = t; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
})();`;

type Probe = {
  longTasks: number[];
  frames: number[];
  liveUrls: number;
  mostUrls: number;
  snapshotAt: number | null;
  paintedAt: number | null;
};

let hub: Tutorbay;
let lab: Labsim;
const rows: [string, number, string, boolean][] = [];
const record = (figure: string, value: number, target: string, pass: boolean) => rows.push([figure, value, target, pass]);

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  lab = new Labsim(hub, PCS);
});
afterAll(async () => {
  await lab?.stop();
  await hub?.dispose();
  console.log(`console UI with ${PCS} PCs (${WATCH_S} s watched, ${SCROLL_S} s scrolled)${smoke ? ", smoke" : ""}`);
  for (const [figure, value, target, pass] of rows) {
    console.log(`${figure.padEnd(44)} ${value.toFixed(1).padStart(10)}  ${target.padEnd(12)} ${pass ? "PASS" : "FAIL"}`);
  }
});

const probe = (page: Page) => page.evaluate(() => (window as unknown as { __probe: Probe }).__probe);
const taskSeconds = async (cdp: CDPSession) =>
  (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration")!.value;
const heapMb = async (cdp: CDPSession) => {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize / 2 ** 20;
};
const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? 0 : sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;
};

// The built files from a plain HTTP server on a free loopback port: the
// browser's own loading, without the tests' request routing in between.
async function serveDist(): Promise<{ origin: string; close: () => void }> {
  const dist = fileURLToPath(new URL("../../apps/console/ui/dist", import.meta.url));
  const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://x").pathname;
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    try {
      const body = readFileSync(file);
      response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream", "content-security-policy": PAGE_POLICY });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return { origin: `http://127.0.0.1:${port}`, close: () => server.close() };
}

it("paints the card within 500 ms of navigation, cold cache", async () => {
  const served = await serveDist();
  const browser = await launch();
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${served.origin}/?lang=en&hub=${encodeURIComponent(hub.url)}`);
  await page.getByRole("heading", { name: "Set Up PLOVEN Lab" }).or(page.getByRole("heading", { name: "Log In" })).waitFor();
  const paint = await page.evaluate(
    () =>
      new Promise<number>((resolve) =>
        new PerformanceObserver((list, observer) => {
          const fcp = list.getEntries().find((e) => e.name === "first-contentful-paint");
          if (fcp) {
            observer.disconnect();
            resolve(fcp.startTime);
          }
        }).observe({ type: "paint", buffered: true }),
      ),
  );
  record("card painted after navigation (ms)", paint, "≤ 500", paint <= 500);
  await browser.close();
  served.close();
  if (!smoke) expect(paint).toBeLessThanOrEqual(500);
});

it(
  "keeps the lab page smooth with every PC online",
  async () => {
    const browser = await launch();
    const context = await newContext(browser);
    await context.addInitScript({ content: PROBES });
    const page = await openConsole(context, hub.url, "&lang=en");
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }), 30_000);
    await setUp(page);
    await page
      .getByText(`${PCS} of ${PCS} PCs online`)
      .waitFor({ timeout: 120_000 })
      .catch(async (failure: unknown) => {
        // Say how far the lab got, for a run that never had every PC online.
        const line = await page.locator("main header p").first().textContent().catch(() => null);
        const tiles = await page.locator("[data-tile]").count();
        throw new Error(`the lab page says "${line}" (${tiles} tiles); labsim: ${lab.log.slice(0, 500)}`, { cause: failure });
      });
    // The snapshot of this login: the tiles it brought, painted.
    await expect.poll(async () => (await probe(page)).paintedAt, { timeout: 30_000 }).not.toBeNull();
    const first = await probe(page);
    const snapshotMs = first.paintedAt! - first.snapshotAt!;
    record("snapshot's tiles painted (ms)", snapshotMs, "≤ 1000", snapshotMs <= 1000);

    await page.evaluate(() => {
      const p = (window as unknown as { __probe: Probe & { recording: boolean } }).__probe;
      p.longTasks = [];
      p.frames = [];
      p.recording = true;
    });
    const wallStart = Date.now();
    const busyStart = await taskSeconds(cdp);
    const { heapAt10, heapAt60 } = await traced(browser, page, "lab-page", async () => {
      await page.waitForTimeout(Math.min(10, WATCH_S) * 1000);
      const heapAt10 = await heapMb(cdp);
      await page.waitForTimeout(Math.max(0, WATCH_S - 10) * 1000);
      const heapAt60 = await heapMb(cdp);
      const main = page.locator("main");
      const scrollEnd = Date.now() + SCROLL_S * 1000;
      for (let down = true; Date.now() < scrollEnd; ) {
        const done = await main.evaluate((el, step) => {
          el.scrollBy(0, step);
          return step > 0 ? el.scrollTop + el.clientHeight >= el.scrollHeight : el.scrollTop <= 0;
        }, down ? 120 : -120);
        if (done) down = !down;
        await page.waitForTimeout(16);
      }
      return { heapAt10, heapAt60 };
    });
    const busy = ((await taskSeconds(cdp)) - busyStart) / ((Date.now() - wallStart) / 1000);
    const end = await probe(page);
    const longest = Math.max(0, ...end.longTasks);
    const p95 = percentile(end.frames, 95);
    record("longest task (ms)", longest, "≤ 50", longest <= 50);
    record("main thread busy (%)", busy * 100, "≤ 25", busy <= 0.25);
    record("95th percentile frame interval (ms)", p95, "≤ 20", p95 <= 20);
    record("JS heap growth from 10 s to the end (MB)", heapAt60 - heapAt10, "≤ 10", heapAt60 - heapAt10 <= 10);
    record("most object URLs alive / PCs", end.mostUrls, `≤ ${PCS}`, end.mostUrls <= PCS);
    await browser.close();
    if (!smoke) expect(rows.every(([, , , pass]) => pass)).toBe(true);
    else expect(end.mostUrls).toBeLessThanOrEqual(PCS);
  },
  (WATCH_S + SCROLL_S + 240) * 1000,
);
