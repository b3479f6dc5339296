import { readFileSync } from "node:fs";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seriousViolations } from "./support/axe.ts";
import { launch, newContext, openConsole, ORIGIN } from "./support/browser.ts";
import { rawConsole, setUp, waitEnabled } from "./support/lab.ts";
import { Labsim } from "./support/labsim.ts";
import { Tutorbay } from "./support/tutorbay.ts";

let hub: Tutorbay;
let lab: Labsim;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const sent: Record<string, unknown>[] = [];
const sentOf = (type: string, from = 0) => sent.slice(from).filter((m) => m.type === type);
const nav = () => page.getByRole("navigation", { name: "Main" });
const tile = (id: string) => page.locator(`[data-tile="${id}"] > button`);
const LOCKS = 120;

beforeAll(async () => {
  hub = new Tutorbay();
  await hub.start();
  lab = new Labsim(hub, 4, ["pc-a", "pc-b", "pc-c", "pc-d"]);
  // PC 1: a student who is the PC's administrator, on known hardware; PC 3 on an older agent.
  for (const pc of [1, 3]) lab.tell(pc, { online: false });
  lab.tell(1, { device: { agent_version: "0.1.10", mac: "aa:bb:cc:dd:ee:01", hardware: { maker: "Acme", model: "Mini 3", serial: "SN-1" } } });
  lab.tell(1, { state: { user: "dara", user_admin: true } });
  lab.tell(3, { device: { agent_version: "0.1.9" } });
  for (const pc of [1, 3]) lab.tell(pc, { online: true });
  browser = await launch();
  context = await newContext(browser);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
  page = await openConsole(context, hub.url, "&lang=en");
  page.on("websocket", (ws) =>
    ws.on("framesent", (f) => {
      if (typeof f.payload === "string") sent.push(JSON.parse(f.payload) as Record<string, unknown>);
    }),
  );
  await page.reload();
  await waitEnabled(page.getByRole("button", { name: "Create Admin Account" }));
  await setUp(page);
  await page.getByText("4 of 4 PCs online").waitFor({ timeout: 30_000 });
  await rawConsole(page, hub.url, [
    { type: "login", request_id: "n-1", name: "Ann", pin: "2580aa" },
    { type: "rename_pc", request_id: "n-2", device_id: Labsim.id(1), name: "PC1" },
    { type: "rename_pc", request_id: "n-3", device_id: Labsim.id(2), name: "=SUM(1)" },
    { type: "rename_pc", request_id: "n-4", device_id: Labsim.id(3), name: "PC 4" },
  ]);
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await lab?.stop();
  await hub?.dispose();
});

describe("the student PCs", () => {
  it("opens pairing: the code in six named boxes and the timer counting down", async () => {
    const from = sent.length;
    await nav().getByRole("button", { name: "Add PCs" }).click();
    const d = page.getByRole("dialog", { name: "Add PCs" });
    await d.getByText("Pairing is closed.").waitFor();
    await d.getByRole("button", { name: "Open for 10 Minutes" }).click();
    const code = d.getByRole("group", { name: /^Pairing code \d \d \d \d \d \d$/ });
    await code.waitFor();
    expect(sentOf("open_pairing", from)).toHaveLength(1);
    const digits = (await code.getAttribute("aria-label"))!.slice("Pairing code ".length).replaceAll(" ", "");
    await d.getByText(`sudo seatwarden pair ${digits}`).waitFor();
    await d.getByText(/^Expires in 9:5[89]$/).waitFor();
    await d.getByText("Expires in 9:58").waitFor({ timeout: 5_000 });
    expect(await seriousViolations(page)).toEqual([]);
    await d.getByRole("button", { name: "Close Pairing" }).click();
    await d.getByText("Pairing is closed.").waitFor();
    await d.getByRole("button", { name: "Done" }).click();
  });

  it("gets the info of an online PC whose student is an administrator", async () => {
    await tile(Labsim.id(1)).click();
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Get Info" }).click();
    const d = page.getByRole("dialog", { name: "PC1" });
    const rows = await d.locator("dl > div").evaluateAll((divs) =>
      divs.map((div) => [div.querySelector("dt")!.textContent, div.querySelector("dd")!.textContent]),
    );
    expect(rows.map((r) => r[0])).toEqual([
      "PC name", "Computer name", "Student", "Status", "Open app", "Internet", "Student account", "Memory",
      "Processor", "System", "Hardware", "Serial number", "PLOVEN Lab", "Student app", "Device ID",
    ]);
    expect(Object.fromEntries(rows)).toMatchObject({
      "PC name": "PC1",
      "Computer name": "pc-a",
      Student: "dara",
      "Student account": "Administrator",
      Memory: "2.0 GB of 8.0 GB used",
      Processor: "13% busy",
      Hardware: "Acme Mini 3",
      "Serial number": "SN-1",
      "PLOVEN Lab": "Agent 0.1.10",
      "Device ID": Labsim.id(1),
    });
    await d.getByText("A student who is an administrator could turn PLOVEN Lab off on this PC. Give students a standard account.").waitFor();
    await d.getByRole("button", { name: "Done" }).click();
  });

  it("renames an unnamed PC to the next free number, refuses a taken name and clears a name", async () => {
    await page.keyboard.press("Escape");
    await tile(Labsim.id(4)).click();
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Rename…" }).click();
    const d = page.getByRole("dialog", { name: "Rename PC" });
    const field = d.getByRole("textbox", { name: "Name" });
    // PC1, =SUM(1) and "PC 4": one without the space against one with it.
    expect(await field.inputValue()).toBe("PC2");
    await field.fill("PC1");
    await d.getByRole("button", { name: "Save" }).click();
    await d.getByText("Another PC already has this name.").waitFor();
    const from = sent.length;
    await field.fill("PC3");
    await d.getByRole("button", { name: "Save" }).click();
    await page.getByText("Named PC3").waitFor();
    expect(sentOf("rename_pc", from)).toMatchObject([{ device_id: Labsim.id(4), name: "PC3" }]);

    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Rename…" }).click();
    await field.fill("");
    await d.getByRole("button", { name: "Save" }).click();
    await page.getByText("Shown as pc-d again").waitFor();
  });

  it("checks for an update when Student PCs shows and names the hub's folder", async () => {
    const from = sent.length;
    await nav().getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Advanced" }).click();
    const pcs = page.getByRole("region", { name: "Student PCs" });
    await pcs.getByText("None").waitFor();
    await pcs.getByText(/^Put PLOVEN-signed packages in \S+/).waitFor();
    expect(sentOf("check_update", from)).toHaveLength(1);
  });

  it("shows the versions on About and copies them", async () => {
    await nav().getByRole("button", { name: "About PLOVEN Lab" }).click();
    await page.getByText("Version 0.1.10").waitFor();
    const versions = page.getByRole("region", { name: "Versions" });
    await versions.getByText("On this computer").waitFor();
    expect(await versions.getByRole("listitem").allTextContents()).toEqual(["0.1.10 · 3 PCs", "0.1.9 · 1 PC"]);
    expect(await seriousViolations(page)).toEqual([]);
    await versions.getByRole("button", { name: "Copy Details" }).click();
    await page.getByText("Details copied").waitFor();
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
    const agent = await page.evaluate(() => navigator.userAgent);
    expect(lines).toHaveLength(5);
    expect(lines[1]).toBe(`Browser · ${agent}`);
    expect(lines[2]).toMatch(/^Lab hub \S+ · this computer · protocol 1$/);
    expect(lines[4]).toBe("Student PCs: 0.1.10 × 3, 0.1.9 × 1");
  });
});

describe("the audit log", () => {
  beforeAll(async () => {
    // 120 locks, the fifth of them refused by one PC and the seventh of PC 2 alone, then a class.
    const messages: object[] = [{ type: "login", request_id: "a-0", name: "Ann", pin: "2580aa" }];
    for (let i = 1; i <= LOCKS; i++) {
      const targets = i === 7 ? [Labsim.id(2)] : [];
      messages.push({ type: "command", request_id: `a-${i}`, targets, action: { kind: "lock", message: null, blank: false } });
    }
    await rawConsole(page, hub.url, messages.slice(0, 5));
    lab.tell(2, { answer: { error: "PC is too busy to answer" } });
    await rawConsole(page, hub.url, [messages[0]!, messages[5]!]);
    lab.tell(2, { answer: "ok" });
    await rawConsole(page, hub.url, [messages[0]!, ...messages.slice(6)]);
    await rawConsole(page, hub.url, [messages[0]!, { type: "start_class", request_id: "a-c", name: "Maths" }]);
  }, 180_000);

  it("pages newest first through the locks with their results", async () => {
    await nav().getByRole("button", { name: "Audit log" }).click();
    const table = page.getByRole("table");
    await table.getByRole("cell", { name: "Start class" }).waitFor();
    const first = table.getByRole("row").nth(1);
    expect(await first.getByRole("cell").nth(4).textContent()).toBe("—");
    expect(await table.getByRole("row").nth(2).getByRole("cell").nth(2).textContent()).toBe("Lock");
    await page.getByLabel("Action").selectOption({ label: "Lock" });
    await page.getByText(`1–50 of ${LOCKS}`).waitFor();
    await page.getByRole("navigation", { name: "Pages" }).getByRole("button", { name: "Page 3" }).click();
    await page.getByText(`101–${LOCKS} of ${LOCKS}`).waitFor();
    // Page 3 holds the first 20 locks: the fifth reached 3 of 4 PCs, the seventh went to one PC.
    expect(await table.getByText(/^3 of 4 PCs$/).count()).toBe(1);
    expect(await table.getByText(/^1 of 1 PC$/).count()).toBe(1);
    expect(await table.getByText(/^4 of 4 PCs$/).count()).toBe(18);
    expect(await seriousViolations(page)).toEqual([]);
    await page.getByLabel("Who").selectOption("Ann");
    await page.getByText(`1–50 of ${LOCKS}`).waitFor();
    await page.getByLabel("Action").selectOption({ label: "Rename lab" });
    await page.getByText("No lines match.").waitFor();
  });

  it("exports the matching lines as a CSV file with formulas guarded", async () => {
    await page.getByLabel("Action").selectOption({ label: "Lock" });
    await page.getByText(`1–50 of ${LOCKS}`).waitFor();
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Export CSV" }).click()]);
    expect(download.suggestedFilename()).toBe(`lab-audit-${new Date().toISOString().slice(0, 10)}.csv`);
    const text = readFileSync((await download.path())!, "utf8");
    const lines = text.split("\n");
    expect(lines[0]).toBe("\uFEFFtime,who,action,pcs,sent,ok,details");
    expect(lines).toHaveLength(LOCKS + 1);
    expect(lines[1]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,Ann[^,]*,lock,/);
    // The lock of the PC renamed "=SUM(1)" alone: its PCs field is written guarded.
    expect(lines.filter((l) => /,lock,"?'=SUM\(1\)/.test(l))).toHaveLength(1);
    expect(lines.filter((l) => l.includes(",lock,=SUM"))).toEqual([]);
  });
});

describe("removing PCs", () => {
  it("removes two selected PCs one after the other and clears the selection", async () => {
    await nav().getByRole("link", { name: "Room 7" }).click();
    await page.keyboard.press("Escape");
    await tile(Labsim.id(3)).click();
    await tile(Labsim.id(4)).click();
    await page.getByText("2 selected").first().waitFor();
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("menuitem", { name: "Remove 2 PCs from Lab…" }).click();
    const from = sent.length;
    const confirm = page.getByRole("alertdialog", { name: "Remove 2 PCs from the lab?" });
    await confirm.getByRole("button", { name: "Remove 2 PCs" }).click();
    await page.getByText("2 PCs removed").waitFor();
    expect(sentOf("unpair", from).map((m) => m.device_id)).toEqual([Labsim.id(3), Labsim.id(4)]);
    await page.getByText("2 selected").waitFor({ state: "detached" });
  });
});
