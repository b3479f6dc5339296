// The live view of PCs that show no picture, against the real hub: one whose
// pictures never come, one without its student app, and one gone offline.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, newContext, openConsole } from "./support/browser.ts";
import { setUp, waitEnabled } from "./support/lab.ts";
import { Labsim } from "./support/labsim.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let lab: Labsim;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  // In the page's order: pc-1 with pictures, pc-2 and pc-3 without (pc-3's
  // student app not running), pc-4 about to go offline.
  lab = new Labsim(hub, 4, ["pc-1", "pc-2", "pc-3", "pc-4"]);
  for (const pc of [2, 3]) lab.tell(pc, { pictures: false, state: { user: `student-${pc}` } });
  lab.tell(3, { state: { student_app: false } });
  browser = await launch();
  page = await openConsole(await newContext(browser), hub.url, "&lang=en");
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }));
  await setUp(page);
  await page.getByText("4 of 4 PCs online").waitFor({ timeout: 30_000 });
  lab.tell(4, { online: false });
  await page.getByText("3 of 4 PCs online").waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
});

describe("the live view without a picture", () => {
  it("waits 5 s for a picture, then says why none came; an offline PC says so", async () => {
    await page.locator(`[data-tile="${Labsim.id(1)}"]`).dblclick();
    await page.getByRole("dialog", { name: "pc-1's screen" }).locator("canvas[data-live-picture]").waitFor();
    // A PC with someone logged in is titled by the user.
    const cases = [
      ["student-2", "No picture from this PC yet. If it stays like this, tell your lab admin."],
      ["student-3", "The student app isn't running, so the screen can't be shown."],
    ] as const;
    for (const [title, after] of cases) {
      await page.getByRole("button", { name: "Next PC" }).click();
      const view = page.getByRole("dialog", { name: `${title}'s screen` });
      await view.getByText("Waiting for the screen…").waitFor();
      const shown = Date.now();
      await view.getByText(after).waitFor({ timeout: 10_000 });
      // The wait is the view's 5 s, not sooner (the poll looks every 50 ms).
      expect(Date.now() - shown).toBeGreaterThanOrEqual(4_500);
      expect(await view.getByText("Waiting for the screen…").count()).toBe(0);
    }
    await page.getByRole("button", { name: "Next PC" }).click();
    const offline = page.getByRole("dialog", { name: "pc-4's screen" });
    await offline.getByText("This PC went offline.").waitFor();
    expect(await offline.getByRole("button", { name: "Take Control" }).isDisabled()).toBe(true);
    expect(await offline.getByRole("button", { name: "Next PC" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
  });
});
