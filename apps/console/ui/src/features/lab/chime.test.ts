import { describe, expect, it } from "vitest";
import { type AudioLike, HandWatch, playChime } from "@/features/lab/chime";

/** An audio context that writes down what is scheduled on it. */
function audioSpy(now = 2) {
  const log: string[] = [];
  const param = (name: string) => ({
    setValueAtTime: (v: number, at: number) => log.push(`${name} set ${v} @${at.toFixed(2)}`),
    exponentialRampToValueAtTime: (v: number, at: number) => log.push(`${name} ramp ${v} @${at.toFixed(2)}`),
  });
  const audio = {
    currentTime: now,
    destination: {},
    resume: async () => void log.push("resume"),
    createOscillator: () => ({
      type: "",
      frequency: param("frequency"),
      connect: () => undefined,
      start: (at: number) => log.push(`start @${at.toFixed(2)}`),
      stop: (at: number) => log.push(`stop @${at.toFixed(2)}`),
    }),
    createGain: () => ({ gain: param("gain"), connect: () => undefined }),
  };
  return { audio: audio as unknown as AudioLike, log };
}

describe("playChime", () => {
  it("plays 659.25 Hz, then 880 Hz 0.14 s later, each swelling and fading within 0.55 s", async () => {
    const { audio, log } = audioSpy();
    await playChime(audio);
    expect(log).toEqual([
      "resume",
      "frequency set 659.25 @2.01",
      "gain set 0.0001 @2.01",
      "gain ramp 0.08 @2.03",
      "gain ramp 0.0001 @2.51",
      "start @2.01",
      "stop @2.56",
      "frequency set 880 @2.15",
      "gain set 0.0001 @2.15",
      "gain ramp 0.08 @2.17",
      "gain ramp 0.0001 @2.65",
      "start @2.15",
      "stop @2.70",
    ]);
  });

  it("ignores an audio failure", async () => {
    const { audio } = audioSpy();
    audio.resume = () => Promise.reject(new Error("not allowed"));
    await expect(playChime(audio)).resolves.toBeUndefined();
  });
});

describe("HandWatch", () => {
  it("never chimes for the first list, then only for entries it hasn't seen", () => {
    const watch = new HandWatch();
    expect(watch.update(["a:1"])).toBe(false);
    expect(watch.update(["a:1"])).toBe(false);
    expect(watch.update(["a:1", "b:5"])).toBe(true);
    expect(watch.update(["b:5"])).toBe(false);
    expect(watch.update(["b:5", "a:9"])).toBe(true);
  });
});
