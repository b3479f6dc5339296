import { describe, expect, it } from "vitest";
import { copyDetails, hubHost, usageFailed, usageHint } from "@/features/admin/lib/about";

describe("usage reports", () => {
  const usage = { on: true, sends: true, last_sent: 1_700_000_000_000, last_error: "No internet connection." };
  it.each([
    ["a copy that cannot send wins over all", { ...usage, sends: false, on: false }, { kind: "cannot-send" }, false],
    ["reports off", { ...usage, on: false }, { kind: "off" }, false],
    ["the last error over the last sending", usage, { kind: "error", error: usage.last_error }, true],
    ["the last sending", { ...usage, last_error: null }, { kind: "sent", at: usage.last_sent }, false],
    ["none yet", { ...usage, last_error: null, last_sent: null }, { kind: "not-yet" }, false],
  ])("%s", (_, view, hint, failed) => {
    expect(usageHint(view)).toEqual(hint);
    expect(usageFailed(view)).toBe(failed);
  });
});

describe("where the hub runs", () => {
  it.each([
    ["local link", { state: "local" }, "ws://10.0.0.5:7400/console", null],
    ["remote link", { state: "connected", hub: "192.168.1.10:7400" }, "ws://127.0.0.1:7400/console", "192.168.1.10:7400"],
    ["browser on this computer", null, "ws://127.0.0.1:7400/console", null],
    ["browser, localhost", null, "ws://localhost:7400/console", null],
    ["browser, IPv6 loopback", null, "ws://[::1]:7400/console", null],
    ["browser elsewhere", null, "wss://lab.school:7443/console", "lab.school:7443"],
  ] as const)("%s", (_, link, url, host) => {
    expect(hubHost(link, url)).toBe(host);
  });
});

describe("Copy Details", () => {
  it("writes five lines", () => {
    const base = {
      version: "0.1.10",
      commit: "abc1234",
      builtAt: Date.UTC(2026, 11, 1, 8, 0),
      desktop: false,
      userAgent: "UA/1",
      hubVersion: "0.1.10",
      host: null,
      labName: "Room 7",
      agents: [
        { version: "0.1.10", count: 2 },
        { version: "0.1.9", count: 1 },
      ],
    };
    expect(copyDetails(base).split("\n")).toEqual([
      "PLOVEN Lab 0.1.10 (abc1234, 2026-12-01T08:00:00.000Z)",
      "Browser · UA/1",
      "Lab hub 0.1.10 · this computer · protocol 1",
      "Lab: Room 7",
      "Student PCs: 0.1.10 × 2, 0.1.9 × 1",
    ]);
    const other = copyDetails({ ...base, desktop: true, hubVersion: "", host: "10.0.0.5:7400", agents: [] }).split("\n");
    expect(other[1]).toBe("Desktop app · UA/1");
    expect(other[2]).toBe("Lab hub unknown · 10.0.0.5:7400 · protocol 1");
    expect(other[4]).toBe("Student PCs: none");
  });
});
