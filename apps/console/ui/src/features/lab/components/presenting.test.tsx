import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, type Mock, vi } from "vitest";
import { NotificationArea } from "@/components/ui/notifications";
import { LabPage } from "@/features/lab/components/lab-page";
import { usePresentingEnded } from "@/features/lab/presenting";
import { setLocale } from "@/lib/i18n/locale";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

function Page() {
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  usePresentingEnded();
  return (
    <>
      <LabPage search="" selection={selection} onSelection={setSelection} onVisible={() => undefined} />
      <NotificationArea />
    </>
  );
}

const LAB = [device("d1", { name: "PC 1" }), device("d2", { name: "PC 2" }), device("d3", { name: "PC 3" })];
type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
let invoke: Mock<Invoke>;
let ended: ((payload: unknown) => void) | null;

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn();
});

beforeEach(() => {
  hubSide.send({ type: "snapshot", devices: LAB });
  hubSide.send({ type: "presenting", presenting: null });
  invoke = vi.fn<Invoke>(async () => null);
  ended = null;
  window.labShell = {
    label: "main",
    invoke,
    listen: async (_event, handler) => {
      ended = handler;
      return () => undefined;
    },
    setTitle: () => undefined,
    setTheme: () => undefined,
  };
});

afterEach(() => {
  // The presentation this console started ends with the test.
  act(() => ended?.({ error: null }));
  delete window.labShell;
});

describe("presenting", () => {
  it("presents full screen with the session token and stops through the program", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Present" }));
    await user.click(screen.getByRole("menuitem", { name: /^Full Screen/ }));
    expect(invoke).toHaveBeenCalledWith("present_start", { token: testHub.sessionToken(), targets: [], mode: "full_screen" });
    const alert = await screen.findByText("Presenting to all 3 online · full screen");
    await user.click(within(alert.closest("[role=status]") as HTMLElement).getByRole("button", { name: "Stop Presenting" }));
    expect(invoke).toHaveBeenLastCalledWith("present_stop", undefined);
    act(() => ended?.({ error: "the lab closed the connection" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Presenting stoppedthe lab closed the connection");
    expect(screen.queryByText(/^Presenting to/)).toBeNull();
    expect(screen.getByRole("button", { name: "Present" })).toBeInTheDocument();
  });

  it("says the program is needed when presenting is unavailable", async () => {
    const user = userEvent.setup();
    invoke.mockRejectedValueOnce(new Error("unavailable"));
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Present" }));
    await user.click(screen.getByRole("menuitem", { name: /^In a Window/ }));
    expect(await screen.findByText("Presenting needs the PLOVEN Lab app on Windows or Mac.")).toBeInTheDocument();
    expect(screen.queryByText(/^Presenting to/)).toBeNull();
  });

  it("has no Present control in a plain browser, and lets an admin stop another console's presentation", async () => {
    const user = userEvent.setup();
    delete window.labShell;
    hubSide.send({ type: "presenting", presenting: { by: "Tess", mode: "window", targets: [], since: 1 } });
    render(<Page />);
    expect(screen.queryByRole("button", { name: "Present" })).toBeNull();
    const alert = screen.getByText("Tess is presenting").closest("[role=status]") as HTMLElement;
    await user.click(within(alert).getByRole("button", { name: "Stop Presenting" }));
    expect(hubSide.socket().messages().at(-1)).toMatchObject({ type: "stop_presenting" });
  });
});
