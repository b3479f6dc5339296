import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seriousViolations } from "./support/axe.ts";
import { launch, newContext, openConsole } from "./support/browser.ts";
import { logIn, setUp, waitEnabled } from "./support/lab.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const sent: Record<string, unknown>[] = [];
const sentOf = (type: string, from = 0) => sent.slice(from).filter((m) => m.type === type);

async function openAs(name: string, pin: string): Promise<Page> {
  const other = await (await newContext(browser)).newPage();
  await other.goto(page.url());
  await waitEnabled(other.getByRole("button", { name: "Log In" }));
  await logIn(other, name, pin);
  await other.getByRole("navigation", { name: "Main" }).waitFor();
  return other;
}

const settings = () => page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Settings" }).click();
const dialog = (name: string) => page.getByRole("dialog", { name });
/** Turns a switch over from the keyboard (its input is drawn over by its track). */
async function flip(sw: ReturnType<Page["getByRole"]>) {
  await sw.focus();
  await sw.press("Space");
}

async function fillPins(d: ReturnType<typeof dialog>, values: Record<string, string>) {
  for (const [label, value] of Object.entries(values)) await d.getByLabel(label, { exact: true }).fill(value);
}

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  browser = await launch();
  context = await newContext(browser);
  page = await openConsole(context, hub.url, "&lang=en");
  page.on("websocket", (ws) =>
    ws.on("framesent", (f) => {
      if (typeof f.payload === "string") sent.push(JSON.parse(f.payload) as Record<string, unknown>);
    }),
  );
  await page.reload();
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }));
  await setUp(page);
  await page.getByRole("navigation", { name: "Main" }).waitFor();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await hub?.dispose();
});

describe("the settings page and the accounts", () => {
  it("shows an admin the sections, Ann's row without a menu and the no-teachers footer", async () => {
    await settings();
    await page.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
    for (const section of ["This computer", "This lab", "Teachers and PINs"]) {
      expect(await page.getByRole("region", { name: section }).count()).toBe(1);
    }
    const ann = page.getByRole("list", { name: "Teachers and PINs" }).getByRole("listitem");
    expect(await ann.count()).toBe(1);
    expect(await ann.textContent()).toMatch(/^AAnnLab adminYou/);
    expect(await page.getByRole("button", { name: "Actions for Ann" }).count()).toBe(0);
    await page.getByText(/ No teachers yet\. Each logs in with their own name and PIN\.$/).waitFor();
    await page.getByRole("button", { name: "Advanced" }).waitFor();
    expect(await seriousViolations(page)).toEqual([]);
  });

  it("checks a new teacher's form before sending, then adds Tess", async () => {
    await page.getByRole("button", { name: "Add Teacher…" }).click();
    const d = dialog("Add Teacher");
    const from = sent.length;
    const tries: [string, string, string, string][] = [
      ["   ", "111111", "111111", "Enter their name."],
      ["Tess", "111111", "111111", "Too easy to guess."],
      ["Tess", "1234567", "7654321", "PINs don't match."],
    ];
    for (const [name, pin, confirm, error] of tries) {
      await fillPins(d, { Name: name, "New PIN": pin, "Confirm PIN": confirm });
      await d.getByRole("button", { name: "Add Teacher" }).click();
      await d.getByText(error).waitFor();
    }
    expect(sentOf("add_user", from)).toEqual([]);
    expect(await seriousViolations(page)).toEqual([]);
    await fillPins(d, { Name: "Tess", "New PIN": "teach-42", "Confirm PIN": "teach-42" });
    await d.getByRole("button", { name: "Add Teacher" }).click();
    await page.getByText("Tess can log in now").waitFor();
    expect(sentOf("add_user", from)).toMatchObject([{ name: "Tess", pin: "teach-42", role: "teacher" }]);
    await page.getByText(/No teachers yet/).waitFor({ state: "detached" });
  });

  it("keeps the typed values on a taken name, and adds a second admin", async () => {
    await page.getByRole("button", { name: "Add Teacher…" }).click();
    const d = dialog("Add Teacher");
    await fillPins(d, { Name: "Tess", "New PIN": "other-77", "Confirm PIN": "other-77" });
    await d.getByRole("button", { name: "Add Teacher" }).click();
    await d.getByText("That name is already taken.").waitFor();
    expect(await d.getByLabel("New PIN", { exact: true }).inputValue()).toBe("other-77");
    const from = sent.length;
    await d.getByLabel("Name", { exact: true }).fill("Bo");
    await flip(d.getByRole("switch", { name: "Lab admin" }));
    await d.getByRole("button", { name: "Add Teacher" }).click();
    await page.getByText("Bo can log in now").waitFor();
    expect(sentOf("add_user", from)).toMatchObject([{ name: "Bo", role: "admin" }]);
  });

  it("resets Tess's PIN and ends her session on her own page", async () => {
    const tess = await openAs("Tess", "teach-42");
    await page.getByRole("button", { name: "Actions for Tess" }).click();
    await page.getByRole("menuitem", { name: "Reset PIN…" }).click();
    const d = dialog("Reset PIN");
    await fillPins(d, { "New PIN": "fresh-99", "Confirm PIN": "fresh-99" });
    await d.getByRole("button", { name: "Set New PIN" }).click();
    await page.getByText("New PIN set for Tess").waitFor();
    await tess.getByText("Your session ended. Log in again.").waitFor();
    await tess.context().close();
  });

  it("removes Tess after asking", async () => {
    await page.getByRole("button", { name: "Actions for Tess" }).click();
    await page.getByRole("menuitem", { name: "Remove…" }).click();
    const from = sent.length;
    await page.getByRole("alertdialog", { name: "Remove Tess?" }).getByRole("button", { name: "Remove" }).click();
    await page.getByText("Tess removed").waitFor();
    expect(sentOf("remove_user", from)).toMatchObject([{ name: "Tess" }]);
  });

  it("changes Ann's own PIN: the hub's refusal first, then this page stays and the other ends", async () => {
    const second = await openAs("Ann", "2580aa");
    await page.getByRole("button", { name: "Account: Ann" }).click();
    await page.getByRole("menuitem", { name: "Change PIN…" }).click();
    const d = dialog("Change PIN");
    expect(await d.getByLabel("Current PIN").evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await seriousViolations(page)).toEqual([]);
    await fillPins(d, { "Current PIN": "0000aa", "New PIN": "2580bb", "Confirm PIN": "2580bb" });
    await d.getByRole("button", { name: "Change PIN" }).click();
    await d.getByText("Your current PIN is not right.").waitFor();
    await d.getByLabel("Current PIN").fill("2580aa");
    await d.getByRole("button", { name: "Change PIN" }).click();
    await page.getByText("PIN changed").waitFor();
    await second.getByText("Your session ended. Log in again.").waitFor();
    expect(await page.getByRole("button", { name: "Account: Ann" }).count()).toBe(1);
    await second.context().close();
  });

  it("gives a teacher no admin entries, the lab's name as text and only the fingerprint", async () => {
    await page.getByRole("button", { name: "Add Teacher…" }).click();
    const d = dialog("Add Teacher");
    await fillPins(d, { Name: "Tina", "New PIN": "tina-123", "Confirm PIN": "tina-123" });
    await d.getByRole("button", { name: "Add Teacher" }).click();
    await page.getByText("Tina can log in now").waitFor();
    const tina = await openAs("Tina", "tina-123");
    const nav = tina.getByRole("navigation", { name: "Main" });
    expect(await nav.getByRole("button", { name: /^Add PCs/ }).count()).toBe(0);
    expect(await nav.getByRole("button", { name: "Audit log" }).count()).toBe(0);
    await nav.getByRole("button", { name: "Settings" }).click();
    await tina.getByText("Only lab admins can rename the lab.").waitFor();
    expect(await tina.locator("strong", { hasText: "Room 7" }).count()).toBe(1);
    expect(await tina.getByRole("region", { name: "Teachers and PINs" }).count()).toBe(0);
    await tina.getByRole("button", { name: "Advanced" }).click();
    await tina.getByText("Lab fingerprint").waitFor();
    expect(await tina.getByRole("region", { name: "Student PCs" }).count()).toBe(0);
    expect(await tina.getByRole("region", { name: "Usage Reports" }).count()).toBe(0);
    await tina.context().close();
  });

  it("renames the lab", async () => {
    const field = page.getByLabel("Lab name");
    const save = page.getByRole("region", { name: "This lab" }).getByRole("button", { name: "Save" });
    await field.fill("  Room 7  ");
    expect(await save.isDisabled()).toBe(true);
    const from = sent.length;
    await field.fill("Room 8");
    await save.click();
    await page.getByText("Lab name saved").waitFor();
    expect(sentOf("rename_lab", from)).toMatchObject([{ name: "Room 8" }]);
    await expect.poll(() => page.title()).toBe("Room 8 – PLOVEN Lab");
    await field.fill("x".repeat(61));
    await save.click();
    await page.getByText("Enter a lab name of up to 60 characters.").waitFor();
  });

  it("keeps this computer's appearance, language and hand sound", async () => {
    const computer = page.getByRole("region", { name: "This computer" });
    await computer.getByRole("radio", { name: "Dark" }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    // The page opened in English: the choice is stored once made.
    await computer.getByRole("radio", { name: "ខ្មែរ" }).click();
    await page.getByRole("radio", { name: "English" }).click();
    await flip(computer.getByRole("switch", { name: "Sound when a hand goes up" }));
    const stored = await page.evaluate(() => [
      localStorage.getItem("lab-theme"),
      localStorage.getItem("lab-locale"),
      localStorage.getItem("lab-hand-sound"),
    ]);
    expect(stored).toEqual(["dark", "en", "false"]);
  });

  it("turns usage reports off and shows what would be sent", async () => {
    await page.getByRole("button", { name: "Advanced" }).click();
    const usage = page.getByRole("region", { name: "Usage Reports" });
    await usage.getByText("This copy of PLOVEN Lab doesn't send reports.").waitFor();
    const from = sent.length;
    await flip(usage.getByRole("switch", { name: "Send usage reports to PLOVEN" }));
    await page.getByText("Usage reports off").waitFor();
    expect(sentOf("set_usage_reports", from)).toMatchObject([{ on: false }]);
    await usage.getByRole("button", { name: "See What's Sent…" }).click();
    const d = dialog("What PLOVEN Gets");
    await d.getByText("The next report, exactly as sent. A day shows here once it's over.").waitFor();
    expect((await d.locator("pre").textContent())?.length).toBeGreaterThan(0);
    expect(await seriousViolations(page)).toEqual([]);
    await d.getByRole("button", { name: "Done" }).click();
  });
});
