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

describe("the browser's own keys", () => {
  // Whether a page's handlers prevented the default of a key, from a key event sent to the page.
  const prevented = (key: string, ctrlKey = false) =>
    `!window.dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(key)}, ctrlKey: ${ctrlKey}, cancelable: true, bubbles: true }))`;

  it.each([
    ["inside the desktop program", true],
    ["in a plain browser", false],
  ])("F5 and Ctrl+R are swallowed %s: %s", async (_where, inside) => {
    const context = await newContext(browser);
    if (inside) await context.addInitScript({ content: fakeShell("main") });
    const page = await context.newPage();
    await page.goto(`${ORIGIN}/?lang=en&hub=${encodeURIComponent("ws://127.0.0.1:9/console")}`);
    await page.getByRole("heading", { name: "Log In" }).or(page.getByRole("heading", { name: "Set Up PLOVEN Lab" })).waitFor();
    expect(await page.evaluate(prevented("F5"))).toBe(inside);
    expect(await page.evaluate(prevented("r", true))).toBe(inside);
    expect(await page.evaluate(prevented("x"))).toBe(false);
    await context.close();
  });
});

describe("the page's policy", () => {
  // Playwright's WebSocket routes replace the page's WebSocket with a stand-in
  // the policy never sees, so the browser's own network events stand for any
  // network here: a refused socket never becomes one.
  it("refuses a socket to a hub on another computer before any traffic", async () => {
    const own = await newContext(browser);
    const page = await own.newPage();
    const sockets: string[] = [];
    page.on("websocket", (ws) => sockets.push(ws.url()));
    const refused = page.waitForEvent("console", (m) =>
      m.text().includes("Connecting to 'ws://lab.invalid/console' violates the following Content Security Policy"),
    );
    await page.goto(`${ORIGIN}/?lang=en&hub=${encodeURIComponent("ws://lab.invalid/console")}`);
    await refused;
    await page.getByText("Connecting…").waitFor();
    expect(await page.getByRole("button", { name: "Log In" }).isDisabled()).toBe(true);
    expect(sockets).toEqual([]);
    await own.close();
  });
});
