// A hub client over a fake socket for screen tests: tests mock "@/lib/hub"
// with `testHub` and drive the hub's side through `hubSide`.
import { act } from "@testing-library/react";
import { HubClient } from "@/lib/hub-client";
import { FakeSocket } from "@/testing/fake-socket";

const sockets: FakeSocket[] = [];
const store = new Map<string, string>();
let ids = 0;
// The client's frames run when the test's hub side has sent an event.
let frames: (() => void)[] = [];
const runFrames = () => {
  const due = frames;
  frames = [];
  for (const f of due) f();
};

export const testHub = new HubClient("ws://127.0.0.1:7400/console", {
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
  objectUrls: { create: () => `blob:${++ids}`, revoke: () => undefined },
  log: () => undefined,
  nextFrame: (publish) => {
    frames.push(publish);
    return () => void (frames = frames.filter((f) => f !== publish));
  },
});
testHub.start();

export const hubSide = {
  socket: () => sockets[sockets.length - 1]!,
  send(event: object) {
    act(() => {
      this.socket().receive(event);
      runFrames();
    });
  },
  /** Opens the socket and welcomes it. */
  welcome(change: Record<string, unknown> = {}) {
    act(() => this.socket().open());
    this.send({
      type: "welcome",
      protocol: 1,
      lab_name: "Room 7",
      needs_setup: false,
      lab_fingerprint: "0123 4567 89ab cdef 0123 4567 89ab cdef",
      version: "0.1.10",
      ...change,
    });
  },
  /** Answers the last request with a successful login. */
  loggedIn(name = "Ann") {
    const id = this.socket().messages().at(-1)?.request_id;
    this.send({
      type: "auth",
      request_id: id,
      result: { ok: true, error: null, user: { name, role: "admin" }, token: "ab".repeat(32) },
    });
  },
  sent: () => sockets.flatMap((s) => s.messages()),
};

export { device } from "@/testing/devices";
