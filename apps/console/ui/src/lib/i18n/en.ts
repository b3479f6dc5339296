// English texts of the console web UI. The Khmer dictionary (km.ts) has the
// same keys; a key missing there is a type error.

/** A hub text with variable parts and the builder of its translation. */
export type HubPattern = readonly [pattern: RegExp, build: (...parts: string[]) => string];

const pcs = (n: number) => (n === 1 ? "1 PC" : `${n} PCs`);

export const en = {
  pcs,
  ofPcs: (a: number, n: number) => `${a} of ${pcs(n)}`,
  ago: {
    justNow: "Just now",
    minutes: (m: number) => `${m} min ago`,
    hours: (h: number) => `${h} h ago`,
  },
  common: {
    cancel: "Cancel",
    done: "Done",
    remove: "Remove",
    name: "Name",
    product: "PLOVEN Lab",
    language: "Language",
    notDone: "Not done",
  },
  connection: {
    connected: "Connected",
    connecting: "Connecting…",
    retrying: "Can't reach the lab. Retrying…",
    retryingAt: (address: string) => `Can't reach the lab at ${address}. Retrying…`,
    notConnected: "Not connected to the lab",
    noAnswer: "The lab didn't answer",
    lost: "Connection to the lab lost",
    refused: "The lab refused this.",
    protocol: (p: number, q: number) => `The lab uses protocol ${p}; this app uses ${q}.`,
  },
  theme: {
    system: "System",
    light: "Light",
    dark: "Dark",
  },
  presenting: {
    presenting: "Presenting",
    stop: "Stop Presenting",
  },
  hub: {} as Readonly<Record<string, string>>,
  hubPatterns: [] as readonly HubPattern[],
};

export type Dictionary = typeof en;
