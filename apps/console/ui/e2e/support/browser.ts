// Debian's chromium, headless, driven by playwright-core. The built UI is
// served at http://127.0.0.1:5173 through the context's request routing (no
// socket is bound, so test files run side by side), with the page's policy.
import { readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { type Browser, type BrowserContext, chromium, type Page } from "playwright-core";
import { PAGE_POLICY } from "../../page-policy.ts";

export const ORIGIN = "http://127.0.0.1:5173";
const DIST = fileURLToPath(new URL("../../dist", import.meta.url));
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".webp": "image/webp",
  ".json": "application/json",
};

export async function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      // A routed answer has no address of its own, so the page would count as
      // a public one reaching into this computer; vite preview serves it from
      // 127.0.0.1, which is allowed to.
      "--disable-features=LocalNetworkAccessChecks",
    ],
  });
}

/** A fresh context (empty storage) whose requests to the UI's origin are answered from the build. */
export async function newContext(
  browser: Browser,
  options: { reducedMotion?: "reduce"; colorScheme?: "light" | "dark"; bypassCSP?: boolean; userAgent?: string } = {},
): Promise<BrowserContext> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ...options });
  await context.route(`${ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = normalize(join(DIST, path === "/" ? "index.html" : path));
    if (!file.startsWith(DIST)) return route.fulfill({ status: 404 });
    try {
      const body = readFileSync(file);
      await route.fulfill({
        status: 200,
        body,
        headers: {
          "content-type": TYPES[extname(file)] ?? "application/octet-stream",
          "content-security-policy": PAGE_POLICY,
        },
      });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
  return context;
}

export async function openConsole(context: BrowserContext, hubUrl: string, query = ""): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/?hub=${encodeURIComponent(hubUrl)}${query}`);
  return page;
}
