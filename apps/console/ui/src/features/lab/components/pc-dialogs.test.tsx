import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { infoRows, removePcs, RenamePcDialog } from "@/features/lab/components/pc-dialogs";
import { dateFormats } from "@/lib/i18n/date-formats";
import { en } from "@/lib/i18n/en";
import { setLocale } from "@/lib/i18n/locale";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

const NOW = 1_800_000_000_000;
const rows = (d: Parameters<typeof infoRows>[2]) => Object.fromEntries(infoRows(en, dateFormats("en"), d, NOW));

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn("Ann");
});

describe("Get Info", () => {
  it("gives every row of an online PC whose student is an administrator", () => {
    const d = device("d1", {
      name: "PC 4",
      hostname: "lab-04",
      user: "dara",
      app: "Typing Tutor",
      user_admin: true,
      locked: true,
      internet_off: true,
      blocked: ["example.com", "example.net"],
      mem_used_mb: 3 * 1024 + 512,
      mem_total_mb: 8 * 1024,
      cpu_percent: 12.6,
      hardware: { maker: "Acme", model: "Mini 3", serial: "SN-1" },
      agent_version: "0.1.10",
    });
    expect(infoRows(en, dateFormats("en"), d, NOW)).toEqual([
      ["PC name", "PC 4"],
      ["Computer name", "lab-04"],
      ["Student", "dara"],
      ["Status", "Locked"],
      ["Open app", "Typing Tutor"],
      ["Internet", "Off (teacher)"],
      ["Blocked websites", "example.com, example.net"],
      ["Student account", "Administrator"],
      ["Memory", "3.5 GB of 8.0 GB used"],
      ["Processor", "13% busy"],
      ["System", "Windows 11"],
      ["Hardware", "Acme Mini 3"],
      ["Serial number", "SN-1"],
      ["PLOVEN Lab", "Agent 0.1.10"],
      ["Student app", "Running"],
      ["Device ID", "d1"],
    ]);
  });

  it.each([
    ["offline", { presence: "offline", last_seen: NOW - 5 * 60_000, user: "dara" }, {
      Status: "Offline · last seen 5 min ago", "Open app": "—", Internet: "—", Memory: "—", Processor: "—", "Student app": "—",
    }],
    ["not connected", { presence: "missing" }, { Status: "On, PLOVEN Lab not running", "Student app": "—" }],
    ["online, nobody, no figures", { cpu_percent: null, mem_total_mb: 0 }, {
      Student: "Nobody logged in", "Open app": "None", Processor: "0% busy", Memory: "—", Hardware: "Not known", "Serial number": "—",
    }],
    ["online without the student app", { user: "dara", student_app: false }, { Status: "Online", "Student app": "Not running" }],
  ] as const)("%s", (_, change, expected) => {
    const shown = rows(device("d2", change));
    expect(shown).toMatchObject(expected);
    expect(shown).not.toHaveProperty("Computer name");
    expect(shown).not.toHaveProperty("Student account");
  });
});

describe("renaming", () => {
  const lab = [
    device("a", { name: "PC1" }),
    device("b", { name: "PC2" }),
    device("c", { name: "PC 4" }),
    device("d", { hostname: "lab-07" }),
  ];

  it("offers the next free name, shows the hub's refusal under the field, and sends the trimmed name", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<RenamePcDialog device={lab[3]!} devices={lab} onClose={onClose} />);
    const field = screen.getByRole("textbox", { name: "Name" });
    expect(field).toHaveValue("PC3");
    expect(screen.getByText("Computer name: lab-07")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Save" }));
    const sent = hubSide.sent().at(-1)!;
    expect(sent).toMatchObject({ type: "rename_pc", device_id: "d", name: "PC3" });
    hubSide.send({ type: "done", request_id: sent.request_id, ok: false, error: "Another PC already has this name." });
    expect(await screen.findByText("Another PC already has this name.")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("clears a PC's name with an empty field, and closes without sending for the same name", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const { unmount } = render(<RenamePcDialog device={lab[2]!} devices={lab} onClose={onClose} />);
    const before = hubSide.sent().length;
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(hubSide.sent()).toHaveLength(before);
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();

    render(<RenamePcDialog device={lab[2]!} devices={lab} onClose={onClose} />);
    await user.clear(screen.getByRole("textbox", { name: "Name" }));
    await user.click(screen.getByRole("button", { name: "Save" }));
    const sent = hubSide.sent().at(-1)!;
    expect(sent).toMatchObject({ type: "rename_pc", device_id: "c", name: "" });
    hubSide.send({ type: "done", request_id: sent.request_id, ok: true, error: null });
    await vi.waitFor(() => expect(onClose).toHaveBeenCalledTimes(2));
  });
});

describe("removing PCs", () => {
  it("unpairs each PC in turn and counts the ones that went", async () => {
    const asked: string[] = [];
    const client = {
      unpair: async (id: string) => {
        asked.push(id);
        if (id === "b") throw new Error("That PC is not in this lab.");
      },
    };
    expect(await removePcs(en, client, ["a", "c"])).toEqual({ tone: "success", title: "2 PCs removed" });
    expect(await removePcs(en, client, ["a", "b", "c"])).toEqual({
      tone: "danger",
      title: "2 of 3 PCs removed",
      description: "That PC is not in this lab.",
    });
    expect(asked).toEqual(["a", "c", "a", "b", "c"]);
  });
});
