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
  auth: {
    setupTitle: "Set Up PLOVEN Lab",
    loginTitle: "Log In",
    setupText: "Name the lab and create its admin account. Add teachers later.",
    labName: "Lab name",
    labNamePlaceholder: "e.g. Lab 2 · Building B",
    name: "Name",
    namePlaceholder: "e.g. Sophea",
    pin: "PIN",
    pinPlaceholder: "At least 6 digits or letters",
    confirmPin: "Confirm PIN",
    createAdmin: "Create Admin Account",
    logIn: "Log In",
    pinsDiffer: "PINs don't match.",
    couldNotLogIn: "Couldn't log in.",
    fingerprint: "Lab fingerprint",
  },
  remote: {
    connecting: (hub: string) => `Connecting to ${hub}…`,
    connected: (hub: string) => `Lab at ${hub}`,
    unreachable: (hub: string) => `${hub} doesn't answer. Is it on? Retrying…`,
    notTrusted: (hub: string) =>
      `${hub} isn't the lab this computer trusts. Connect again and compare the fingerprint.`,
    otherLab: (hub: string) =>
      `Careful: ${hub} is now another lab, not the one this computer connected to. Ask the lab admin before you connect again.`,
    failed: (hub: string) => `Can't use the lab at ${hub}.`,
    connectOther: "Connect to Another Lab…",
    useThis: "Use This Computer's Lab…",
  },
  sidebar: {
    main: "Main",
    search: "Search PCs or students",
    searching: (text: string) => `Search: “${text}”`,
    clearSearch: "Clear search",
    lab: "Lab",
    hide: "Hide Sidebar",
    show: "Show Sidebar",
    account: (name: string) => `Account: ${name}`,
    admin: "Lab admin",
    teacher: "Teacher",
    appearance: "Appearance",
    logOut: "Log Out",
  },
  lab: {
    online: (online: number, n: number) => `${online} of ${pcs(n)} online`,
    selected: (k: number) => `${k} selected`,
    noPcs: "No PCs yet",
    connectingToLab: "Connecting to the lab…",
    noPcsText: "Student PCs appear here once PLOVEN Lab runs on them.",
    noMatch: "No matching PCs.",
    tileSize: "Tile size",
  },
  chips: {
    label: "Filter PCs",
    online: "Online",
    hands: "Hands raised",
    locked: "Locked",
    offline: "Offline",
  },
  tile: {
    offline: "Offline",
    notConnected: "Not connected",
    locked: "Locked",
    nobody: "Nobody logged in",
    notReady: "Not ready",
    noInternet: "No internet",
    blocked: (k: number) => (k === 1 ? "1 website blocked" : `${k} websites blocked`),
    stateOffline: "offline",
    stateNotConnected: "not connected",
    stateLocked: "locked",
    stateOnline: "online",
    handRaised: "hand raised",
    hand: (time: string) => `Hand · ${time}`,
    now: "now",
    minutes: (m: number) => `${m} min`,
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
