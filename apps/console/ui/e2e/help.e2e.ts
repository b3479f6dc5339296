import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seriousViolations } from "./support/axe.ts";
import { launch, newContext, openConsole, ORIGIN } from "./support/browser.ts";
import { logIn, setUp, waitEnabled } from "./support/lab.ts";
import { Labsim } from "./support/labsim.ts";
import { Tutorbay } from "./support/tutorbay.ts";

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";

let hub: Tutorbay;
let lab: Labsim | null = null;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const nav = () => page.getByRole("navigation", { name: "Main" });
const main = () => page.locator("main");

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  browser = await launch();
  context = await newContext(browser);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
  page = await openConsole(context, hub.url, "&lang=en");
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }));
  await setUp(page);
  await page.getByText("No PCs yet").waitFor();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
});

describe("the help page", () => {
  it("opens the set-up guide at its top from the empty lab's Setup Guide, without the tour card", async () => {
    await page.getByRole("button", { name: "Setup Guide" }).click();
    await page.getByRole("heading", { name: "Set up your lab", level: 1 }).waitFor();
    expect(await page.getByRole("tab", { name: "Set up your lab" }).getAttribute("aria-selected")).toBe("true");
    expect(await page.getByRole("tablist", { name: "Guide" }).getByRole("tab").allTextContents()).toEqual(["Set up your lab", "Teaching"]);
    expect(await page.getByText("New to PLOVEN Lab?").count()).toBe(0);
    const steps = await page.locator("ol > li[id] > h2").allTextContents();
    expect(steps).toEqual([
      "1Install PLOVEN Lab on your computer",
      "2Create your lab",
      "3Add the students' computers",
      "4Put the computers where they stand",
      "5Add the other teachers",
      "6Check that it works",
    ]);
    expect(await main().evaluate((m) => m.scrollTop)).toBe(0);
    expect(await seriousViolations(page)).toEqual([]);
  });

  it("copies a command and says Copied for a second and a half", async () => {
    const step = page.locator("#add-pcs");
    await step.getByRole("tab", { name: "PLOVEN OS / Linux" }).click();
    const block = step.getByText("sudo systemctl enable --now seatwarden");
    const copy = step.getByRole("button", { name: "Copy" }).last();
    await copy.click();
    const copied = step.getByRole("button", { name: "Copied" });
    await copied.waitFor();
    const started = Date.now();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(await block.textContent());
    await copied.waitFor({ state: "detached", timeout: 3_000 });
    expect(Date.now() - started).toBeGreaterThan(1_000);
  });

  it("keeps the chosen tab across pages, and shows the Khmer draft notice with the English shot where Khmer has none", async () => {
    await page.getByRole("tab", { name: "Teaching" }).click();
    await page.getByRole("heading", { name: "Teaching with PLOVEN Lab" }).waitFor();
    await nav().getByRole("button", { name: "Settings" }).click();
    await nav().getByRole("button", { name: "Help", exact: true }).click();
    expect(await page.getByRole("tab", { name: "Teaching" }).getAttribute("aria-selected")).toBe("true");

    await page.route("**/shots/km/help-queue.webp", (route) => route.fulfill({ status: 404 }));
    await page.getByRole("button", { name: "Account: Ann" }).click();
    await page.getByRole("menuitem", { name: "ខ្មែរ" }).click();
    await page.getByText("អត្ថបទខ្មែរនេះជាសេចក្ដីព្រាង។", { exact: false }).first().waitFor();
    const shot = page.getByRole("img", { name: "ដៃដែលលើក ចាស់បំផុតមុន។" });
    await expect.poll(() => shot.getAttribute("src")).toBe("./shots/en/help-queue.webp");
    await page.getByRole("button", { name: "គណនី៖ Ann" }).click();
    await page.getByRole("menuitem", { name: "English" }).click();
  });

  it("lands on the Add PCs step from pairing's Step by step once the pictures above it have decoded", async () => {
    // The pictures above the step arrive late: the page must wait for them before it scrolls.
    await page.route("**/shots/en/setup.webp", async (route) => {
      await new Promise((r) => setTimeout(r, 600));
      await route.continue();
    });
    await nav().getByRole("button", { name: "Add PCs" }).click();
    const d = page.getByRole("dialog", { name: "Add PCs" });
    await d.getByRole("button", { name: "Open for 10 Minutes" }).click();
    await d.getByRole("button", { name: "Step by step" }).click();
    await page.getByRole("heading", { name: "Add the students' computers" }).waitFor();
    await expect
      .poll(async () => {
        const [step, top] = await Promise.all([
          page.locator("#add-pcs").evaluate((el) => el.getBoundingClientRect().top),
          main().evaluate((m) => m.getBoundingClientRect().top),
        ]);
        return Math.abs(step - top) < 24;
      }, { timeout: 5_000 })
      .toBe(true);
    await page.unroute("**/shots/en/setup.webp");
  });

  it("opens the install step on the Mac tab in a Mac browser, and Add PCs on its first", async () => {
    const mac = await newContext(browser, { userAgent: MAC });
    const macPage = await openConsole(mac, hub.url, "&lang=en");
    await waitEnabled(macPage.getByRole("button", { name: "Log In" }));
    await logIn(macPage, "Ann", "2580aa");
    await macPage.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Help", exact: true }).click();
    await macPage.getByRole("tab", { name: "Set up your lab" }).click();
    expect(await macPage.locator("#install").getByRole("tab", { name: "Mac" }).getAttribute("aria-selected")).toBe("true");
    expect(await macPage.locator("#add-pcs").getByRole("tab", { name: "Windows" }).getAttribute("aria-selected")).toBe("true");
    await mac.close();
  });

  it("offers the tour once the lab has PCs, and starts it on the lab page", async () => {
    lab = new Labsim(hub, 2, ["pc-a", "pc-b"]);
    await nav().getByRole("button", { name: "Help", exact: true }).click();
    await page.getByText("New to PLOVEN Lab?").waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Show Me Around" }).click();
    await page.getByText(/^1 of \d+$/).waitFor();
    expect(await page.locator("[data-tile]").count()).toBe(2);
  });
});
