import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seriousViolations } from "./support/axe.ts";
import { launch, newContext, openConsole } from "./support/browser.ts";
import { setUp } from "./support/lab.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let browser: Browser;

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await hub?.dispose();
});

describe("accessibility", () => {
  it.each(["light", "dark"] as const)("finds no serious violation on the card and the lab page, %s", async (scheme) => {
    const context = await newContext(browser, { bypassCSP: true, colorScheme: scheme });
    const page = await openConsole(context, hub.url, "&lang=en");
    const button = page.getByRole("button", { name: "Create Admin Account" }).or(page.getByRole("button", { name: "Log In" }));
    await expect.poll(() => button.isEnabled()).toBe(true);
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(scheme === "dark");
    expect(await seriousViolations(page)).toEqual([]);
    if (await page.getByRole("button", { name: "Create Admin Account" }).isVisible()) {
      await setUp(page);
    } else {
      await page.getByLabel("Name", { exact: true }).fill("Ann");
      await page.getByLabel("PIN", { exact: true }).fill("2580aa");
      await button.click();
    }
    await page.getByText("No PCs yet").waitFor();
    expect(await seriousViolations(page)).toEqual([]);
    await context.close();
  });
});
