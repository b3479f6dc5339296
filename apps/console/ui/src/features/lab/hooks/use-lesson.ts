// What runs while someone is logged in, on every page: the class record kept
// up to the hub's class and PCs, and the chime of a new raised hand.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { type AudioLike, HandWatch, playChime } from "@/features/lab/chime";
import { readRecord, syncRecord } from "@/features/lab/lesson-record";
import { hub } from "@/lib/hub";
import { PREF_EVENT, readPref } from "@/lib/prefs";
import type { DeviceView } from "@/lib/protocol";
import { useHubState } from "@/lib/use-hub";

/** The online PCs with a raised hand, oldest hand first. */
export function helpQueue(devices: readonly DeviceView[]): DeviceView[] {
  return devices.filter((d) => d.presence === "online" && d.hand).sort((a, b) => a.hand!.since - b.hand!.since);
}

export function useClassKeeping(): void {
  const { class: cls, devices, user } = useHubState(hub);
  useEffect(() => {
    if (user) syncRecord(cls, devices, Date.now());
  }, [cls, devices, user]);
}

let audio: AudioLike | null = null;
function sharedAudio(): AudioLike | null {
  try {
    audio ??= new AudioContext();
    return audio;
  } catch {
    return null;
  }
}

export function useHandChime(): void {
  const { devices, user } = useHubState(hub);
  const queue = useMemo(() => helpQueue(devices).map((d) => `${d.id}:${d.hand!.since}`), [devices]);
  const watch = useRef(new HandWatch());
  useEffect(() => {
    if (!user) {
      watch.current.reset();
      return;
    }
    // Before the hub's list of PCs has come there is nothing to compare with.
    if (devices.length === 0) return;
    if (!watch.current.update(queue) || !readPref("lab-hand-sound", true)) return;
    const context = sharedAudio();
    if (context) void playChime(context);
  }, [queue, user, devices.length]);
}

const subscribePrefs = (l: () => void) => {
  window.addEventListener(PREF_EVENT, l);
  return () => window.removeEventListener(PREF_EVENT, l);
};

/** Whether this computer holds a record of the running class. */
export function useHasRecord(): boolean {
  return useSyncExternalStore(subscribePrefs, () => readRecord() !== null);
}
