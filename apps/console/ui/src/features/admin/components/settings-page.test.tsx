import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { SettingsPage } from "@/features/admin/components/settings-page";
import { setLocale } from "@/lib/i18n/locale";
import { hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

const DAY = 86_400_000;

function logIn(name: string, role: "admin" | "teacher") {
  void testHub.login(name, "2580aa").catch(() => undefined);
  const id = hubSide.socket().messages().at(-1)?.request_id;
  hubSide.send({ type: "auth", request_id: id, result: { ok: true, error: null, user: { name, role }, token: "ab".repeat(32) } });
}

const lastSent = () => hubSide.sent().at(-1)!;
const answer = (ok: boolean, error: string | null = null) =>
  hubSide.send({ type: "done", request_id: lastSent().request_id, ok, error });

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
});

describe("the settings page of an admin", () => {
  beforeAll(() => {
    logIn("ann", "admin");
    hubSide.send({
      type: "users",
      users: [
        { name: "Tess", role: "teacher", created: 10 * DAY, last_login: null },
        { name: "Ann", role: "admin", created: DAY, last_login: 2 * DAY },
        { name: "Bo", role: "admin", created: 3 * DAY, last_login: null },
      ],
    });
  });

  it("lists admins first with their chips, your own row without a menu", () => {
    render(<SettingsPage />);
    const rows = within(screen.getByRole("list", { name: "Teachers and PINs" })).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringMatching(/^AAnnLab adminYouLast logged in .* · Added /),
      expect.stringMatching(/^BBoLab adminNever logged in · Added /),
      expect.stringMatching(/^TTessNever logged in · Added /),
    ]);
    expect(within(rows[0]!).queryByRole("button")).toBeNull();
    expect(within(rows[1]!).getByRole("button", { name: "Actions for Bo" })).toBeInTheDocument();
    // A teacher exists, so the footer has no second sentence.
    expect(screen.getByText("Who can log in. Lab admins also add PCs, manage teachers and see the audit log.")).toBeInTheDocument();
  });

  it("checks the form before sending, in order, then adds the teacher", async () => {
    const user = userEvent.setup();
    render(<SettingsPage />);
    await user.click(screen.getByRole("button", { name: "Add Teacher…" }));
    const dialog = screen.getByRole("dialog", { name: "Add Teacher" });
    expect(within(dialog).getByLabelText(/^Name/)).toHaveFocus();
    const before = hubSide.sent().length;
    const steps: [name: string, pin: string, confirm: string, error: string][] = [
      ["   ", "111111", "111111", "Enter their name."],
      ["Tess", "111111", "111111", "Too easy to guess."],
      ["Tess", "1234567", "1234568", "PINs don't match."],
      ["Tess", "12345", "12345", "Use at least 6 digits or letters."],
    ];
    for (const [name, pin, confirm, error] of steps) {
      for (const [label, value] of [[/^Name/, name], [/^New PIN/, pin], [/^Confirm PIN/, confirm]] as const) {
        await user.clear(within(dialog).getByLabelText(label));
        await user.type(within(dialog).getByLabelText(label), value);
      }
      await user.click(within(dialog).getByRole("button", { name: "Add Teacher" }));
      expect(within(dialog).getByText(error)).toBeInTheDocument();
    }
    expect(hubSide.sent()).toHaveLength(before);

    await user.clear(within(dialog).getByLabelText(/^New PIN/));
    await user.type(within(dialog).getByLabelText(/^New PIN/), "teach-42");
    expect(within(dialog).queryByText("Use at least 6 digits or letters.")).toBeNull();
    await user.clear(within(dialog).getByLabelText(/^Confirm PIN/));
    await user.type(within(dialog).getByLabelText(/^Confirm PIN/), "teach-42");
    await user.click(within(dialog).getByRole("switch", { name: "Lab admin" }));
    await user.click(within(dialog).getByRole("button", { name: "Add Teacher" }));
    expect(lastSent()).toMatchObject({ type: "add_user", name: "Tess", pin: "teach-42", role: "admin" });
    answer(false, "That name is already taken.");
    expect(await within(dialog).findByText("That name is already taken.")).toBeInTheDocument();
    expect(within(dialog).getByLabelText(/^New PIN/)).toHaveValue("teach-42");

    await user.clear(within(dialog).getByLabelText(/^Name/));
    await user.type(within(dialog).getByLabelText(/^Name/), "  Dara ");
    await user.click(within(dialog).getByRole("button", { name: "Add Teacher" }));
    expect(lastSent()).toMatchObject({ type: "add_user", name: "Dara" });
    answer(true);
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("resets a PIN and removes an account from the row menu", async () => {
    const user = userEvent.setup();
    render(<SettingsPage />);
    await user.click(screen.getByRole("button", { name: "Actions for Tess" }));
    await user.click(screen.getByRole("menuitem", { name: "Reset PIN…" }));
    const dialog = screen.getByRole("dialog", { name: "Reset PIN" });
    expect(dialog).toHaveTextContent("Tess is logged out everywhere and logs in with the new PIN.");
    expect(within(dialog).getByLabelText(/^New PIN/)).toHaveFocus();
    await user.type(within(dialog).getByLabelText(/^New PIN/), "fresh-pin");
    await user.type(within(dialog).getByLabelText(/^Confirm PIN/), "fresh-pin");
    await user.click(within(dialog).getByRole("button", { name: "Set New PIN" }));
    expect(lastSent()).toMatchObject({ type: "reset_pin", name: "Tess", pin: "fresh-pin" });
    answer(true);
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await user.click(screen.getByRole("button", { name: "Actions for Tess" }));
    await user.click(screen.getByRole("menuitem", { name: "Remove…" }));
    const confirm = screen.getByRole("alertdialog", { name: "Remove Tess?" });
    await user.click(within(confirm).getByRole("button", { name: "Remove" }));
    expect(lastSent()).toMatchObject({ type: "remove_user", name: "Tess" });
  });

  it("adds the no-teachers sentence while only admins exist", () => {
    hubSide.send({ type: "users", users: [{ name: "Ann", role: "admin", created: DAY, last_login: null }] });
    render(<SettingsPage />);
    expect(
      screen.getByText(
        "Who can log in. Lab admins also add PCs, manage teachers and see the audit log. No teachers yet. Each logs in with their own name and PIN.",
      ),
    ).toBeInTheDocument();
  });

  it("saves the lab's name only when it changed", async () => {
    const user = userEvent.setup();
    render(<SettingsPage />);
    const field = screen.getByLabelText(/^Lab name/);
    const save = screen.getByRole("button", { name: "Save" });
    expect(field).toHaveValue("Room 7");
    await user.clear(field);
    await user.type(field, "  Room 7  ");
    expect(save).toBeDisabled();
    await user.clear(field);
    await user.type(field, "   ");
    expect(save).toBeDisabled();
    await user.clear(field);
    await user.type(field, "Room 8");
    await user.click(save);
    expect(lastSent()).toMatchObject({ type: "rename_lab", name: "Room 8" });
    answer(false, "Enter a lab name of up to 60 characters.");
    expect(await screen.findByText("Enter a lab name of up to 60 characters.")).toBeInTheDocument();
    // The field takes a new name the hub tells.
    hubSide.send({ type: "lab", name: "Room 9" });
    expect(field).toHaveValue("Room 9");
  });

  it("checks for an update only when Advanced opens, and shows the hub's folder", async () => {
    const user = userEvent.setup();
    render(<SettingsPage />);
    const checks = () => hubSide.sent().filter((m) => m.type === "check_update").length;
    const before = checks();
    expect(screen.queryByText("Lab fingerprint")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Advanced" }));
    expect(checks()).toBe(before + 1);
    hubSide.send({ type: "update", offer: null, folder: "/var/lib/lab/updates" });
    expect(screen.getByText("Put PLOVEN-signed packages in /var/lib/lab/updates")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Check Again" }));
    expect(checks()).toBe(before + 2);
  });
});

describe("the settings page of a teacher", () => {
  beforeAll(() => logIn("Tess", "teacher"));

  it("shows the lab's name as text and only the fingerprint under Advanced", async () => {
    const user = userEvent.setup();
    render(<SettingsPage />);
    expect(screen.getByText("Only lab admins can rename the lab.")).toBeInTheDocument();
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.queryByText("Teachers and PINs")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Advanced" }));
    expect(screen.getByText("0123 4567 89ab cdef 0123 4567 89ab cdef")).toBeInTheDocument();
    expect(screen.queryByText("Student PCs")).toBeNull();
    expect(screen.queryByText("Usage Reports")).toBeNull();
  });
});
