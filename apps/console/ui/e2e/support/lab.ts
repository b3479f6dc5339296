import { createHash, X509Certificate } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";

/** The lab fingerprint's display form, from the hub's own CA certificate. */
export function labFingerprint(dataFolder: string): string {
  const cert = new X509Certificate(readFileSync(join(dataFolder, "ca.crt")));
  const hex = createHash("sha256").update(cert.raw).digest("hex").slice(0, 32);
  return hex.match(/.{4}/g)!.join(" ");
}

/** Waits until the element is enabled (outside a test, where expect.poll is not available). */
export async function waitEnabled(locator: Locator, limit = 15_000): Promise<void> {
  await locator.waitFor({ timeout: limit });
  const end = Date.now() + limit;
  while (!(await locator.isEnabled())) {
    if (Date.now() > end) throw new Error(`${String(locator)} stayed disabled`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Sets the lab up through the card, in English. */
export async function setUp(page: Page, name = "Ann", pin = "2580aa", labName = "Room 7"): Promise<void> {
  await page.getByLabel("Lab name").fill(labName);
  await page.getByLabel("Name", { exact: true }).fill(name);
  await page.getByLabel("PIN", { exact: true }).fill(pin);
  await page.getByLabel("Confirm PIN").fill(pin);
  await page.getByRole("button", { name: "Create Admin Account" }).click();
}

export async function logIn(page: Page, name: string, pin: string): Promise<void> {
  await page.getByLabel("Name", { exact: true }).fill(name);
  await page.getByLabel("PIN", { exact: true }).fill(pin);
  await page.getByRole("button", { name: "Log In" }).click();
}

/**
 * Runs console requests on a raw WebSocket opened from the page (the page's
 * origin is one the hub accepts): hello, then each message in turn, waiting
 * for its answer. Gives the answers.
 */
export async function rawConsole(page: Page, hubUrl: string, messages: object[]): Promise<unknown[]> {
  return page.evaluate(
    async ({ url, messages }) => {
      const ws = new WebSocket(url);
      const events: Record<string, unknown>[] = [];
      let wake: (() => void) | null = null;
      ws.onmessage = (e) => {
        if (typeof e.data === "string") events.push(JSON.parse(e.data) as Record<string, unknown>);
        wake?.();
      };
      await new Promise((r) => (ws.onopen = r));
      ws.send(JSON.stringify({ type: "hello", protocol: 1 }));
      const answers: unknown[] = [];
      for (const m of messages as Record<string, unknown>[]) {
        ws.send(JSON.stringify(m));
        const id = m.request_id;
        for (;;) {
          const hit = events.find(
            (e) => e.request_id === id || (e.result as Record<string, unknown> | undefined)?.request_id === id,
          );
          if (hit) {
            answers.push(hit);
            break;
          }
          await new Promise<void>((r) => (wake = r));
        }
      }
      ws.close();
      return answers;
    },
    { url: hubUrl, messages },
  );
}
