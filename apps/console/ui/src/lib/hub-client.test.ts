import { Blob as NodeBlob } from "node:buffer";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HubClient, hubUrl, MAX_BUFFERED_BYTES, PIECE_BYTES, SESSION_KEY, uploadFrame } from "@/lib/hub-client";
import { setLocale } from "@/lib/i18n/locale";
import { device } from "@/testing/devices";
import { FakeSocket } from "@/testing/fake-socket";

const TOKEN = "ab".repeat(32);
const WELCOME = {
  type: "welcome",
  protocol: 1,
  lab_name: "Room 7",
  needs_setup: false,
  lab_fingerprint: "0123 4567 89ab cdef 0123 4567 89ab cdef",
  version: "0.1.10",
};

function pictureFrame(id: string, format = 1): Uint8Array {
  const idBytes = new TextEncoder().encode(id);
  const frame = new Uint8Array(16 + idBytes.length + 3);
  frame.set([0x54, 1, idBytes.length]);
  frame.set(idBytes, 3);
  frame[15 + idBytes.length] = format;
  return frame;
}

// One client over fake sockets, with its own session storage and counted object URLs.
function harness() {
  const sockets: FakeSocket[] = [];
  const store = new Map<string, string>();
  const live = new Set<string>();
  let ids = 0;
  let urls = 0;
  let mostLive = 0;
  let frames: (() => void)[] = [];
  const client = new HubClient("ws://127.0.0.1:7400/console", {
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    storage: () => ({
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
      removeItem: (k) => void store.delete(k),
    }),
    randomId: () => `r-${++ids}`,
    randomBytes: (n) => new Uint8Array(n).fill(0xab),
    objectUrls: {
      create: () => {
        const url = `blob:${++urls}`;
        live.add(url);
        mostLive = Math.max(mostLive, live.size);
        return url;
      },
      revoke: (url) => void live.delete(url),
    },
    log: () => undefined,
    nextFrame: (publish) => {
      frames.push(publish);
      return () => void (frames = frames.filter((f) => f !== publish));
    },
  });
  /** Runs the frame the client asked for, if any. */
  const frame = () => {
    const due = frames;
    frames = [];
    for (const f of due) f();
  };
  const last = () => sockets[sockets.length - 1]!;
  /** Opens the current socket and lets the hub welcome it. */
  const welcome = () => {
    last().open();
    last().receive(WELCOME);
  };
  /** Opens, welcomes and logs in as an admin. */
  const loggedIn = async () => {
    client.start();
    welcome();
    const login = client.login("Ann", "2580aa");
    last().receive({
      type: "auth",
      request_id: lastRequestId(),
      result: { ok: true, error: null, user: { name: "Ann", role: "admin" }, token: TOKEN },
    });
    await login;
  };
  const lastRequestId = () => String(last().messages().at(-1)?.request_id);
  return { client, sockets, store, live, mostLive: () => mostLive, last, welcome, loggedIn, lastRequestId, frame, frames: () => frames.length };
}

beforeEach(() => {
  vi.useFakeTimers();
  setLocale("en");
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the hub address", () => {
  it.each([
    ["", "ws://127.0.0.1:7400/console"],
    ["?hub=ws://127.0.0.1:9000/console", "ws://127.0.0.1:9000/console"],
    ["?lang=en&hub=", "ws://127.0.0.1:7400/console"],
  ])("%s gives %s", (search, url) => {
    expect(hubUrl(search)).toBe(url);
  });
});

describe("reconnecting", () => {
  it("pauses 1, 2, 4, 8, 10 and 10 s between failed attempts and starts at 1 s after a socket opened", () => {
    const h = harness();
    h.client.start();
    const pauses: number[] = [];
    const measure = () => {
      const before = h.sockets.length;
      let waited = 0;
      while (h.sockets.length === before) {
        vi.advanceTimersByTime(500);
        waited += 500;
      }
      pauses.push(waited);
    };
    for (let i = 0; i < 6; i++) {
      h.last().serverClose(1006);
      expect(h.client.getState().connection).toBe("closed");
      measure();
      expect(h.client.getState().connection).toBe("connecting");
    }
    h.last().open();
    h.last().serverClose(1006);
    measure();
    expect(pauses).toEqual([1000, 2000, 4000, 8000, 10000, 10000, 1000]);
  });

  it.each([
    ["4001 while nobody is logged in reconnects at once and silently", 4001, false, 2, "open"],
    ["4001 while logged in is an ordinary loss", 4001, true, 1, "closed"],
    ["another code while nobody is logged in is an ordinary loss", 1006, false, 1, "closed"],
  ])("%s", async (_name, code, login, socketsAfter, connection) => {
    const h = harness();
    if (login) {
      await h.loggedIn();
    } else {
      h.client.start();
      h.welcome();
    }
    const seen: string[] = [];
    h.client.subscribe(() => seen.push(h.client.getState().connection));
    const before = h.sockets.length;
    h.last().serverClose(code);
    expect(h.sockets.length - before + 1).toBe(socketsAfter);
    expect(h.client.getState().connection).toBe(connection);
    expect(seen).not.toContain("connecting");
  });

  it("ignores a late close of a socket it has replaced", () => {
    const h = harness();
    h.client.start();
    const first = h.last();
    first.serverClose(1006);
    vi.advanceTimersByTime(1000);
    h.last().open();
    first.onclose?.(new CloseEvent("close", { code: 1006 }));
    expect(h.client.getState().connection).toBe("open");
    expect(h.sockets).toHaveLength(2);
  });

  it("shows why a socket could not be created and tries again", () => {
    let fail = true;
    const sockets: FakeSocket[] = [];
    const client = new HubClient("ws://bad", {
      createSocket: (url) => {
        if (fail) throw new SyntaxError("The URL is invalid.");
        const s = new FakeSocket(url);
        sockets.push(s);
        return s;
      },
    });
    client.start();
    expect(client.getState()).toMatchObject({ connection: "closed", error: "The URL is invalid." });
    fail = false;
    vi.advanceTimersByTime(1000);
    sockets[0]!.open();
    expect(client.getState()).toMatchObject({ connection: "open", error: null });
  });

  it("says hello first on every socket", () => {
    const h = harness();
    h.client.start();
    h.last().open();
    expect(h.last().sent[0]).toBe('{"type":"hello","protocol":1}');
  });
});

describe("requests", () => {
  it("rejects at once while no socket is open", async () => {
    const h = harness();
    h.client.start();
    await expect(h.client.renameLab("x")).rejects.toThrow("Not connected to the lab");
    expect(h.last().sent).toEqual([]);
  });

  it("gives up after 15 s and ignores the late answer", async () => {
    const h = harness();
    await h.loggedIn();
    const rename = h.client.renameLab("Room 8");
    const failed = expect(rename).rejects.toThrow("The lab didn't answer");
    vi.advanceTimersByTime(14_999);
    const id = h.lastRequestId();
    vi.advanceTimersByTime(1);
    await failed;
    h.last().receive({ type: "done", request_id: id, ok: true, error: null });
  });

  it("fails a login in flight with the lost connection, not as a refused login", async () => {
    const h = harness();
    h.client.start();
    h.welcome();
    const login = h.client.login("Ann", "2580aa");
    h.last().serverClose(1006);
    await expect(login).rejects.toThrow("Connection to the lab lost");
  });

  it.each([
    ["en", "Only lab admins can do this.", "Only lab admins can do this."],
    ["km", "Only lab admins can do this.", "មានតែអ្នកគ្រប់គ្រងបន្ទប់ ទើបធ្វើបាន។"],
    ["en", null, "The lab refused this."],
  ] as const)("rejects a refusal in %s with the hub's text translated", async (locale, error, text) => {
    const h = harness();
    await h.loggedIn();
    setLocale(locale);
    const rename = h.client.renameLab("Room 8");
    h.last().receive({ type: "done", request_id: h.lastRequestId(), ok: false, error });
    await expect(rename).rejects.toThrow(text);
  });

  it("rejects a command answered by done, whatever done says", async () => {
    const h = harness();
    await h.loggedIn();
    const command = h.client.command([], { kind: "unlock" });
    h.last().receive({ type: "done", request_id: h.lastRequestId(), ok: true, error: "Log in first." });
    await expect(command).rejects.toThrow("Log in first.");
  });

  it("sends an audit without filters, or with empty ones, without who and action", async () => {
    const h = harness();
    await h.loggedIn();
    void h.client.audit();
    void h.client.audit(20, 40, { who: "", action: "lock" });
    const [plain, filtered] = h.last().sent.slice(-2);
    expect(plain).toBe('{"type":"audit","request_id":"r-2","limit":50,"offset":0}');
    expect(filtered).toBe('{"type":"audit","request_id":"r-3","limit":20,"offset":40,"action":"lock"}');
    const page = h.client.audit();
    h.last().receive({ type: "audit", request_id: h.lastRequestId(), entries: [] });
    await expect(page).resolves.toEqual({ entries: [], total: 0 });
  });
});

describe("the session", () => {
  it("keeps the token, and a reload resumes the login without typing anything", async () => {
    const h = harness();
    await h.loggedIn();
    expect(h.store.get(SESSION_KEY)).toBe(TOKEN);
    const reload = harness();
    reload.store.set(SESSION_KEY, TOKEN);
    reload.client.start();
    reload.welcome();
    expect(reload.last().messages().at(-1)).toEqual({ type: "resume", request_id: "r-1", token: TOKEN });
    reload.last().receive({
      type: "auth",
      request_id: "r-1",
      result: { ok: true, error: null, user: { name: "Ann", role: "admin" }, token: TOKEN },
    });
    expect(reload.client.getState().user).toEqual({ name: "Ann", role: "admin" });
  });

  it.each([
    ["a new name", " Room 8 ", true, "Room 8"],
    ["no name", "  ", true, "Room 7"],
    ["a refused set-up", "Room 8", false, "Room 7"],
  ])("names the lab after a set-up with %s", async (_case, labName, ok, shown) => {
    const h = harness();
    h.client.start();
    h.welcome();
    const setup = h.client.setup("Ann", "2580aa", labName);
    h.last().receive({
      type: "auth",
      request_id: h.lastRequestId(),
      result: ok
        ? { ok: true, error: null, user: { name: "Ann", role: "admin" }, token: TOKEN }
        : { ok: false, error: "This lab is already set up. Log in instead.", user: null, token: null },
    });
    await setup;
    expect(h.client.getState().labName).toBe(shown);
  });

  it("forgets the token and the login when the hub refuses the resume", () => {
    const h = harness();
    h.store.set(SESSION_KEY, TOKEN);
    h.client.start();
    h.welcome();
    h.last().receive({
      type: "auth",
      request_id: "r-1",
      result: { ok: false, error: "Your session ended. Log in again.", user: null, token: null },
    });
    expect(h.store.has(SESSION_KEY)).toBe(false);
    expect(h.client.getState().user).toBeNull();
  });

  it("signs out on the hub's word, keeping the lab and the connection", async () => {
    const h = harness();
    await h.loggedIn();
    h.last().receive({ type: "snapshot", devices: [device("aa01")] });
    h.last().receiveBinary(pictureFrame("aa01"));
    h.last().receive({ type: "signed_out", reason: "Your session ended. Log in again." });
    expect(h.client.getState()).toMatchObject({
      user: null,
      devices: [],
      class: undefined,
      signedOutReason: "Your session ended. Log in again.",
      labName: "Room 7",
      connection: "open",
    });
    expect(h.store.has(SESSION_KEY)).toBe(false);
    expect(h.live.size).toBe(0);
  });

  it("shows a protocol mismatch and goes on", () => {
    const h = harness();
    h.client.start();
    h.last().open();
    h.last().receive({ ...WELCOME, protocol: 2 });
    expect(h.client.getState()).toMatchObject({ error: "The lab uses protocol 2; this app uses 1.", labName: "Room 7" });
  });
});

describe("watching", () => {
  it("sends a changed set once, sorted and without repeats, and again after a login", async () => {
    const h = harness();
    h.client.start();
    h.welcome();
    h.client.watch(["bb02", "aa01", "bb02"]);
    expect(h.last().messages().filter((m) => m.type === "watch")).toEqual([]);
    const login = h.client.login("Ann", "2580aa");
    h.last().receive({
      type: "auth",
      request_id: h.lastRequestId(),
      result: { ok: true, error: null, user: { name: "Ann", role: "teacher" }, token: TOKEN },
    });
    await login;
    h.client.watch(["aa01", "bb02"]);
    h.client.watch([]);
    h.client.watch([]);
    expect(h.last().messages().filter((m) => m.type === "watch")).toEqual([
      { type: "watch", devices: ["aa01", "bb02"] },
      { type: "watch", devices: [] },
    ]);
  });
});

describe("devices", () => {
  it("replaces one entry for a change that keeps the order, and sorts again when a name changes", async () => {
    const h = harness();
    await h.loggedIn();
    h.last().receive({
      type: "snapshot",
      devices: [device("c", { name: "PC 10" }), device("a", { name: "PC 9" }), device("b", { name: "PC 2" })],
    });
    const before = h.client.getState().devices;
    expect(before.map((d) => d.name)).toEqual(["PC 2", "PC 9", "PC 10"]);
    h.last().receive({ type: "device", device: device("a", { name: "PC 9", locked: true }) });
    h.frame();
    const after = h.client.getState().devices;
    expect(after).not.toBe(before);
    expect(after[1]?.locked).toBe(true);
    expect([after[0], after[2]]).toEqual([before[0], before[2]]);
    expect(after[0]).toBe(before[0]);
    h.last().receive({ type: "device", device: device("a", { name: "PC 1" }) });
    h.frame();
    expect(h.client.getState().devices.map((d) => d.name)).toEqual(["PC 1", "PC 2", "PC 10"]);
    h.last().receive({ type: "device", device: device("d", { name: "PC 3" }) });
    h.frame();
    expect(h.client.getState().devices.map((d) => d.name)).toEqual(["PC 1", "PC 2", "PC 3", "PC 10"]);
  });

  it("publishes the device changes of one frame together, and a snapshot at once", async () => {
    const h = harness();
    await h.loggedIn();
    h.last().receive({ type: "snapshot", devices: [device("a", { name: "PC 1" }), device("b", { name: "PC 2" }), device("c", { name: "PC 3" })] });
    const before = h.client.getState().devices;
    let publishes = 0;
    h.client.subscribe(() => publishes++);
    h.last().receive({ type: "device", device: device("a", { name: "PC 1", locked: true }) });
    h.last().receive({ type: "device", device: device("c", { name: "PC 3", user: "dara" }) });
    h.last().receive({ type: "device", device: device("a", { name: "PC 1", locked: true, app: "Notes" }) });
    // Nothing drawn yet, and one frame asked for all three.
    expect(h.client.getState().devices).toBe(before);
    expect([publishes, h.frames()]).toEqual([0, 1]);
    h.frame();
    const after = h.client.getState().devices;
    expect(publishes).toBe(1);
    expect(after.map((d) => [d.id, d.locked, d.user, d.app])).toEqual([
      ["a", true, null, "Notes"],
      ["b", false, null, null],
      ["c", false, "dara", null],
    ]);
    expect(after[1]).toBe(before[1]);
    // A snapshot replaces the list at once and drops the changes still waiting.
    h.last().receive({ type: "device", device: device("b", { name: "PC 2", locked: true }) });
    h.last().receive({ type: "snapshot", devices: [device("b", { name: "PC 2" })] });
    expect(h.client.getState().devices.map((d) => [d.id, d.locked])).toEqual([["b", false]]);
    expect(h.frames()).toBe(0);
  });

  it("keeps one picture per PC and drops it when the PC goes offline or leaves the snapshot", async () => {
    const h = harness();
    await h.loggedIn();
    h.last().receive({ type: "snapshot", devices: [device("aa01"), device("bb02")] });
    h.last().receiveBinary(pictureFrame("bb02"));
    for (let i = 0; i < 3; i++) h.last().receiveBinary(pictureFrame("aa01"));
    expect(h.live.size).toBe(2);
    // Never more URLs than PCs with a picture, not even while one is replaced.
    expect(h.mostLive()).toBe(2);
    h.last().receive({ type: "device", device: device("aa01", { presence: "offline" }) });
    expect(h.client.pictures.get("aa01")).toBeUndefined();
    h.last().receive({ type: "snapshot", devices: [device("aa01")] });
    expect(h.live.size).toBe(0);
  });

  it.each([
    ["an unknown format", pictureFrame("aa01", 9)],
    ["an empty device id", Uint8Array.from([0x54, 1, 0, ...new Uint8Array(16)])],
    ["another version", Uint8Array.from([0x54, 2, ...pictureFrame("aa01").subarray(2)])],
    ["a short frame", pictureFrame("aa01").subarray(0, 17)],
  ])("ignores a picture frame with %s", async (_name, frame) => {
    const h = harness();
    await h.loggedIn();
    h.last().receiveBinary(frame);
    expect(h.live.size).toBe(0);
  });

  it("drops an event with a mistyped field and keeps going", async () => {
    const h = harness();
    await h.loggedIn();
    h.last().receive({ type: "lab", name: 7 });
    h.last().receiveText("{not json");
    h.last().receive({ type: "lab", name: "Room 9" });
    expect(h.client.getState().labName).toBe("Room 9");
  });

  it("keeps only its own shares", async () => {
    const h = harness();
    await h.loggedIn();
    const share = (id: string) => ({ id, by: "Ann", at: 1, files: [], targets: [], uploaded: false, done: false });
    h.last().receive({ type: "share", share: share("cd".repeat(16)) });
    expect(h.client.getState().shares.size).toBe(0);
  });
});

describe("uploads", () => {
  // Node's Blob reads its bytes without timers, which the fake clock holds.
  const file = (name: string, size: number) =>
    Object.assign(new NodeBlob([new Uint8Array(size)]), { name }) as unknown as File;

  async function accepted(h: ReturnType<typeof harness>) {
    await vi.advanceTimersByTimeAsync(0);
    h.last().receive({ type: "done", request_id: h.lastRequestId(), ok: true, error: null });
  }

  it("shares one empty file without an upload frame, reporting progress 1", async () => {
    const h = harness();
    await h.loggedIn();
    const progress: number[] = [];
    const sending = h.client.sendFiles(["aa01"], [file("empty.txt", 0)], (p) => progress.push(p));
    await accepted(h);
    await expect(sending).resolves.toBe("ab".repeat(16));
    expect(h.last().frames()).toEqual([]);
    expect(progress).toEqual([1]);
  });

  it("sends pieces of at most 256 KiB with the share id and file index", async () => {
    const h = harness();
    await h.loggedIn();
    const progress: number[] = [];
    const sending = h.client.sendFiles(["aa01"], [file("a", PIECE_BYTES + 1), file("b", 2)], (p) => progress.push(p));
    await accepted(h);
    await sending;
    const frames = h.last().frames();
    expect(frames.map((f) => [f.length - 20, f[19]])).toEqual([
      [PIECE_BYTES, 0],
      [1, 0],
      [2, 1],
    ]);
    expect(frames[0]!.subarray(0, 20)).toEqual(uploadFrame("ab".repeat(16), 0, new Uint8Array()));
    expect(progress.at(-1)).toBe(1);
  });

  it("waits while more than 4 MiB is unsent", async () => {
    const h = harness();
    await h.loggedIn();
    const sending = h.client.sendFiles(["aa01"], [file("a", 10)], () => undefined);
    h.last().bufferedAmount = MAX_BUFFERED_BYTES + 1;
    await accepted(h);
    await vi.advanceTimersByTimeAsync(200);
    expect(h.last().frames()).toEqual([]);
    h.last().bufferedAmount = 0;
    await vi.advanceTimersByTimeAsync(20);
    await sending;
    expect(h.last().frames()).toHaveLength(1);
  });

  it("stops when its socket is replaced", async () => {
    const h = harness();
    await h.loggedIn();
    const sending = h.client.sendFiles(["aa01"], [file("a", 10)], () => undefined);
    h.last().bufferedAmount = MAX_BUFFERED_BYTES + 1;
    await accepted(h);
    const failed = expect(sending).rejects.toThrow("Connection to the lab lost");
    const first = h.last();
    first.serverClose(1006);
    await vi.advanceTimersByTimeAsync(1000);
    h.last().open();
    await vi.advanceTimersByTimeAsync(40);
    await failed;
    expect(first.frames()).toEqual([]);
    expect(h.last().frames()).toEqual([]);
  });
});
