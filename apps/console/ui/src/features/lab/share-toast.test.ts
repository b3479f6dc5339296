import { describe, expect, it } from "vitest";
import { shareToast } from "@/features/lab/share-toast";
import { en } from "@/lib/i18n/en";
import type { DeliveryStatus, ShareView } from "@/lib/protocol";

function share(...targets: [DeliveryStatus, string | null][]): ShareView {
  return {
    id: "s1",
    by: "Tess",
    at: 1,
    files: [{ name: "a.txt", size: 1 }],
    targets: targets.map(([status, error], i) => ({ device_id: `d${i}`, status, error })),
    uploaded: true,
    done: true,
  };
}

describe("shareToast", () => {
  it.each([
    ["all delivered", share(["delivered", null], ["delivered", null]), { tone: "success", title: "Files sent to 2 PCs" }],
    [
      "one waiting for a login",
      share(["delivered", null], ["waiting", null]),
      { tone: "warning", title: "Files sent to 2 PCs", description: "1 PC get them at the next login" },
    ],
    [
      "some failed, grouped by their reason in order",
      share(["failed", "disk is full"], ["delivered", null], ["failed", "PC is offline"], ["failed", "disk is full"], ["waiting", null]),
      {
        tone: "warning",
        title: "Files sent to 2 of 5 PCs",
        description: "2 PCs: Disk is full · 1 PC: PC is offline · 1 PC get them at the next login",
      },
    ],
    ["none reached", share(["failed", "PC is offline"]), { tone: "danger", title: "Files not sent", description: "1 PC: PC is offline" }],
  ])("%s", (_, view, expected) => {
    expect(shareToast(en, view)).toEqual(expected);
  });
});
