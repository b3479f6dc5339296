import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { AuditScreen } from "@/features/admin/components/audit-screen";
import { setLocale } from "@/lib/i18n/locale";
import type { AuditEntry } from "@/lib/protocol";
import { hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

const entry = (id: number, change: Partial<AuditEntry> = {}): AuditEntry => ({
  id,
  at: 1_700_000_000_000 + id,
  actor: "Ann",
  action: "lock",
  targets: "PC1, PC2, PC3",
  sent: 3,
  ok: 3,
  detail: null,
  ...change,
});

const audits = () => hubSide.sent().filter((m) => m.type === "audit");
/** Answers the last audit query with `total` entries, giving the page's share of them. */
function answer(total: number, make: (id: number) => AuditEntry = (id) => entry(id)) {
  const q = audits().at(-1)!;
  const offset = q.offset as number;
  const count = Math.max(0, Math.min(50, total - offset));
  hubSide.send({ type: "audit", request_id: q.request_id, entries: Array.from({ length: count }, (_, i) => make(total - offset - i)), total });
}

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn("Ann");
  hubSide.send({ type: "users", users: [{ name: "Ann", role: "admin", created: 1, last_login: null }, { name: "Tess", role: "teacher", created: 1, last_login: null }] });
});

describe("the audit log", () => {
  it("shows the entries with their result chips and pages through them", async () => {
    const user = userEvent.setup();
    render(<AuditScreen />);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(audits().at(-1)).toMatchObject({ limit: 50, offset: 0 });
    expect(audits().at(-1)).not.toHaveProperty("who");
    answer(120, (id) =>
      id === 120 ? entry(id, { action: "start_class", targets: "", sent: 0, ok: 0, detail: "Maths" }) : id === 119 ? entry(id, { ok: 1 }) : entry(id),
    );
    await screen.findByText("1–50 of 120");
    const rows = screen.getAllByRole("row");
    expect(within(rows[0]!).getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["Time", "Who", "Action", "PCs", "Result", "Details"]);
    expect(within(rows[1]!).getAllByRole("cell").slice(1).map((c) => c.textContent)).toEqual(["Ann", "Start class", "", "—", "Maths"]);
    expect(within(rows[2]!).getAllByRole("cell")[4]).toHaveTextContent("1 of 3 PCs");
    expect(within(rows[3]!).getAllByRole("cell")[5]).toHaveTextContent("—");

    const pages = screen.getByRole("navigation", { name: "Pages" });
    expect(within(pages).getByRole("button", { name: "Previous" })).toBeDisabled();
    await user.click(within(pages).getByRole("button", { name: "Page 3" }));
    expect(audits().at(-1)).toMatchObject({ limit: 50, offset: 100 });
    answer(120);
    expect(await screen.findByText("101–120 of 120")).toBeInTheDocument();
    expect(within(pages).getByRole("button", { name: "Next" })).toBeDisabled();

    // Another filter while on page 3 starts again at page 1.
    await user.selectOptions(screen.getByRole("combobox", { name: "Who" }), "Tess");
    expect(audits().at(-1)).toMatchObject({ offset: 0, who: "Tess" });
    answer(10);
    expect(await screen.findByText("1–10 of 10")).toBeInTheDocument();
    expect(screen.queryByRole("navigation", { name: "Pages" })).toBeNull();

    await user.selectOptions(screen.getByRole("combobox", { name: "Action" }), "Rename lab");
    expect(audits().at(-1)).toMatchObject({ offset: 0, who: "Tess", action: "rename_lab" });
    answer(0);
    expect(await screen.findByText("No lines match.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Export CSV" })).toBeDisabled();
  });

  it("goes to the last page when the total shrank under the current one, and shows a failure", async () => {
    const user = userEvent.setup();
    render(<AuditScreen />);
    answer(300);
    await user.click(await screen.findByRole("button", { name: "Page 6" }));
    expect(audits().at(-1)).toMatchObject({ offset: 250 });
    // Meanwhile old entries ran out: only 120 are left.
    answer(120);
    await vi.waitFor(() => expect(audits().at(-1)).toMatchObject({ offset: 100 }));
    answer(120);
    expect(await screen.findByText("101–120 of 120")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Refresh" }));
    const q = audits().at(-1)!;
    hubSide.send({ type: "done", request_id: q.request_id, ok: false, error: "Only lab admins can do this." });
    expect(await screen.findByRole("alert")).toHaveTextContent("Only lab admins can do this.");
    expect(screen.getByText("101–120 of 120")).toBeInTheDocument();
  });

  it("sorts the action filter by the shown names", () => {
    render(<AuditScreen />);
    const options = within(screen.getByRole("combobox", { name: "Action" })).getAllByRole("option").map((o) => o.textContent);
    expect(options[0]).toBe("All actions");
    expect(options.slice(1)).toEqual([...options.slice(1)].sort((a, b) => a!.localeCompare(b!)));
    expect(options).toHaveLength(44);
  });
});
