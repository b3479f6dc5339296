import { render, screen } from "@testing-library/react";
import { NotificationArea } from "@/components/ui/notifications";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { offerRows } from "@/features/admin/components/student-pcs-section";
import { PairingDialog } from "@/features/admin/components/pairing-dialog";
import { timerLine } from "@/features/admin/lib/pairing";
import { en } from "@/lib/i18n/en";
import { setLocale } from "@/lib/i18n/locale";
import { hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

const pc = (id: string, hostname: string, extra: object = {}) => ({
  id,
  hostname,
  os: "PLOVEN OS 1",
  mac: null,
  hardware: null,
  asked_at: 0,
  ...extra,
});

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn("Ann");
});

describe("the timer line", () => {
  it.each([
    [600_000, 1_000, 0, "Expires in 9:59"],
    [600_000, 1_600, 0, "Expires in 9:58"],
    [600_000, 700_000, 0, "Expires in 0:00"],
    [65_000, 0, 1, "Expires in 1:05 · 1 wrong try (closes at 5)"],
    [null, 0, 3, "Development code: always open · 3 wrong tries (closes at 5)"],
  ] as const)("expiring at %s, now %i, %i wrong", (expires, now, failures, line) => {
    expect(timerLine(en, { expires_at: expires, failures }, now)).toBe(line);
  });
});

describe("the pairing dialog", () => {
  it("shows the code as six boxes and the waiting PCs, and approves them all one after the other", async () => {
    const user = userEvent.setup();
    hubSide.send({
      type: "pairing",
      pairing: {
        code: "481205",
        expires_at: Date.now() + 300_000,
        failures: 0,
        waiting: [
          pc("p1", "pc-a", { hardware: { maker: "Acme", model: "Mini 3", serial: "S1" }, mac: "aa:bb:cc:dd:ee:01" }),
          pc("p2", "pc-b"),
          pc("p3", "pc-c"),
        ],
      },
    });
    render(
      <>
        <PairingDialog onClose={() => undefined} />
        <NotificationArea />
      </>,
    );
    expect(screen.getByRole("group", { name: "Pairing code 4 8 1 2 0 5" })).toBeInTheDocument();
    expect(screen.getByText("sudo seatwarden pair 481205")).toBeInTheDocument();
    expect(screen.getByText("3 waiting")).toBeInTheDocument();
    expect(screen.getByText("Acme Mini 3 · aa:bb:cc:dd:ee:01")).toBeInTheDocument();
    expect(screen.getAllByText("PLOVEN OS 1")).toHaveLength(2);

    await user.click(screen.getByRole("button", { name: "Approve All (3 PCs)" }));
    const approvals = () => hubSide.sent().filter((m) => m.type === "approve_pairing");
    const answer = (ok: boolean, error: string | null = null) =>
      hubSide.send({ type: "done", request_id: approvals().at(-1)!.request_id, ok, error });
    expect(approvals().map((m) => m.pairing_id)).toEqual(["p1"]);
    answer(true);
    await vi.waitFor(() => expect(approvals()).toHaveLength(2));
    answer(false, "That PC is no longer waiting.");
    await vi.waitFor(() => expect(approvals()).toHaveLength(3));
    answer(true);
    expect(approvals().map((m) => m.pairing_id)).toEqual(["p1", "p2", "p3"]);
    // The notification area sits outside the modal, hidden from its accessibility tree meanwhile.
    const refusal = (await screen.findByText("That PC is no longer waiting.")).closest("[role=alert]");
    expect(refusal).toHaveTextContent("Not done");
  });

  it("declines one PC and closes pairing; without a code it offers to open", async () => {
    const user = userEvent.setup();
    hubSide.send({
      type: "pairing",
      pairing: { code: "111222", expires_at: Date.now() + 60_000, failures: 2, waiting: [pc("p9", "pc-z")] },
    });
    render(<PairingDialog onClose={() => undefined} />);
    expect(screen.queryByRole("button", { name: /Approve All/ })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Decline" }));
    expect(hubSide.sent().at(-1)).toMatchObject({ type: "reject_pairing", pairing_id: "p9" });
    expect(screen.getByRole("button", { name: "Approve pc-z" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Close Pairing" }));
    expect(hubSide.sent().at(-1)).toMatchObject({ type: "close_pairing" });
    hubSide.send({ type: "pairing", pairing: { code: null, expires_at: null, failures: 0, waiting: [] } });
    expect(screen.getByText("Pairing is closed.")).toBeInTheDocument();
    expect(screen.getByText("None yet")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Open for 10 Minutes" }));
    expect(hubSide.sent().at(-1)).toMatchObject({ type: "open_pairing" });
  });
});

describe("the update rows", () => {
  const devices = [
    { presence: "online", agent_version: "0.1.9" },
    { presence: "online", agent_version: "0.1.10" },
    { presence: "offline", agent_version: "0.1.8" },
  ] as const;
  it.each([
    ["no offer, no folder", null, { hint: null, older: null }],
    ["no offer", { offer: null, folder: "/srv/updates" }, { hint: "Put PLOVEN-signed packages in /srv/updates", older: null }],
    [
      "a PLOVEN offer",
      { offer: { version: "0.1.10", size: 12_345_678, ploven: true }, folder: "/srv/updates" },
      { hint: "Signed by PLOVEN · 12.3 MB", older: { text: "1 of 2 online PCs run an older version", k: 1 } },
    ],
    [
      "a test-key offer nobody needs",
      { offer: { version: "0.1.9", size: 50_000, ploven: false }, folder: null },
      { hint: "Signed with a test key, not PLOVEN's · 0.1 MB", older: { text: "All online PCs are up to date", k: 0 } },
    ],
  ] as const)("%s", (_, update, rows) => {
    expect(offerRows(en, update, devices)).toEqual(rows);
  });

  it("says runs for one online PC", () => {
    const rows = offerRows(en, { offer: { version: "1.0", size: 0, ploven: true }, folder: null }, [devices[0]]);
    expect(rows.older?.text).toBe("1 of 1 online PC runs an older version");
    expect(en.updates.confirmTitle(1, "1.0")).toBe("Update 1 PC to 1.0?");
  });
});
