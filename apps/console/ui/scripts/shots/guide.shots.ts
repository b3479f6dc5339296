// Takes the guide's screenshots in English and Khmer and saves them as WebP
// under public/shots/{language}/{shot}.webp. Needs the built UI (dist/), and
// tutorbay and labsim built (or named by TUTORBAY and LABSIM).
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, it } from "vitest";
import { launch, newContext, openConsole } from "../../e2e/support/browser.ts";
import { rawConsole, setUp, waitEnabled } from "../../e2e/support/lab.ts";
import { Labsim } from "../../e2e/support/labsim.ts";
import { Tutorbay } from "../../e2e/support/tutorbay.ts";
import { en } from "../../src/lib/i18n/en.ts";
import { km } from "../../src/lib/i18n/km.ts";

const OUT = fileURLToPath(new URL("../../public/shots", import.meta.url));
const QUALITY = 0.8;

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
});

/** A PNG of the element (or the page), written as WebP through the browser's own encoder. */
async function save(page: Page, target: Locator | null, language: string, shot: string): Promise<void> {
  const png = target ? await target.screenshot({ animations: "disabled" }) : await page.screenshot({ animations: "disabled" });
  const encoder = await browser.newPage();
  const webp = await encoder.evaluate(
    async ({ data, quality }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      canvas.getContext("2d")!.drawImage(image, 0, 0);
      return canvas.toDataURL("image/webp", quality).split(",")[1]!;
    },
    { data: png.toString("base64"), quality: QUALITY },
  );
  await encoder.close();
  mkdirSync(join(OUT, language), { recursive: true });
  writeFileSync(join(OUT, language, `${shot}.webp`), Buffer.from(webp, "base64"));
}

for (const language of ["en", "km"] as const) {
  it(`takes the shots in ${language}`, async () => {
    const hub = new Tutorbay();
    await hub.start();
    const context = await newContext(browser, { reducedMotion: "reduce", colorScheme: "light" });
    const page = await openConsole(context, hub.url, `&lang=${language}`);
    await page.setViewportSize({ width: 1280, height: 800 });
    const t = language === "en" ? en : km;
    const labName = language === "en" ? "Computer Lab 1" : "បន្ទប់កុំព្យូទ័រ 1";
    let lab: Labsim | null = null;
    try {
      // setup: the first screen, filled in.
      const create = page.locator("form").first();
      await waitEnabled(page.getByRole("button").last());
      await create.locator("input").nth(0).fill(labName);
      await create.locator("input").nth(1).fill("Sokha");
      await save(page, page.locator("form").first().locator(".."), language, "setup");
      if (language === "en") await setUp(page, "Sokha", "2580aa", labName);
      else {
        await create.locator("input").nth(2).fill("2580aa");
        await create.locator("input").nth(3).fill("2580aa");
        await create.locator("button[type=submit]").click();
      }
      await page.getByRole("navigation").first().waitFor();

      lab = new Labsim(hub, 12, Array.from({ length: 12 }, (_, i) => `lab-${String(i + 1).padStart(2, "0")}`));
      await page.locator("[data-tile]").nth(11).waitFor({ timeout: 60_000 });
      const users = ["dara", "sophea", "vibol", "channa", "malis", "rith", "sokun", "bopha", "kosal", "nary"];
      users.forEach((user, i) => lab!.tell(i + 1, { state: { user, app: i % 3 === 0 ? "Typing Tutor" : "Writer" } }));
      lab.tell(12, { online: false });
      await rawConsole(page, hub.url, [
        { type: "login", request_id: "s-0", name: "Sokha", pin: "2580aa" },
        ...Array.from({ length: 12 }, (_, i) => ({
          type: "rename_pc",
          request_id: `s-${i + 1}`,
          device_id: Labsim.id(i + 1),
          name: `PC ${i + 1}`,
        })),
      ]);
      await page.locator("[data-tile] img").nth(9).waitFor({ timeout: 30_000 });

      // grid: the lab page.
      await page.waitForTimeout(500);
      await save(page, null, language, "grid");

      // add-pcs: the pairing dialog with its code open.
      await page.locator("nav button").filter({ has: page.locator("svg") }).nth(2).waitFor();
      const addPcs = page.getByRole("button", { name: language === "en" ? /^Add PCs/ : /^បន្ថែមកុំព្យូទ័រ/ });
      await addPcs.click();
      const pairing = page.getByRole("dialog");
      await pairing.getByRole("button").nth(0).click();
      await pairing.getByRole("group").waitFor();
      await save(page, pairing, language, "add-pcs");
      await page.keyboard.press("Escape");

      // add-teacher: the Add Teacher dialog from Settings, filled in.
      await page.getByRole("button", { name: language === "en" ? "Settings" : "ការកំណត់" }).click();
      await page.getByRole("button", { name: language === "en" ? "Add Teacher…" : "បន្ថែមគ្រូ…" }).click();
      const teacher = page.getByRole("dialog");
      await teacher.locator("input").nth(0).fill(language === "en" ? "Dara" : "ដារ៉ា");
      await save(page, teacher, language, "add-teacher");
      await page.keyboard.press("Escape");

      // help-queue: two raised hands, the older first, in the sidebar's popover.
      await page.getByRole("link", { name: labName }).click();
      lab.tell(4, { hand: { note: language === "en" ? "How do I save?" : "តើខ្ញុំរក្សាទុកដោយរបៀបណា?" } });
      await page.getByRole("button", { name: t.helpQueue.badge(t.helpQueue.queue, 1) }).waitFor();
      lab.tell(7, { hand: { note: null } });
      await page.getByRole("button", { name: t.helpQueue.badge(t.helpQueue.queue, 2) }).click();
      const queue = page.getByRole("dialog", { name: t.helpQueue.queue });
      await queue.getByRole("listitem").nth(1).waitFor();
      await save(page, queue, language, "help-queue");
      await page.keyboard.press("Escape");
      for (const pc of [4, 7]) lab.tell(pc, { hand: null });
      await page.getByRole("button", { name: t.helpQueue.queue, exact: true }).waitFor();

      // room-start: the room view of a lab whose PCs have no desks yet.
      await rawConsole(page, hub.url, [
        { type: "login", request_id: "r-0", name: "Sokha", pin: "2580aa" },
        { type: "set_room", request_id: "r-1", rows: 3, cols: 4 },
      ]);
      await page.getByRole("group", { name: t.room.view }).getByRole("button", { name: t.room.room }).click();
      await page.getByRole("heading", { name: t.room.arrangeTitle }).waitFor();
      // The pointer away from the tiles, whose hover shows their View button.
      await page.mouse.move(1, 1);
      await page.waitForTimeout(300);
      await save(page, null, language, "room-start");

      // room: the PCs placed in order, seen from the front.
      await page.getByRole("button", { name: t.room.placeInOrder }).click();
      // Offline PCs may be left for later: eleven of the twelve are online.
      await page.getByText(t.room.placed(12)).or(page.getByText(t.room.placed(11))).waitFor({ timeout: 30_000 });
      await page.getByRole("button", { name: t.room.selectRow(3) }).waitFor();
      await page.locator("[data-tile] img").nth(9).waitFor({ timeout: 30_000 });
      await page.mouse.move(1, 1);
      await page.waitForTimeout(4_500);
      await save(page, null, language, "room");
    } finally {
      await context.close();
      await lab?.stop();
      await hub.dispose();
    }
  });
}
