import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { NotificationArea } from "@/components/ui/notifications";
import { LabPage } from "@/features/lab/components/lab-page";
import { setLocale } from "@/lib/i18n/locale";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

function Page() {
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [search, setSearch] = useState("");
  return (
    <>
      <input aria-label="search" value={search} onChange={(e) => setSearch(e.target.value)} />
      <LabPage search={search} selection={selection} onSelection={setSelection} onVisible={() => undefined} />
      <NotificationArea />
    </>
  );
}

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn();
});

const LAB = [
  device("d1", { name: "PC 10" }),
  device("d2", { name: "PC 9" }),
  device("d3", { name: "PC 2", presence: "offline" }),
  device("d4", { hostname: "AAA-HOST", user: "dara", student_app: false, app: "Typing Tutor" }),
];

describe("the lab page", () => {
  it("shows the empty card while the lab has no PCs", () => {
    hubSide.send({ type: "snapshot", devices: [] });
    render(<Page />);
    expect(screen.getByRole("heading", { name: "No PCs yet" })).toBeInTheDocument();
    expect(screen.queryByRole("group", { name: "Filter PCs" })).toBeNull();
  });

  it("orders the tiles, titles an unnamed PC by its user and counts the chips", () => {
    hubSide.send({ type: "snapshot", devices: LAB });
    render(<Page />);
    const tiles = document.querySelectorAll("[data-tile]");
    expect([...tiles].map((t) => t.getAttribute("data-tile"))).toEqual(["d3", "d2", "d1", "d4"]);
    expect(screen.getByText("3 of 4 PCs online")).toBeInTheDocument();
    expect(
      screen.getByRole("button", { name: "dara, Typing Tutor, online, Not ready" }),
    ).toBeInTheDocument();
    const chips = within(screen.getByRole("group", { name: "Filter PCs" })).getAllByRole("button");
    expect(chips.map((c) => c.textContent)).toEqual(["Online3", "Offline1"]);
  });

  it("searches, selects with a click and clears with Esc", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "snapshot", devices: LAB });
    render(<Page />);
    await user.type(screen.getByLabelText("search"), "dara");
    expect(document.querySelectorAll("[data-tile]")).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: /^dara,/ }));
    expect(screen.getByText("3 of 4 PCs online · 1 selected")).toBeInTheDocument();
    act(() => (document.activeElement as HTMLElement).blur());
    await user.keyboard("{Escape}");
    expect(screen.getByText("3 of 4 PCs online")).toBeInTheDocument();
    await user.clear(screen.getByLabelText("search"));
    act(() => (document.activeElement as HTMLElement).blur());
    await user.keyboard("{Control>}a{/Control}");
    expect(screen.getByText("3 of 4 PCs online · 4 selected")).toBeInTheDocument();
  });

  it("filters by a chip and keeps a current chip whose count fell to zero", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "snapshot", devices: [...LAB, device("d5", { name: "PC 5", hand: { note: null, since: 1 } })] });
    render(<Page />);
    await user.click(screen.getByRole("button", { name: /Hands raised/ }));
    expect([...document.querySelectorAll("[data-tile]")].map((t) => t.getAttribute("data-tile"))).toEqual(["d5"]);
    hubSide.send({ type: "device", device: device("d5", { name: "PC 5" }) });
    expect(screen.getByRole("button", { name: /Hands raised/ }).textContent).toBe("Hands raised0");
    expect(screen.getByText("No matching PCs.")).toBeInTheDocument();
  });

  it("locks every online PC with L, shows the outcome and retries the PC that failed", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "snapshot", devices: LAB });
    render(<Page />);
    act(() => (document.activeElement as HTMLElement).blur());
    await user.keyboard("l");
    const lock = hubSide.socket().messages().at(-1)!;
    expect(lock).toMatchObject({ type: "command", targets: [], action: { kind: "lock", message: null, blank: false } });
    expect(screen.getAllByRole("button", { name: /, Locking…$/ })).toHaveLength(3);
    hubSide.send({
      type: "command_result",
      result: {
        request_id: lock.request_id,
        action: "lock",
        sent: 3,
        ok: 2,
        failed: [{ device_id: "d2", error: "PC is too busy to answer" }],
      },
    });
    const toast = await screen.findByText("2 of 3 PCs locked");
    expect(toast.closest("[role=status]")).toHaveTextContent("1 PC: PC is too busy to answer");
    expect(screen.getByRole("button", { name: /^PC 9, .*Didn't lock$/ })).toBeInTheDocument();
    await user.click(within(document.querySelector("[data-tile=d2]") as HTMLElement).getByRole("button", { name: "Try Again" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({ type: "command", targets: ["d2"], action: { kind: "lock" } });
    hubSide.send({ type: "device", device: device("d2", { name: "PC 9", locked: true }) });
    expect(screen.queryByRole("button", { name: /Didn't lock$/ })).toBeNull();
  });

  it("opens a website typed without its scheme and refuses an address that is not one", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "snapshot", devices: LAB });
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    const field = await screen.findByLabelText("Website address");
    expect(field).toHaveValue("https://");
    await user.clear(field);
    await user.type(field, "javascript:alert(1)");
    const before = hubSide.sent().length;
    await user.keyboard("{Enter}");
    expect(screen.getByText("Type the address after https://")).toBeInTheDocument();
    expect(hubSide.sent()).toHaveLength(before);
    await user.clear(field);
    await user.type(field, "example.com/page{Enter}");
    expect(hubSide.socket().messages().at(-1)).toMatchObject({
      type: "command",
      targets: [],
      action: { kind: "open_url", url: "https://example.com/page" },
    });
  });

  it("asks before restarting, counts down on the PCs that accepted and cancels there only", async () => {
    const user = userEvent.setup();
    const three = [device("a", { name: "PC 1" }), device("b", { name: "PC 2" }), device("c", { name: "PC 3" })];
    hubSide.send({ type: "snapshot", devices: three });
    render(<Page />);
    act(() => (document.activeElement as HTMLElement).blur());
    await user.keyboard("{Control>}a{/Control}");
    await user.click(screen.getByRole("button", { name: "More" }));
    await user.click(await screen.findByRole("menuitem", { name: "Restart…" }));
    const dialog = await screen.findByRole("dialog", { name: "Restart 3 PCs?" });
    await user.click(within(dialog).getByRole("button", { name: "Restart 3 PCs" }));
    const restart = hubSide.socket().messages().at(-1)!;
    expect(restart).toMatchObject({ type: "command", targets: ["a", "b", "c"], action: { kind: "power", op: "restart" } });
    hubSide.send({
      type: "command_result",
      result: { request_id: restart.request_id, action: "restart", sent: 3, ok: 2, failed: [{ device_id: "c", error: "PC did not answer" }] },
    });
    const countdown = await screen.findByText("2 PCs restart in 30 seconds");
    const at = Date.now() + 29_500;
    hubSide.send({ type: "device", device: device("a", { name: "PC 1", power: { op: "restart", at } }) });
    expect(screen.getByRole("button", { name: /^PC 1, .*Restarts in \d+ s$/ })).toBeInTheDocument();
    await user.click(within(countdown.closest("[role=status]") as HTMLElement).getByRole("button", { name: "Cancel" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({ type: "command", targets: ["a", "b"], action: { kind: "cancel_power" } });
    expect(screen.queryByText("2 PCs restart in 30 seconds")).toBeNull();
  });

  it("blocks websites by their bare names and refuses a bad list", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "snapshot", devices: LAB });
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Internet" }));
    expect(await screen.findByRole("menuitem", { name: "Allow All Websites" })).toHaveAttribute("aria-disabled", "true");
    await user.click(screen.getByRole("menuitem", { name: "Block Websites…" }));
    const field = await screen.findByRole("textbox", { name: "Websites" });
    const before = hubSide.sent().length;
    await user.type(field, "https://www.Example.org/x, bad_site");
    await user.click(screen.getByRole("button", { name: "Block" }));
    expect(screen.getByText("Not website names: bad_site")).toBeInTheDocument();
    await user.clear(field);
    await user.click(field);
    await user.paste(Array.from({ length: 51 }, (_, i) => `site${i}.example`).join("\n"));
    await user.click(screen.getByRole("button", { name: "Block" }));
    expect(screen.getByText("At most 50 websites.")).toBeInTheDocument();
    expect(hubSide.sent()).toHaveLength(before);
    await user.clear(field);
    await user.type(field, "https://www.Example.org/x");
    await user.click(screen.getByRole("button", { name: "games.example" }));
    await user.click(screen.getByRole("button", { name: "Block" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({
      type: "command",
      targets: [],
      action: { kind: "block_sites", sites: ["example.org", "games.example"] },
    });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("locks with a message only when one is written, and blanks the screens", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "snapshot", devices: LAB });
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Other ways to lock" }));
    await user.click(await screen.findByRole("menuitem", { name: "Blank Screens" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({ action: { kind: "lock", message: null, blank: true } });
    await user.click(screen.getByRole("button", { name: "Other ways to lock" }));
    await user.click(await screen.findByRole("menuitem", { name: "Lock with Message…" }));
    const dialog = await screen.findByRole("dialog", { name: "Lock with Message" });
    await user.click(within(dialog).getByRole("button", { name: "Lock" }));
    expect(within(dialog).getByText("Write the text first.")).toBeInTheDocument();
    await user.type(within(dialog).getByRole("textbox", { name: "Lock screen text" }), "  Eyes on me  ");
    await user.click(within(dialog).getByRole("button", { name: "Lock" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({
      targets: [],
      action: { kind: "lock", message: "Eyes on me", blank: false },
    });
  });

  it("opens the PC menu on a right click, selecting that PC, and acts on it", async () => {
    const user = userEvent.setup();
    const handUp = device("d5", { name: "PC 5", hand: { note: null, since: 1 }, locked: true });
    hubSide.send({ type: "snapshot", devices: [...LAB, handUp] });
    render(<Page />);
    const tile = (id: string) => document.querySelector(`[data-tile=${id}]`) as HTMLElement;
    await user.pointer({ keys: "[MouseRight]", target: tile("d5") });
    const menu = await screen.findByRole("menu", { name: "Actions for PC 5" });
    expect(screen.getByText("1 selected")).toBeInTheDocument();
    const items = within(menu).getAllByRole("menuitem").map((i) => i.textContent);
    expect(items).toEqual([
      "View Screen",
      "Get Info",
      "Rename…",
      "Unlock",
      "Lock with Message…",
      "Blank Screens",
      "Send Message…",
      "Open Website…",
      "Send Files…",
      "Turn Internet Off",
      "Block Websites…",
      "Lower Hand",
      "Restart…",
      "Shut Down…",
      "Log Out…",
      "Remove from Lab…",
    ]);
    await user.click(within(menu).getByRole("menuitem", { name: "Lower Hand" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({ targets: ["d5"], action: { kind: "lower_hand" } });
    expect(screen.queryByRole("menu")).toBeNull();

    // A dialog chosen in the menu opens once the menu has closed, for the same PCs.
    await user.pointer({ keys: "[MouseRight]", target: tile("d5") });
    await user.click(await screen.findByRole("menuitem", { name: "Send Message…" }));
    const dialog = await screen.findByRole("dialog", { name: "Send Message" });
    expect(within(dialog).getByText("To 1 selected")).toBeInTheDocument();
    await user.type(within(dialog).getByRole("textbox", { name: "Message" }), "Hello");
    await user.click(within(dialog).getByRole("button", { name: "Send" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({ targets: ["d5"], action: { kind: "message", text: "Hello" } });

    // An offline PC: only Get Info, Rename, Turn On and Remove, which need no online PC, stay enabled.
    await user.pointer({ keys: "[MouseRight]", target: tile("d3") });
    const offline = await screen.findByRole("menu", { name: "Actions for PC 2" });
    const enabled = within(offline)
      .getAllByRole("menuitem")
      .filter((i) => i.getAttribute("aria-disabled") !== "true")
      .map((i) => i.textContent);
    expect(enabled).toEqual(["Get Info", "Rename…", "Turn On", "Remove from Lab…"]);
    await user.click(within(offline).getByRole("menuitem", { name: "Turn On" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({ type: "wake", targets: ["d3"] });
  });

  it("walks through the stops on the page, hiding the notifications meanwhile", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "snapshot", devices: LAB });
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Show Me Around" }));
    // Present and help have no target on this page; before the hub tells of
    // classes the header's Start Class is the class stop.
    let stop = await screen.findByRole("dialog", { name: "A student's screen" });
    expect(within(stop).getByText("1 of 11")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Show Me Around" })).toBeNull();
    expect(document.querySelector("[hidden]")).not.toBeNull();
    await user.click(within(stop).getByRole("button", { name: "Next" }));
    stop = await screen.findByRole("dialog", { name: "Start a class" });
    await user.click(within(stop).getByRole("button", { name: "Next" }));
    stop = await screen.findByRole("dialog", { name: "Show only some PCs" });
    await user.click(within(stop).getByRole("button", { name: "Back" }));
    await user.click(within(await screen.findByRole("dialog", { name: "Start a class" })).getByRole("button", { name: "Back" }));
    stop = await screen.findByRole("dialog", { name: "A student's screen" });
    for (let i = 1; i < 11; i++) await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Next" }));
    stop = screen.getByRole("dialog", { name: "More" });
    expect(within(stop).getByText("11 of 11")).toBeInTheDocument();
    await user.click(within(stop).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Show Me Around" })).toBeInTheDocument();
  });

  it("shows the lost connection with the hub's address", () => {
    hubSide.send({ type: "snapshot", devices: LAB });
    render(<Page />);
    act(() => hubSide.socket().serverClose(1006));
    expect(screen.getByText("Can't reach the lab at ws://127.0.0.1:7400/console. Retrying…").closest("[role=status]")).not.toBeNull();
    expect(screen.getByRole("button", { name: /^(Lock|Unlock)$/ })).toBeDisabled();
    expect(document.querySelectorAll("[data-tile]")).toHaveLength(4);
  });
});
