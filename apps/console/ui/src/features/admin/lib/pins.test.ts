import { describe, expect, it } from "vitest";
import { isYou, orderAccounts, pinProblem } from "@/features/admin/lib/pins";

describe("pinProblem", () => {
  it.each([
    ["aaaaaa", "easy"],
    ["777777", "easy"],
    ["123456", "easy"],
    ["654321", "easy"],
    ["000000", "easy"],
    ["1234567", null],
    ["6543210", null],
    ["0000001", null],
    ["12345", "short"],
    ["x".repeat(63) + "y", null],
    ["x".repeat(64) + "y", "long"],
    ["2580aa", null],
  ] as const)("%s gives %s", (pin, problem) => {
    expect(pinProblem(pin)).toBe(problem);
  });

  it("counts UTF-16 code units: three emoji are six units, 33 are 66", () => {
    expect(pinProblem("🙂😀🙂")).toBeNull();
    expect(pinProblem("ab🙂")).toBe("short");
    expect(pinProblem("🙂😀".repeat(16) + "🙂")).toBe("long");
    // Six units of one repeated character are easy even as surrogate pairs.
    expect(pinProblem("🙂🙂🙂")).toBe("easy");
  });
});

describe("accounts", () => {
  it("puts admins first, each group in the hub's order, and matches you ignoring case", () => {
    const accounts = [
      { name: "Tess", role: "teacher" },
      { name: "Ann", role: "admin" },
      { name: "Bo", role: "teacher" },
      { name: "Cy", role: "admin" },
    ];
    expect(orderAccounts(accounts).map((a) => a.name)).toEqual(["Ann", "Cy", "Tess", "Bo"]);
    expect(isYou("ANN", "ann")).toBe(true);
    expect(isYou("Anna", "Ann")).toBe(false);
  });
});
