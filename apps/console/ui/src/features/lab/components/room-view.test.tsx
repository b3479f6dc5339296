import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { NotificationArea } from "@/components/ui/notifications";
import { LabPage } from "@/features/lab/components/lab-page";
import { setLocale } from "@/lib/i18n/locale";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

function Page({ search = "" }: { search?: string }) {
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  return (
    <>
      <LabPage search={search} selection={selection} onSelection={setSelection} onVisible={() => undefined} />
      <NotificationArea />
    </>
  );
}

const LAB = [device("d1", { name: "PC 1" }), device("d2", { name: "PC 2" }), device("d3", { name: "PC 3" })];
const sent = () => hubSide.socket().messages();
const answerLast = () => hubSide.send({ type: "done", request_id: sent().at(-1)!.request_id, ok: true, error: null });

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn();
});

beforeEach(() => {
  window.localStorage.setItem("lab-view", "room");
  hubSide.send({ type: "snapshot", devices: LAB });
});

describe("the room view", () => {
  it("places the PCs of an unarranged room in order, one at a time", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "room", room: { rows: 1, cols: 4, seats: [] } });
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Place PCs in Order" }));
    for (const [id, col] of [["d1", 0], ["d2", 1], ["d3", 2]] as const) {
      await waitFor(() => expect(sent().at(-1)).toMatchObject({ type: "set_seat", device_id: id, seat: { row: 0, col } }));
      answerLast();
    }
    expect(await screen.findByText("3 PCs placed. Drag any that sit elsewhere.")).toBeInTheDocument();
  });

  it("selects a whole row, even a PC the search dims", async () => {
    const user = userEvent.setup();
    hubSide.send({
      type: "room",
      room: {
        rows: 2,
        cols: 2,
        seats: [
          { device_id: "d1", seat: { row: 0, col: 0 } },
          { device_id: "d3", seat: { row: 1, col: 1 } },
        ],
      },
    });
    render(<Page search="nothing like it" />);
    expect(document.querySelector("[data-tile=d3]")!.parentElement).toHaveClass("opacity-35");
    expect(screen.getByRole("group", { name: "Empty desk, row 2, seat 1" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Not on a desk (1)" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Select row 2" }));
    expect(screen.getByText(/· 1 selected$/)).toBeInTheDocument();
    expect(document.querySelector("[data-tile=d3] button")).toHaveAttribute("aria-pressed", "true");
  });

  it("arranges: a stepper sends the new size at once, and a picked PC is put on an empty desk", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "room", room: { rows: 1, cols: 2, seats: [{ device_id: "d1", seat: { row: 0, col: 0 } }] } });
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Arrange Room" }));
    await user.click(screen.getByRole("button", { name: "More rows" }));
    expect(sent().at(-1)).toMatchObject({ type: "set_room", rows: 2, cols: 2 });
    answerLast();
    const putHere = screen.getByRole("button", { name: "Put here" });
    expect(putHere).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Move PC 3" }));
    expect(screen.getByText(/PC 3: now click a desk\./)).toBeInTheDocument();
    await user.click(putHere);
    expect(sent().at(-1)).toMatchObject({ type: "set_seat", device_id: "d3", seat: { row: 0, col: 1 } });
  });
});
