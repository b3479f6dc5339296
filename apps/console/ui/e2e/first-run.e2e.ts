import type { Browser, BrowserContext } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, newContext, openConsole } from "./support/browser.ts";
import { labFingerprint, setUp } from "./support/lab.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let browser: Browser;
let context: BrowserContext;

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  browser = await launch();
  context = await newContext(browser);
});
afterAll(async () => {
  await browser?.close();
  await hub?.dispose();
});

describe("a fresh lab", () => {
  it("shows the set-up card in Khmer with the lab's fingerprint", async () => {
    const page = await openConsole(context, hub.url);
    await page.getByRole("heading", { name: "រៀបចំ PLOVEN Lab" }).waitFor();
    expect(await page.locator("html").getAttribute("lang")).toBe("km");
    await expect.poll(() => page.getByTestId("lab-fingerprint").textContent()).toBe(labFingerprint(hub.dataFolder));
    await page.close();
  });

  it("shows English for lang=en and leaves lab-locale unset", async () => {
    const page = await openConsole(context, hub.url, "&lang=en");
    await page.getByRole("heading", { name: "Set Up PLOVEN Lab" }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("lab-locale"))).toBeNull();
    expect(await page.getByLabel("Lab name").inputValue()).toBe("Computer Lab 1");

    // Tab reaches every control of the card, each with a visible focus.
    await page.getByRole("button", { name: "Create Admin Account" }).and(page.locator(":enabled")).waitFor();
    const reached: string[] = [];
    for (let k = 0; k < 10; k++) {
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        if (!el || el === document.body) return null;
        const label = el.id ? document.querySelector(`label[for="${el.id}"]`)?.textContent : null;
        return { name: el.getAttribute("aria-label") ?? label ?? el.textContent ?? "", visible: el.matches(":focus-visible") };
      });
      if (!focused) continue;
      expect(focused.visible, focused.name).toBe(true);
      reached.push(focused.name.trim());
    }
    for (const name of ["Lab name", "Name", "PIN", "Confirm PIN", "Create Admin Account"]) {
      expect(reached.some((r) => r.startsWith(name)), `${name} in ${reached.join(" | ")}`).toBe(true);
    }
    // The language switch is one stop, whichever of its languages takes the focus.
    expect(reached.some((r) => r === "English" || r === "ខ្មែរ")).toBe(true);
    await page.close();
  });

  it("refuses PINs that differ and creates no account", async () => {
    const page = await openConsole(context, hub.url, "&lang=en");
    await page.getByLabel("Name", { exact: true }).fill("Ann");
    await page.getByLabel("PIN", { exact: true }).fill("2580aa");
    await page.getByLabel("Confirm PIN").fill("2580ab");
    await page.getByRole("button", { name: "Create Admin Account" }).click();
    await page.getByText("PINs don't match.").waitFor();
    await page.reload();
    await page.getByRole("heading", { name: "Set Up PLOVEN Lab" }).waitFor();
    await page.close();
  });

  it("sets up Ann's lab, logs her in and keeps her logged in across a reload", async () => {
    const page = await openConsole(context, hub.url, "&lang=en");
    await page.getByRole("button", { name: "Create Admin Account" }).waitFor();
    await expect.poll(() => page.getByRole("button", { name: "Create Admin Account" }).isEnabled()).toBe(true);
    await setUp(page);
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    await page.getByText("No PCs yet").waitFor();
    expect(await page.title()).toBe("Room 7 – PLOVEN Lab");
    expect(await page.evaluate(() => sessionStorage.getItem("roomkeep-session"))).toMatch(/^[0-9a-f]{64}$/);

    await page.reload();
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    await page.getByRole("button", { name: "Account: Ann" }).waitFor();

    // Keyboard: Ctrl+B collapses the sidebar and focus stays on its button; Ctrl+F focuses the search.
    await page.getByRole("button", { name: "Hide Sidebar" }).focus();
    await page.keyboard.press("Control+b");
    const show = page.getByRole("button", { name: "Show Sidebar" });
    await show.waitFor();
    await expect.poll(() => show.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Control+f");
    const search = page.getByRole("searchbox", { name: "Search PCs or students" });
    await search.waitFor();
    await expect.poll(() => search.evaluate((el) => el === document.activeElement)).toBe(true);

    // Log Out: the card, without a notice.
    await page.getByRole("button", { name: "Account: Ann" }).click();
    await page.getByRole("menuitem", { name: "Log Out" }).click();
    await page.getByRole("heading", { name: "Log In" }).waitFor();
    expect(await page.getByRole("status").count()).toBe(0);
    expect(await page.evaluate(() => sessionStorage.getItem("roomkeep-session"))).toBeNull();
    await page.close();
  });
});
