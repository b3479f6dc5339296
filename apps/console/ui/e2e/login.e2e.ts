import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, newContext, openConsole } from "./support/browser.ts";
import { logIn, rawConsole, setUp, waitEnabled } from "./support/lab.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let browser: Browser;

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  browser = await launch();
  const context = await newContext(browser);
  const page = await openConsole(context, hub.url, "&lang=en");
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }));
  await setUp(page);
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  await rawConsole(page, hub.url, [
    { type: "login", request_id: "r-1", name: "Ann", pin: "2580aa" },
    { type: "add_user", request_id: "r-2", name: "Bo", pin: "963852", role: "teacher" },
    { type: "add_user", request_id: "r-3", name: "Chea", pin: "741852", role: "teacher" },
  ]);
  await context.close();
});
afterAll(async () => {
  await browser?.close();
  await hub?.dispose();
});

describe("logging in", () => {
  it.each([
    ["en", "Log In", "Name or PIN is not right."],
    ["km", "ចូល", "ឈ្មោះ ឬលេខសម្ងាត់មិនត្រឹមត្រូវ។"],
  ])("shows a wrong PIN in %s", async (lang, button, text) => {
    const context = await newContext(browser);
    const page = await openConsole(context, hub.url, `&lang=${lang}`);
    const fields = page.locator("input");
    await page.getByRole("button", { name: button }).waitFor();
    await expect.poll(() => page.getByRole("button", { name: button }).isEnabled()).toBe(true);
    await fields.nth(0).fill("Bo");
    await fields.nth(1).fill("000111x");
    await page.getByRole("button", { name: button }).click();
    await page.getByText(text).waitFor();
    await context.close();
  });

  it("shows the hub's lockout after repeated wrong PINs", async () => {
    const context = await newContext(browser);
    const page = await openConsole(context, hub.url, "&lang=en");
    await expect.poll(() => page.getByRole("button", { name: "Log In" }).isEnabled()).toBe(true);
    const lockout = page.getByText(/^Too many wrong PINs\. Try again in \d+ min\.$/);
    for (let i = 0; i < 8 && !(await lockout.isVisible()); i++) {
      await logIn(page, "Chea", `wrong-${i}x`);
      await expect.poll(() => page.getByRole("button", { name: "Log In" }).isEnabled()).toBe(true);
    }
    await lockout.waitFor();
    await context.close();
  });

  it("shows why when an admin ends a teacher's login from another console", async () => {
    const context = await newContext(browser);
    const page = await openConsole(context, hub.url, "&lang=en");
    await expect.poll(() => page.getByRole("button", { name: "Log In" }).isEnabled()).toBe(true);
    await logIn(page, "Bo", "963852");
    await page.getByRole("button", { name: "Account: Bo" }).waitFor();
    const admin = await newContext(browser);
    const adminPage = await openConsole(admin, hub.url, "&lang=en");
    await rawConsole(adminPage, hub.url, [
      { type: "login", request_id: "a-1", name: "Ann", pin: "2580aa" },
      { type: "reset_pin", request_id: "a-2", name: "Bo", pin: "963853" },
    ]);
    await page.getByRole("status").filter({ hasText: "Your session ended. Log in again." }).waitFor();
    await page.getByRole("heading", { name: "Log In" }).waitFor();
    await admin.close();
    await context.close();
  });
});

describe("a hub that starts later", () => {
  it("keeps the button disabled with Connecting… until the hub answers, without a reload", async () => {
    const late = new Tutorbay();
    await late.start();
    await late.stop();
    const context = await newContext(browser);
    const page = await openConsole(context, late.url, "&lang=en");
    const button = page.getByRole("button", { name: "Log In" }).or(page.getByRole("button", { name: "Create Admin Account" }));
    await button.waitFor();
    expect(await button.isDisabled()).toBe(true);
    await page.getByText("Connecting…").waitFor();
    await late.start();
    await expect.poll(() => button.isEnabled(), { timeout: 20_000 }).toBe(true);
    await context.close();
    await late.dispose();
  });
});
