import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ActionDeps, runAction } from "@/lib/actions";
import { setLocale } from "@/lib/i18n/locale";
import { MarkStore } from "@/lib/marks";
import type { CommandResult } from "@/lib/protocol";
import { device } from "@/testing/test-hub";

vi.mock("@/lib/hub", () => ({}));

const LAB = [device("a", { name: "PC 1" }), device("b", { name: "PC 2" }), device("c", { name: "PC 3" }), device("z", { presence: "offline" })];

function deps(answer: (targets: string[]) => Promise<CommandResult>) {
  const notices: Parameters<ActionDeps["notify"]>[0][] = [];
  const sent: { kind: string; targets: string[] }[] = [];
  const d: ActionDeps = {
    hub: {
      command: (targets, action) => {
        sent.push({ kind: action.kind === "power" ? action.op : action.kind, targets });
        return answer(targets);
      },
      wake: (targets) => {
        sent.push({ kind: "wake", targets });
        return answer(targets);
      },
    },
    devices: () => LAB,
    marks: new MarkStore(),
    notify: (n) => notices.push(n),
    dismiss: vi.fn(),
    now: () => 1000,
  };
  return { d, notices, sent };
}

const result = (action: string, sent: number, ok: number, failed: [string, string][] = []): CommandResult => ({
  request_id: "r",
  action,
  sent,
  ok,
  failed: failed.map(([device_id, error]) => ({ device_id, error })),
});

beforeEach(() => setLocale("en"));
afterEach(() => vi.useRealTimers());

describe("runAction", () => {
  it.each([
    ["all ok", result("lock", 3, 3), { tone: "success", title: "3 PCs locked" }],
    [
      "partial",
      result("lock", 3, 2, [["b", "PC is too busy to answer"]]),
      { tone: "warning", title: "2 of 3 PCs locked", description: "1 PC: PC is too busy to answer" },
    ],
    [
      "none ok, errors grouped in order",
      result("lock", 3, 0, [
        ["a", "PC did not answer"],
        ["b", "PC is offline"],
        ["c", "PC did not answer"],
      ]),
      { tone: "danger", title: "0 of 3 PCs locked", description: "2 PCs: PC did not answer · 1 PC: PC is offline" },
    ],
    [
      "refused as a whole",
      result("lock", 0, 0, [["*", "only http:// and https:// websites can be opened"]]),
      { tone: "danger", title: "Not sent", description: "Only http:// and https:// websites can be opened" },
    ],
    ["no PC online", result("lock", 0, 0), { tone: "warning", title: "No PCs online" }],
  ])("%s", async (_name, answer, toast) => {
    const { d, notices, sent } = deps(async () => answer);
    const seen: string[] = [];
    d.marks.subscribe(() => seen.push([...d.marks.get().progress.keys()].join()));
    await runAction(d, { kind: "lock", message: null, blank: false }, []);
    expect(sent).toEqual([{ kind: "lock", targets: [] }]);
    expect(seen[0]).toBe("a,b,c");
    expect(d.marks.get().progress.size).toBe(0);
    expect(notices[0]).toMatchObject(toast);
    const failedIds = answer.failed.filter((f) => f.device_id !== "*").map((f) => f.device_id);
    expect([...d.marks.get().problems.keys()]).toEqual(failedIds);
    expect(notices[0]?.action?.label).toBe(failedIds.length ? `Try Again (${failedIds.length === 1 ? "1 PC" : `${failedIds.length} PCs`})` : undefined);
  });

  it("retries on the failed PCs only", async () => {
    const { d, notices, sent } = deps(async (targets) =>
      targets.length ? result("lock", 1, 1) : result("lock", 3, 2, [["b", "PC is too busy to answer"]]),
    );
    await runAction(d, { kind: "lock", message: null, blank: false }, []);
    expect(d.marks.get().problems.get("b")?.reason).toBe("PC is too busy to answer");
    notices[0]!.action!.onPress();
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    expect(sent[1]).toEqual({ kind: "lock", targets: ["b"] });
    await vi.waitFor(() => expect(d.marks.get().problems.size).toBe(0));
  });

  it("says Not sent when the request fails", async () => {
    const { d, notices } = deps(async () => {
      throw new Error("Connection to the lab lost");
    });
    await runAction(d, { kind: "unlock" }, ["a"]);
    expect(notices[0]).toMatchObject({ tone: "danger", title: "Not sent", description: "Connection to the lab lost" });
    expect(d.marks.get().progress.size).toBe(0);
  });

  it("counts down a restart and cancels it on the PCs that accepted", async () => {
    const { d, notices, sent } = deps(async (targets) =>
      targets.length === 3 ? result("restart", 3, 2, [["c", "PC did not answer"]]) : result("cancel_power", 2, 2),
    );
    await runAction(d, { kind: "power", op: "restart" }, ["a", "b", "c"]);
    expect(notices[0]).toMatchObject({
      tone: "warning",
      title: "2 PCs restart in 30 seconds",
      description: "1 PC: PC did not answer",
      duration: 30_000,
    });
    notices[0]!.action!.onPress();
    await vi.waitFor(() => expect(sent[1]).toEqual({ kind: "cancel_power", targets: ["a", "b"] }));
  });

  it.each([
    ["woken", result("wake", 1, 1), { tone: "success", title: "Wake-up sent to 1 PC", description: "They show online once started." }],
    ["none off", result("wake", 0, 0), { tone: "warning", title: "No PCs are off" }],
  ])("Turn On: %s", async (_name, answer, toast) => {
    const { d, notices, sent } = deps(async () => answer);
    const seen: string[] = [];
    d.marks.subscribe(() => seen.push([...d.marks.get().progress.keys()].join()));
    await runAction(d, { kind: "wake" }, []);
    expect(sent).toEqual([{ kind: "wake", targets: [] }]);
    expect(seen[0]).toBe("z");
    expect(notices[0]).toMatchObject(toast);
  });
});
