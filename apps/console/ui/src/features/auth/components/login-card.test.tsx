import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { LoginCard } from "@/features/auth/components/login-card";
import type { LabShell } from "@/lib/bridge";
import { setLocale } from "@/lib/i18n/locale";
import { hubSide } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

function installShell(link: object) {
  const shell: LabShell = {
    label: "main",
    invoke: vi.fn(async (command: string) => (command === "lab_link" ? link : null)),
    listen: async () => () => undefined,
    setTitle: () => undefined,
    setTheme: () => undefined,
  };
  window.labShell = shell;
}

beforeAll(() => {
  setLocale("en");
  hubSide.welcome({ needs_setup: true, lab_name: "Computer Lab 1" });
});
afterEach(() => {
  delete window.labShell;
});

describe("the set-up card", () => {
  it("refuses PINs that differ without sending anything", async () => {
    const user = userEvent.setup();
    render(<LoginCard />);
    expect(screen.getByRole("heading", { name: "Set Up PLOVEN Lab" })).toBeInTheDocument();
    expect(screen.getByLabelText(/Lab name/)).toHaveValue("Computer Lab 1");
    await user.type(screen.getByLabelText(/^Name/), "Ann");
    await user.type(screen.getByLabelText(/^PIN/), "2580aa");
    await user.type(screen.getByLabelText(/^Confirm PIN/), "2580ab");
    const before = hubSide.sent().length;
    await user.click(screen.getByRole("button", { name: "Create Admin Account" }));
    expect(screen.getByText("PINs don't match.")).toBeInTheDocument();
    expect(hubSide.sent()).toHaveLength(before);
    await user.type(screen.getByLabelText(/^Confirm PIN/), "x");
    expect(screen.queryByText("PINs don't match.")).toBeNull();
  });

  it("shows the hub's refusal translated", async () => {
    const user = userEvent.setup();
    render(<LoginCard />);
    await user.type(screen.getByLabelText(/^Name/), "Ann");
    await user.type(screen.getByLabelText(/^PIN/), "111111");
    await user.type(screen.getByLabelText(/^Confirm PIN/), "111111");
    await user.click(screen.getByRole("button", { name: "Create Admin Account" }));
    const sent = hubSide.sent().at(-1)!;
    expect(sent).toMatchObject({ type: "setup", name: "Ann", pin: "111111", lab_name: "Computer Lab 1" });
    act(() => setLocale("km"));
    hubSide.send({
      type: "auth",
      request_id: sent.request_id,
      result: { ok: false, error: "Name or PIN is not right.", user: null, token: null },
    });
    expect(await screen.findByText("ឈ្មោះ ឬលេខសម្ងាត់មិនត្រឹមត្រូវ។")).toBeInTheDocument();
    act(() => setLocale("en"));
  });
});

describe("the lab link line", () => {
  it("is not shown in a plain browser", () => {
    render(<LoginCard />);
    expect(screen.queryByText(/Lab at|Connecting to/)).toBeNull();
  });

  it.each([
    ["local", null, false],
    ["connecting", "Connecting to 10.0.0.7:7400…", true],
    ["connected", "Lab at 10.0.0.7:7400", false],
    ["unreachable", "10.0.0.7:7400 doesn't answer. Is it on? Retrying…", true],
    ["not_trusted", "10.0.0.7:7400 isn't the lab this computer trusts. Connect again and compare the fingerprint.", true],
    [
      "other_lab",
      "Careful: 10.0.0.7:7400 is now another lab, not the one this computer connected to. Ask the lab admin before you connect again.",
      true,
    ],
    ["failed", "Can't use the lab at 10.0.0.7:7400.", true],
  ])("%s gives its line", async (state, text, danger) => {
    installShell({ state, hub: "10.0.0.7:7400" });
    render(<LoginCard />);
    if (text === null) {
      await act(async () => undefined);
      expect(screen.queryByText(/10\.0\.0\.7/)).toBeNull();
      return;
    }
    // The program's answer comes in a later task.
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
    const line = screen.getByText(text);
    expect(line.className.includes("text-red-600")).toBe(danger);
  });
});
