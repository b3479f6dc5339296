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

describe("switching labs inside the desktop program", () => {
  const FINGERPRINT = "0a1b 2c3d 4e5f 6071 8293 a4b5 c6d7 e8f9";
  // A program whose lab link is `state` and whose probe finds a changed lab.
  const switchingShell = (state: string) => `window.__calls = [];
window.labShell = {
  label: "main",
  invoke: (command, args) => {
    window.__calls.push([command, args ?? null]);
    if (command === "lab_link") return Promise.resolve({ state: ${JSON.stringify(state)}, hub: "10.0.0.7:7400" });
    if (command === "probe_lab")
      return Promise.resolve({ hub: "10.0.0.7:7400", fingerprint: ${JSON.stringify(FINGERPRINT)}, check: "changed", previous: "Room 3" });
    if (command === "connect_lab") return new Promise(() => {});
    return Promise.reject({ code: "cannot_save", detail: "" });
  },
  listen: () => Promise.resolve(() => {}),
  setTitle: () => {},
  setTheme: () => {},
};`;

  it("shows a link with a problem in the danger colour and connects to the lab the probe found", async () => {
    const context = await newContext(browser);
    await context.addInitScript({ content: switchingShell("unreachable") });
    const page = await context.newPage();
    await page.goto(`${ORIGIN}/?lang=en&hub=${encodeURIComponent("ws://127.0.0.1:9/console")}`);
    const line = page.getByText("10.0.0.7:7400 doesn't answer. Is it on? Retrying…");
    await line.waitFor();
    expect(await line.getAttribute("class")).toContain("text-red-600");
    await page.getByRole("button", { name: "Connect to Another Lab…" }).click();
    await page.getByRole("textbox", { name: /Lab address/ }).fill("10.0.0.7");
    await page.getByRole("button", { name: "Next" }).click();
    const dialog = page.getByRole("dialog", { name: "Compare the Fingerprint" });
    await dialog.waitFor();
    expect(await dialog.getByTestId("probe-fingerprint").locator("span").allTextContents()).toEqual([
      "0a1b 2c3d 4e5f 6071",
      "8293 a4b5 c6d7 e8f9",
    ]);
    await dialog.getByText("Careful: this address was another lab (Room 3).", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "They Match, Connect" }).click();
    await dialog.getByText("Restarting to connect…").waitFor();
    const calls = await page.evaluate(() => (window as unknown as { __calls: [string, unknown][] }).__calls);
    expect(calls.filter(([c]) => c !== "lab_link")).toEqual([
      ["probe_lab", { address: "10.0.0.7" }],
      ["connect_lab", { address: "10.0.0.7:7400", fingerprint: FINGERPRINT }],
    ]);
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
