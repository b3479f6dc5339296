import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { App } from "@/app/app";
import { closeLive, openLive } from "@/features/lab/live-store";
import { setLocale } from "@/lib/i18n/locale";
import { showPage } from "@/lib/navigation";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

// One intersection observer the test moves tiles in and out of.
const observed = new Set<Element>();
let report: ((entries: { target: Element; isIntersecting: boolean }[]) => void) | null = null;
class FakeObserver {
  constructor(callback: (entries: { target: Element; isIntersecting: boolean }[]) => void, init: { rootMargin: string }) {
    expect(init.rootMargin).toBe("200px 0px 200px 0px");
    report = callback;
  }
  observe(el: Element) {
    observed.add(el);
  }
  unobserve(el: Element) {
    observed.delete(el);
  }
  disconnect() {
    observed.clear();
  }
}
vi.stubGlobal("IntersectionObserver", FakeObserver);

const tile = (id: string) => document.querySelector(`[data-tile="${id}"]`)!;
const watches = () => hubSide.sent().filter((m) => m.type === "watch");
const liveViews = () => hubSide.sent().filter((m) => m.type === "live_view");

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
});

describe("the frame", () => {
  it("shows the card until a user is logged in, then the frame titled with the lab", () => {
    render(<App />);
    expect(screen.getByRole("heading", { name: "Log In" })).toBeInTheDocument();
    expect(document.title).toBe("PLOVEN Lab");
    void testHub.login("Ann", "2580aa");
    hubSide.loggedIn();
    expect(screen.getByRole("navigation", { name: "Main" })).toBeInTheDocument();
    expect(document.title).toBe("Room 7 – PLOVEN Lab");
    hubSide.send({ type: "class", class: { name: "Maths", by: "Ann", since: 1 } });
    expect(document.title).toBe("Maths – PLOVEN Lab");
    hubSide.send({ type: "class", class: null });
    expect(document.title).toBe("Room 7 – PLOVEN Lab");
  });

  it("watches the tiles near the view while the page is visible, and nothing when it is hidden", () => {
    render(<App />);
    hubSide.send({ type: "snapshot", devices: [device("a", { name: "PC 1" }), device("b", { name: "PC 2" }), device("c", { name: "PC 3" })] });
    const before = watches().length;
    act(() =>
      report!([
        { target: tile("c"), isIntersecting: true },
        { target: tile("a"), isIntersecting: true },
      ]),
    );
    act(() => report!([{ target: tile("b"), isIntersecting: false }]));
    act(() => report!([{ target: tile("c"), isIntersecting: false }]));
    let visibility = "hidden";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility as DocumentVisibilityState);
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    visibility = "visible";
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(watches().slice(before).map((w) => w.devices)).toEqual([["a", "c"], ["a"], [], ["a"]]);
  });

  it("shows the sidebar's pages, sends a teacher from the audit log to the lab, and Ctrl+F back to the lab", async () => {
    const user = userEvent.setup();
    render(<App />);
    const nav = screen.getByRole("navigation", { name: "Main" });
    await user.click(within(nav).getByRole("button", { name: "Audit log" }));
    expect(within(nav).getByRole("button", { name: "Audit log" })).toHaveAttribute("aria-current", "page");
    // The page's code loads on first use.
    expect(await screen.findByRole("heading", { name: "Audit log" })).toBeInTheDocument();

    // The hub now says this user is a teacher: the audit page gives way to the lab page, and the admin entries go.
    void testHub.login("Ann", "2580aa");
    hubSide.send({
      type: "auth",
      request_id: hubSide.socket().messages().at(-1)?.request_id,
      result: { ok: true, error: null, user: { name: "Ann", role: "teacher" }, token: "cd".repeat(32) },
    });
    expect(screen.queryByRole("heading", { name: "Audit log" })).toBeNull();
    expect(within(nav).getByRole("link", { name: "Room 7" })).toHaveAttribute("aria-current", "page");
    expect(within(nav).queryByRole("button", { name: "Audit log" })).toBeNull();
    expect(within(nav).queryByRole("button", { name: /^Add PCs/ })).toBeNull();

    await user.click(within(nav).getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("heading", { name: "Settings", level: 1 })).toBeInTheDocument();
    await user.keyboard("{Control>}f{/Control}");
    expect(screen.queryByRole("heading", { name: "Settings", level: 1 })).toBeNull();
    expect(within(nav).getByRole("link", { name: "Room 7" })).toHaveAttribute("aria-current", "page");
  });

  it("asks for the live view's PC only while the lab page shows", () => {
    void testHub.login("Ann", "2580aa");
    hubSide.loggedIn();
    render(<App />);
    hubSide.send({ type: "snapshot", devices: [device("a", { name: "PC 1" })] });
    const before = liveViews().length;
    act(() => openLive("a"));
    expect(screen.getByRole("dialog", { name: /PC 1/ })).toBeInTheDocument();
    act(() => showPage("settings"));
    expect(screen.getByRole("heading", { name: "Settings", level: 1 })).toBeInTheDocument();
    act(() => showPage("lab"));
    act(() => closeLive());
    expect(liveViews().slice(before).map((m) => m.device)).toEqual(["a", null, "a", null]);
  });
});
