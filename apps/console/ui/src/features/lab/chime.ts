// The chime of a new raised hand: two soft sine tones, E then A.
export type AudioLike = Pick<AudioContext, "currentTime" | "destination" | "createOscillator" | "createGain" | "resume">;

const TONES = [
  { frequency: 659.25, after: 0.01 },
  { frequency: 880, after: 0.15 },
] as const;

/** Schedules the two tones on the context; any audio failure is ignored. */
export async function playChime(audio: AudioLike): Promise<void> {
  try {
    await audio.resume();
    const now = audio.currentTime;
    for (const { frequency, after } of TONES) {
      const start = now + after;
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.type = "sine";
      oscillator.frequency.setValueAtTime(frequency, start);
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(0.08, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.5);
      oscillator.connect(gain);
      gain.connect(audio.destination);
      oscillator.start(start);
      oscillator.stop(start + 0.55);
    }
  } catch {
    // No sound is no harm.
  }
}

/** The hands as "{id}:{since}" entries; says whether one is new since the last call (never on the first). */
export class HandWatch {
  private last: ReadonlySet<string> | null = null;

  update(entries: readonly string[]): boolean {
    const previous = this.last;
    this.last = new Set(entries);
    return previous !== null && entries.some((e) => !previous.has(e));
  }

  reset(): void {
    this.last = null;
  }
}
