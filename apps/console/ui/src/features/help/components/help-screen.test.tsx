import { act, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { HelpScreen } from "@/features/help/components/help-screen";
import { guideEn } from "@/features/help/guide/en";
import { guideKm } from "@/features/help/guide/km";
import type { Guide } from "@/features/help/guide/types";
import { setLocale } from "@/lib/i18n/locale";
import { getNavigation, showGuide, showPage } from "@/lib/navigation";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn("Ann");
});
afterEach(() => {
  vi.useRealTimers();
  act(() => setLocale("en"));
});

/** The record's shape without its texts: what the two languages must share. */
function shape(g: Guide) {
  return {
    steps: g.setup.steps.map((s) => ({
      id: s.id,
      ways: s.ways?.map((w) => ({ system: w.system, commands: w.commands?.map((c) => [!!c.code, c.shell ?? null]) })),
      pictures: s.pictures?.map((p) => p.shot),
      lockPreview: !!s.lockPreview,
      tip: !!s.tip,
    })),
    sections: g.teach.sections.map((s) => ({
      id: s.id,
      list: s.list?.length,
      rows: s.table?.rows.length,
      pictures: s.pictures?.map((p) => p.shot),
    })),
    need: g.setup.need.length,
  };
}

describe("the guide", () => {
  it("has the same structure in Khmer as in English, and only Khmer has a draft notice", () => {
    expect(shape(guideKm)).toEqual(shape(guideEn));
    expect(guideEn.ui.draft).toBeNull();
    expect(guideKm.ui.draft).toBeTruthy();
  });

  it("shows the numbered steps, without the tour card while the lab has no PCs", () => {
    act(() => showGuide("setup"));
    render(<HelpScreen />);
    expect(screen.getByRole("tab", { name: "Set up your lab" })).toHaveAttribute("aria-selected", "true");
    const headings = screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent);
    expect(headings).toEqual(["What you need", ...guideEn.setup.steps.map((s, i) => `${i + 1}${s.title}`)]);
    expect(screen.queryByText("New to PLOVEN Lab?")).toBeNull();
    // Markup is drawn as elements, never as HTML.
    expect(screen.getByText("Computer Lab 2 · Building B").tagName).toBe("EM");
    expect(screen.getByText("Create Admin Account").tagName).toBe("STRONG");
  });

  it("offers the tour once the lab has PCs, and Show Me Around sends the user to the lab", () => {
    hubSide.send({ type: "snapshot", devices: [device("a")] });
    render(<HelpScreen />);
    act(() => screen.getByRole("button", { name: "Show Me Around" }).click());
    expect(getNavigation().page).toBe("lab");
    hubSide.send({ type: "snapshot", devices: [] });
  });

  it("shows the draft notice in Khmer and a picture's caption as its text", () => {
    act(() => setLocale("km"));
    act(() => showGuide("teach"));
    render(<HelpScreen />);
    expect(screen.getByText(guideKm.ui.draft!)).toBeInTheDocument();
    const shot = screen.getByRole("img", { name: "ដៃដែលលើក ចាស់បំផុតមុន។" });
    expect(shot).toHaveAttribute("src", "./shots/km/help-queue.webp");
    act(() => shot.dispatchEvent(new Event("error")));
    expect(shot).toHaveAttribute("src", "./shots/en/help-queue.webp");
  });

  it("scrolls to the target 50 ms after opening and only after every picture has decoded", async () => {
    vi.useFakeTimers();
    // jsdom has no image decoding: each picture's decode waits until the test settles it.
    const settle: ((ok: boolean) => void)[] = [];
    const decode = vi.fn(() => new Promise<void>((resolve, reject) => settle.push((ok) => (ok ? resolve() : reject(new Error("bad"))))));
    Object.defineProperty(HTMLImageElement.prototype, "decode", { value: decode, configurable: true });
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    act(() => showGuide("setup", "add-pcs"));
    render(<HelpScreen />);
    await act(async () => vi.advanceTimersByTime(49));
    expect(decode).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(settle.length).toBe(document.images.length);
    expect(settle.length).toBeGreaterThan(2);
    // Every picture but the last has decoded or failed: no scrolling yet.
    await act(async () => settle.slice(0, -1).forEach((s, i) => s(i % 2 === 0)));
    expect(scrolled).not.toHaveBeenCalled();
    await act(async () => settle.at(-1)!(true));
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(scrolled.mock.contexts[0]).toBe(document.getElementById("add-pcs"));
  });

  it("keeps the chosen tab when another page was shown in between, and drops the target", () => {
    act(() => showGuide("teach", "hands"));
    act(() => showPage("settings"));
    act(() => showPage("help"));
    expect(getNavigation()).toMatchObject({ page: "help", tab: "teach", target: null });
    render(<HelpScreen />);
    expect(within(screen.getByRole("tablist")).getByRole("tab", { name: "Teaching" })).toHaveAttribute("aria-selected", "true");
  });
});
