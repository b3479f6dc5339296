// The pairing dialog's timer line.
import type { Dictionary } from "@/lib/i18n/en";
import type { PairingView } from "@/lib/protocol";

/** "Expires in m:ss" (0:00 once run out), or the development code's line; the wrong tries after it. */
export function timerLine(t: Dictionary, pairing: Pick<PairingView, "expires_at" | "failures">, now: number): string {
  let line: string;
  if (pairing.expires_at === null) line = t.pairing.always;
  else {
    const s = Math.max(0, Math.round((pairing.expires_at - now) / 1000));
    line = t.pairing.expiresIn(Math.floor(s / 60), String(s % 60).padStart(2, "0"));
  }
  return pairing.failures > 0 ? line + t.pairing.wrong(pairing.failures) : line;
}

/** Runs `step` on each item in turn, going on after a failure; gives the failures' reasons. */
export async function oneAfterAnother<T>(items: readonly T[], step: (item: T) => Promise<void>): Promise<string[]> {
  const reasons: string[] = [];
  for (const item of items) {
    try {
      await step(item);
    } catch (failure) {
      reasons.push(failure instanceof Error ? failure.message : String(failure));
    }
  }
  return reasons;
}
