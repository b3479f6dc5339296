import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { NotificationArea } from "@/components/ui/notifications";
import { LabPage } from "@/features/lab/components/lab-page";
import { useClassKeeping } from "@/features/lab/hooks/use-lesson";
import { readPast } from "@/features/lab/lesson-record";
import { setLocale } from "@/lib/i18n/locale";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

function Page() {
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  useClassKeeping();
  return (
    <>
      <LabPage search="" selection={selection} onSelection={setSelection} onVisible={() => undefined} />
      <NotificationArea />
    </>
  );
}

const sent = () => hubSide.socket().messages();
const CLASS = { name: "Grade 9A", by: "Ann", since: Date.now() - 5 * 60_000 };

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn();
});

beforeEach(() => {
  window.localStorage.clear();
  hubSide.send({ type: "snapshot", devices: [device("d1", { name: "PC 1", user: "dara" })] });
  hubSide.send({ type: "class", class: null });
});

describe("classes on the lab page", () => {
  it("starts with the trimmed name, or Class, and shows a refusal with the hub's reason", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "Start Class" }));
    await user.type(screen.getByRole("textbox", { name: "Class" }), "  Grade 9A  ");
    await user.click(screen.getByRole("button", { name: "Start" }));
    expect(sent().at(-1)).toMatchObject({ type: "start_class", name: "Grade 9A" });
    hubSide.send({ type: "done", request_id: sent().at(-1)!.request_id, ok: false, error: "A class is already running." });
    expect(await screen.findByRole("alert")).toHaveTextContent("Class not startedA class is already running.");
    await user.click(screen.getByRole("button", { name: "Start Class" }));
    const recent = screen.getByRole("region", { name: "Recent" });
    expect(within(recent).getByRole("button", { name: "Grade 9A" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Start" }));
    expect(sent().at(-1)).toMatchObject({ type: "start_class", name: "Class" });
  });

  it("opens the summary once when the hub's class event comes before the end's answer", async () => {
    const user = userEvent.setup();
    hubSide.send({ type: "class", class: CLASS });
    render(<Page />);
    expect(screen.getByText(/^Room 7 · Ann started it at \d\d:\d\d · 5 min · 1 of 1 PC online$/)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "End Class" }));
    const end = sent().at(-1)!;
    expect(end).toMatchObject({ type: "end_class" });
    hubSide.send({ type: "class", class: null });
    hubSide.send({ type: "done", request_id: end.request_id, ok: true, error: null });
    const summary = await screen.findByRole("dialog", { name: "Grade 9A" });
    expect(within(summary).getByText(/^Class Summary · /)).toBeInTheDocument();
    expect(within(summary).getByRole("list", { name: "Students" })).toHaveTextContent("dara");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(readPast().map((p) => p.startedAt)).toEqual([CLASS.since]);
  });
});
