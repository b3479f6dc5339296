import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { NotificationArea } from "@/components/ui/notifications";
import { LabPage } from "@/features/lab/components/lab-page";
import { setLocale } from "@/lib/i18n/locale";
import { device, hubSide, testHub } from "@/testing/test-hub";

vi.mock("@/lib/hub", async () => ({ hub: (await import("@/testing/test-hub")).testHub }));

function Page() {
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  return (
    <>
      <LabPage search="" selection={selection} onSelection={setSelection} onVisible={() => undefined} />
      <NotificationArea />
    </>
  );
}

/** A file of that size, without the bytes. */
function file(name: string, size: number, lastModified = 1): File {
  const f = new File([], name, { lastModified });
  Object.defineProperty(f, "size", { value: size });
  return f;
}

beforeAll(() => {
  setLocale("en");
  hubSide.welcome();
  void testHub.login("Ann", "2580aa");
  hubSide.loggedIn();
});

beforeEach(() => {
  hubSide.send({ type: "snapshot", devices: [device("d1", { name: "PC 1" }), device("d2", { name: "PC 2" })] });
});

async function openDialog() {
  const user = userEvent.setup();
  render(<Page />);
  await user.click(screen.getByRole("button", { name: "Send Files" }));
  const dialog = screen.getByRole("dialog", { name: "Send Files" });
  const picker = dialog.querySelector("input[type=file]") as HTMLInputElement;
  return { user, dialog, choose: (files: File[]) => user.upload(picker, files), picker };
}

describe("the Send Files dialog", () => {
  it("lists each file once with its size and counts them", async () => {
    const { dialog, choose, picker } = await openDialog();
    await choose([file("empty.txt", 0), file("notes.txt", 1_048_576)]);
    expect(picker.value).toBe("");
    await choose([file("notes.txt", 1_048_576)]);
    expect(within(dialog).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["empty.txt0 KB×", "notes.txt1.0 MB×"]);
    expect(within(dialog).getByText("2 files · 1.0 MB")).toBeInTheDocument();
    expect(within(dialog).getByText("To All 2 online")).toBeInTheDocument();
  });

  it("holds Send back over 20 files or 200 MB until one is removed", async () => {
    const { user, dialog, choose } = await openDialog();
    await choose(Array.from({ length: 21 }, (_, i) => file(`f${i}.txt`, 10)));
    expect(within(dialog).getByRole("alert")).toHaveTextContent("At most 20 files at a time.");
    expect(within(dialog).getByRole("button", { name: "Send" })).toBeDisabled();
    await user.click(within(dialog).getByRole("button", { name: "Remove f3.txt" }));
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect(within(dialog).getByRole("button", { name: "Send" })).toBeEnabled();
    await user.click(within(dialog).getByRole("button", { name: "Remove f4.txt" }));
    await choose([file("big.iso", 209_715_200)]);
    expect(within(dialog).getByRole("alert")).toHaveTextContent("At most 200 MB at a time.");
    expect(within(dialog).getByRole("button", { name: "Send" })).toBeDisabled();
  });

  it("shows the hub's refusal in the dialog and keeps the list", async () => {
    const { user, dialog, choose } = await openDialog();
    await choose([file("a.txt", 3)]);
    await user.click(within(dialog).getByRole("button", { name: "Send" }));
    const offer = hubSide.socket().messages().at(-1)!;
    expect(offer).toMatchObject({ type: "share_files", targets: [], files: [{ name: "a.txt", size: 3 }] });
    hubSide.send({ type: "done", request_id: offer.request_id, ok: false, error: "No PC is online to receive the files." });
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("No PC is online to receive the files.");
    expect(within(dialog).getByText("a.txt")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Send" })).toBeEnabled();
  });
});
