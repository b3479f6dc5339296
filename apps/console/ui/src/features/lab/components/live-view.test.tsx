import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { NotificationArea } from "@/components/ui/notifications";
import { LabPage } from "@/features/lab/components/lab-page";
import { closeLive } from "@/features/lab/live-store";
import { setLocale } from "@/lib/i18n/locale";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

function Page() {
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  return (
    <>
      <LabPage search="" selection={selection} onSelection={setSelection} onVisible={() => undefined} />
      <NotificationArea />
    </>
  );
}

const LAB = [
  device("d1", { name: "PC 10", can_control: true }),
  device("d2", { name: "PC 9", can_control: true }),
  device("d3", { name: "PC 2", presence: "offline" }),
  device("d4", { name: "PC 11", can_control: false }),
];
const CLASS = { name: "Grade 9A", by: "Tess", since: Date.now() };
const lastSent = () => hubSide.socket().messages().at(-1)!;
const answer = (ok = true, error: string | null = null) =>
  hubSide.send({ type: "done", request_id: lastSent().request_id, ok, error });

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Tess", "2580aa");
  hubSide.send({
    type: "auth",
    request_id: lastSent().request_id,
    result: { ok: true, error: null, user: { name: "Tess", role: "teacher" }, token: "ab".repeat(32) },
  });
});

beforeEach(() => {
  act(() => closeLive());
  hubSide.send({ type: "snapshot", devices: LAB });
  hubSide.send({ type: "class", class: CLASS });
});

const tile = (id: string) => document.querySelector(`[data-tile=${id}]`) as HTMLElement;

/** A picture frame of PC `id` as the hub forwards it. */
function picture(id: string) {
  const name = new TextEncoder().encode(id);
  const frame = new Uint8Array(16 + name.length + 4);
  frame.set([0x54, 1, name.length]);
  frame.set(name, 3);
  frame[15 + name.length] = 1;
  act(() => hubSide.socket().receiveBinary(frame));
}
const tilePicture = (id: string) => tile(id).querySelector("img")?.getAttribute("src");

describe("the live view", () => {
  it("leaves the tiles behind it with the pictures they had until it closes", async () => {
    const user = userEvent.setup();
    render(<Page />);
    picture("d1");
    picture("d2");
    const before = tilePicture("d1");
    expect(before).toBe(testHub.pictures.get("d1")?.url);
    await user.click(within(tile("d1")).getByRole("button", { name: "View" }));
    expect(screen.getByRole("dialog", { name: "PC 10's screen" })).toBeInTheDocument();
    picture("d1");
    picture("d2");
    expect(tilePicture("d1")).toBe(before);
    expect(tilePicture("d2")).not.toBe(testHub.pictures.get("d2")?.url);
    await user.click(screen.getByRole("button", { name: "Done" }));
    expect(tilePicture("d1")).toBe(testHub.pictures.get("d1")?.url);
    expect(tilePicture("d2")).toBe(testHub.pictures.get("d2")?.url);
    expect(tilePicture("d1")).not.toBe(before);
  });

  it("opens for a teacher only during a class", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "class", class: null });
    render(<Page />);
    await user.click(within(tile("d2")).getByRole("button", { name: "View" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByText("Screens show during a class").length).toBeGreaterThan(1);
  });

  it("moves along the page's order, stops at its ends and closes with Esc", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.dblClick(within(tile("d2")).getByRole("button", { name: /^PC 9/ }));
    let view = screen.getByRole("dialog", { name: "PC 9's screen" });
    // The order is PC 2, PC 9, PC 10, PC 11.
    await user.click(within(view).getByRole("button", { name: "Previous PC" }));
    view = screen.getByRole("dialog", { name: "PC 2's screen" });
    expect(within(view).getByText("This PC went offline.")).toBeInTheDocument();
    expect(within(view).getByRole("button", { name: "Previous PC" })).toBeDisabled();
    expect(within(view).getByRole("button", { name: "Take Control" })).toBeDisabled();
    await user.keyboard("{ArrowRight}{ArrowRight}{ArrowRight}");
    view = screen.getByRole("dialog", { name: "PC 11's screen" });
    expect(within(view).getByRole("button", { name: "Next PC" })).toBeDisabled();
    expect(within(view).getByRole("button", { name: "Take Control" }).parentElement).toHaveAttribute(
      "title",
      "Take Control works on Windows PCs.",
    );
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("takes control, sends the keys to the PC, keeps Esc for it, and stops", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(within(tile("d1")).getByRole("button", { name: "View" }));
    const view = screen.getByRole("dialog", { name: "PC 10's screen" });
    await user.click(within(view).getByRole("button", { name: "Take Control" }));
    expect(lastSent()).toMatchObject({ type: "control", device: "d1" });
    answer();
    hubSide.send({ type: "device", device: { ...LAB[0], controlled_by: "Tess" } });
    expect(await within(view).findByText("In Control")).toBeInTheDocument();
    const from = hubSide.socket().messages().length;
    await user.keyboard("a{Escape}");
    const inputs = hubSide
      .socket()
      .messages()
      .slice(from)
      .filter((m) => m.type === "input");
    expect(inputs.flatMap((m) => m.events as unknown[])).toEqual([
      { kind: "key", code: "KeyA", down: true },
      { kind: "key", code: "KeyA", down: false },
      { kind: "key", code: "Escape", down: true },
      { kind: "key", code: "Escape", down: false },
    ]);
    expect(inputs.every((m) => m.device === "d1")).toBe(true);
    expect(screen.getByRole("dialog", { name: "PC 10's screen" })).toBeInTheDocument();
    await user.click(within(view).getByRole("button", { name: "Stop Control" }));
    expect(lastSent()).toMatchObject({ type: "control", device: null });
    expect(within(view).getByText("Live")).toBeInTheDocument();
  });

  it("says who else has control, and a refused control", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "device", device: { ...LAB[1], controlled_by: "Sam" } });
    render(<Page />);
    await user.click(within(tile("d2")).getByRole("button", { name: "View" }));
    const taken = screen.getByRole("button", { name: "Sam has control" });
    expect(taken).toBeDisabled();
    expect(taken.parentElement).toHaveAttribute("title", "Sam has control");
    await user.keyboard("{ArrowRight}");
    await user.click(screen.getByRole("button", { name: "Take Control" }));
    answer(false, "Another teacher has control of this PC.");
    expect(await screen.findByText("Couldn't take control")).toBeInTheDocument();
    expect(screen.getByText("Live")).toBeInTheDocument();
  });
});
