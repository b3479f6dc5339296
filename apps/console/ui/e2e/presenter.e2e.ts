import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, newContext, ORIGIN } from "./support/browser.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

// The desktop program's object on the page, as the program puts it there
// before any script runs; it records the commands the page calls.
function fakeShell(label: string) {
  return `window.__calls = [];
window.labShell = {
  label: ${JSON.stringify(label)},
  invoke: (command, args) => { window.__calls.push(command); return Promise.resolve(null); },
  listen: () => Promise.resolve(() => {}),
  setTitle: () => {},
  setTheme: () => {},
};`;
}

describe("the presenter window", () => {
  it("shows only the bar, opens no socket and stops presenting through the program", async () => {
    const context = await newContext(browser);
    await context.addInitScript({ content: fakeShell("presenter") });
    const page = await context.newPage();
    let sockets = 0;
    page.on("websocket", () => sockets++);
    await page.goto(`${ORIGIN}/?lang=en`);
    await page.getByText("Presenting", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Stop Presenting" }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { __calls: string[] }).__calls)).toEqual([
      "present_stop",
    ]);
    expect(await page.getByRole("button").count()).toBe(1);
    expect(sockets).toBe(0);
    await context.close();
  });
});
