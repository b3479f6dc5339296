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

describe("switching labs", () => {
  const FINGERPRINT = "0a1b 2c3d 4e5f 6071 8293 a4b5 c6d7 e8f9";
  function installSwitchingShell(link: object, commands: Record<string, (args: unknown) => Promise<unknown>>) {
    const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) =>
      command === "lab_link" ? link : (commands[command]?.(args) ?? null),
    );
    window.labShell = { label: "main", invoke, listen: async () => () => undefined, setTitle: () => undefined, setTheme: () => undefined };
    return invoke;
  }
  const settle = () => act(async () => await new Promise((r) => setTimeout(r, 10)));

  it.each([
    ["local", ["Connect to Another Lab…"]],
    ["connected", ["Use This Computer's Lab…"]],
    ["unreachable", ["Connect to Another Lab…", "Use This Computer's Lab…"]],
  ])("offers the switches that fit a %s link", async (state, buttons) => {
    installSwitchingShell({ state, hub: "10.0.0.7:7400" }, {});
    render(<LoginCard />);
    await settle();
    const offered = screen.queryAllByRole("button", { name: /Lab…$/ }).map((b) => b.textContent);
    expect(offered).toEqual(buttons);
  });

  it("probes the typed address, shows the fingerprint on two lines and connects to the address the probe answered", async () => {
    const user = userEvent.setup();
    const invoke = installSwitchingShell(
      { state: "local", hub: "" },
      {
        probe_lab: async () => ({ hub: "10.0.0.7:7400", fingerprint: FINGERPRINT, check: "changed", previous: "Room 3" }),
        connect_lab: () => new Promise(() => undefined),
      },
    );
    render(<LoginCard />);
    await settle();
    await user.click(screen.getByRole("button", { name: "Connect to Another Lab…" }));
    const next = screen.getByRole("button", { name: "Next" });
    expect(next).toBeDisabled();
    await user.type(screen.getByRole("textbox", { name: /Lab address/ }), " 10.0.0.7 ");
    await user.click(next);
    expect(invoke).toHaveBeenCalledWith("probe_lab", { address: " 10.0.0.7 " });
    await screen.findByRole("heading", { name: "Compare the Fingerprint" });
    expect([...screen.getByTestId("probe-fingerprint").children].map((l) => l.textContent)).toEqual([
      "0a1b 2c3d 4e5f 6071",
      "8293 a4b5 c6d7 e8f9",
    ]);
    expect(
      screen.getByText("Careful: this address was another lab (Room 3). Connect only if the lab admin set it up again."),
    ).toBeInTheDocument();
    const connect = screen.getByRole("button", { name: "They Match, Connect" });
    expect(connect.className).toContain("bg-red-600");
    await user.click(connect);
    expect(invoke).toHaveBeenCalledWith("connect_lab", { address: "10.0.0.7:7400", fingerprint: FINGERPRINT });
    expect(await screen.findByText("Restarting to connect…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Back" })).toBeDisabled();
  });

  it.each([
    ["bad_address", "Type an address like 192.168.1.10."],
    ["this_computer", "That's this computer. Type the lab computer's address."],
    ["unreachable", "Nothing answers there. Check the address and that the lab computer is on."],
    ["not_a_lab", "That computer isn't a PLOVEN Lab that allows remote connections."],
    ["changed_meanwhile", "The fingerprint changed meanwhile. Start again."],
    ["cannot_save", "Couldn't save the lab on this computer."],
    ["set_by_environment", "IT set this computer to one fixed lab (LAB_REMOTE_HUB)."],
    ["something_new", "the program's own detail"],
  ])("words the failure %s", async (code, text) => {
    const user = userEvent.setup();
    installSwitchingShell(
      { state: "local", hub: "" },
      { probe_lab: () => Promise.reject({ code, detail: "the program's own detail" }) },
    );
    render(<LoginCard />);
    await settle();
    await user.click(screen.getByRole("button", { name: "Connect to Another Lab…" }));
    await user.type(screen.getByRole("textbox", { name: /Lab address/ }), "10.0.0.7");
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("restarts on this computer's lab and shows a failure", async () => {
    const user = userEvent.setup();
    const invoke = installSwitchingShell(
      { state: "connected", hub: "10.0.0.7:7400" },
      { use_this_computer: () => Promise.reject({ code: "cannot_save", detail: "" }) },
    );
    render(<LoginCard />);
    await settle();
    await user.click(screen.getByRole("button", { name: "Use This Computer's Lab…" }));
    await screen.findByRole("dialog", { name: "Use This Computer's Lab?" });
    await user.click(screen.getByRole("button", { name: "Restart" }));
    expect(invoke).toHaveBeenCalledWith("use_this_computer", undefined);
    expect(await screen.findByText("Couldn't save the lab on this computer.")).toBeInTheDocument();
  });
});
