// The PIN rule the hub applies, checked here first so that a weak PIN is
// never sent. Lengths count UTF-16 code units, as the hub's JSON does.
export type PinProblem = "short" | "long" | "easy";

const EASY = new Set(["123456", "654321", "000000"]);

export const PIN_MIN = 6;
export const PIN_MAX = 64;

export function pinProblem(pin: string): PinProblem | null {
  if (pin.length < PIN_MIN) return "short";
  if (pin.length > PIN_MAX) return "long";
  const chars = [...pin];
  if (EASY.has(pin) || chars.every((c) => c === chars[0])) return "easy";
  return null;
}

/** True when the account is the logged-in user's own (names match ignoring case). */
export function isYou(account: string, user: string): boolean {
  return account.toLowerCase() === user.toLowerCase();
}

/** Admins first, then teachers, each group in the hub's order. */
export function orderAccounts<T extends { role: string }>(accounts: readonly T[]): T[] {
  return [...accounts.filter((a) => a.role === "admin"), ...accounts.filter((a) => a.role !== "admin")];
}
