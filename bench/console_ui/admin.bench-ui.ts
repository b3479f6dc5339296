// The admin's pages under a long audit trail, and the guide's screenshots:
// the built UI in chromium against tutorbay, whose hub.db gets its audit
// rows written straight into it. Prints one table with PASS/FAIL beside each
// target and fails when a figure misses its target.
//
//   BENCH_AUDIT_ROWS (100,000), of which BENCH_EXPORT_ROWS (10,000) are
//   unlocks, the rest locks; BENCH_SMOKE=1 is a small trail, as CTest runs it
//   (its figures are printed, not judged).
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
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

const ROWS = Number(process.env.BENCH_AUDIT_ROWS ?? (smoke ? 3_000 : 100_000));
const EXPORT_ROWS = Number(process.env.BENCH_EXPORT_ROWS ?? (smoke ? 1_000 : 10_000));
const SHOTS = fileURLToPath(new URL("../../apps/console/ui/public/shots", import.meta.url));
const KB = 1000;

const figures = new Figures(`console UI admin pages: ${ROWS} audit rows, ${EXPORT_ROWS} exported`);
let hub: Tutorbay;
let lab: Labsim;
let browser: Browser;
let page: Page;
let cdp: CDPSession;

/** Writes `count` copies of the newest row of `action` with later times; fake hashes, the pages never check them. */
function copyRows(action: string, count: number): void {
  const sql =
    ".timeout 10000\n" +
    `WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ${count}) ` +
    "INSERT INTO audit (at, actor, action, targets, sent, ok, detail, prev_hash, hash) " +
    "SELECT a.at + k, a.actor, a.action, a.targets, a.sent, a.ok, a.detail, 'bench', 'bench' FROM n, " +
    `(SELECT * FROM audit WHERE action = '${action}' ORDER BY id DESC LIMIT 1) a;\n`;
  execFileSync("sqlite3", [join(hub.dataFolder, "hub.db")], { input: sql });
}

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  lab = new Labsim(hub, 3);
  browser = await launch();
  const context = await newContext(browser);
  page = await openConsole(context, hub.url, "&lang=en");
  cdp = await context.newCDPSession(page);
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }), 30_000);
  await setUp(page);
  await page.getByText("3 of 3 PCs online").waitFor({ timeout: 60_000 });
  // One real lock and one real unlock, each copied into a long trail.
  const lock = { kind: "lock", message: null, blank: false };
  await rawConsole(page, hub.url, [
    { type: "login", request_id: "b-0", name: "Ann", pin: "2580aa" },
    { type: "command", request_id: "b-1", targets: [], action: lock },
    { type: "command", request_id: "b-2", targets: [], action: { kind: "unlock" } },
  ]);
  copyRows("lock", ROWS - EXPORT_ROWS - 1);
  copyRows("unlock", EXPORT_ROWS - 1);
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
  figures.print();
});

it("changes the audit page within 300 ms", async () => {
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Audit log" }).click();
  const format = (n: number) => n.toLocaleString("en-US");
  const range = page.getByText(/^1–50 of [\d,]+$/);
  await range.waitFor({ timeout: 30_000 });
  const total = Number((await range.textContent())!.split(" of ")[1]!.replaceAll(",", ""));
  expect(total).toBeGreaterThanOrEqual(ROWS);
  const times: number[] = [];
  await traced(browser, page, "audit-pages", async () => {
    // Each step to a page the pager shows beside the current one.
    for (const target of [2, 3, 4, 5, 4, 3]) {
      // From the press to the frame that shows the page's range line.
      const ms = await page.evaluate(
        async ({ target, line }) => {
          const pages = document.querySelector('nav[aria-label="Pages"]')!;
          const button = [...pages.querySelectorAll("button")].find(
            (b) => b.getAttribute("aria-label") === `Page ${target}` || b.textContent === String(target),
          )!;
          const start = performance.now();
          button.click();
          return new Promise<number>((resolve) => {
            const look = () => {
              if (document.body.innerText.includes(line)) requestAnimationFrame(() => resolve(performance.now() - start));
              else requestAnimationFrame(look);
            };
            look();
          });
        },
        { target, line: `${format((target - 1) * 50 + 1)}–${format(target * 50)} of ${format(total)}` },
      );
      times.push(ms);
      expect(await page.getByRole("table").getByRole("row").count()).toBe(51);
    }
  });
  figures.record("audit page change shown, median (ms)", median(times), "", true);
  figures.record("audit page change shown, slowest (ms)", Math.max(...times), "≤ 300", Math.max(...times) <= 300);
});

it("exports the matching entries quickly without holding them in the heap", async () => {
  await page.getByLabel("Action").selectOption({ label: "Unlock" });
  await page.getByText(`1–50 of ${EXPORT_ROWS.toLocaleString("en-US")}`).waitFor({ timeout: 30_000 });
  const heapStart = await heapMb(cdp);
  const start = Date.now();
  const downloading = page.waitForEvent("download", { timeout: 120_000 });
  await page.getByRole("button", { name: "Export CSV" }).click();
  const { peak, result: download } = await peakHeapWhile(cdp, downloading, 250);
  const seconds = (Date.now() - start) / 1000;
  const lines = readFileSync((await download.path())!, "utf8").trimEnd().split("\n").length - 1;
  expect(lines).toBe(EXPORT_ROWS);
  figures.record(`export of ${EXPORT_ROWS} entries (s)`, seconds, "< 5", seconds < 5);
  figures.record("export: JS heap growth at its peak (MB)", peak - heapStart, "< 30", peak - heapStart < 30);
});

it("keeps the guide's screenshots small and the bundle within its budget", () => {
  let all = 0;
  let count = 0;
  let largest = 0;
  for (const language of readdirSync(SHOTS)) {
    for (const file of readdirSync(join(SHOTS, language))) {
      const size = statSync(join(SHOTS, language, file)).size;
      all += size;
      count += 1;
      largest = Math.max(largest, size);
    }
  }
  figures.record(`largest of the ${count} screenshots (KB)`, largest / KB, "≤ 150", largest <= 150 * KB);
  figures.record(`all ${count} screenshots (KB)`, all / KB, "≤ 1500", all <= 1500 * KB);
  const size = fileURLToPath(new URL("../../apps/console/ui/scripts/size.mjs", import.meta.url));
  let out = "";
  try {
    out = execFileSync(process.execPath, [size], { encoding: "utf8" });
  } catch (failure) {
    out = String((failure as { stdout?: string }).stdout ?? failure);
  }
  for (const line of out.trim().split("\n")) {
    const m = /^(PASS|FAIL) (.+): ([\d.]+) KiB gzip \(budget (\d+) KiB\)$/.exec(line);
    if (m) figures.record(`bundle: ${m[2]} (KiB gzip)`, Number(m[3]), `≤ ${m[4]}`, m[1] === "PASS");
  }
  expect(count).toBe(14);
  if (!smoke) expect(figures.failing()).toEqual([]);
});
