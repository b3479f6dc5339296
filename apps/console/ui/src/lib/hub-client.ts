// The web UI's one link to the lab's hub: one WebSocket to the console
// endpoint, the requests and their answers, the UI state every screen reads,
// the PCs' pictures and file uploads. Nothing else in the UI talks to the hub.
import { translateHubText } from "@/lib/i18n/hub-text";
import { texts } from "@/lib/i18n/locale";
import { comparePcs } from "@/lib/pcs";
import { type ObjectUrls, parsePictureFrame, PictureStore } from "@/lib/pictures";
import {
  type AccountView,
  type Action,
  type AuditEntry,
  type AuthResult,
  type ClassView,
  type CommandResult,
  type ConsoleEvent,
  type ConsoleMessage,
  type DeviceView,
  type InputEvent,
  type PairingView,
  type PresentationView,
  readEvent,
  type Role,
  type Room,
  type Seat,
  type ShareView,
  type UpdateOffer,
  type UsageView,
  type UserView,
  writeMessage,
} from "@/lib/protocol";

export const DEFAULT_HUB_URL = "ws://127.0.0.1:7400/console";
export const SESSION_KEY = "roomkeep-session";
export const REQUEST_TIMEOUT_MS = 15_000;
export const PIECE_BYTES = 262_144;
export const MAX_BUFFERED_BYTES = 4_194_304;
const UPLOAD_WAIT_MS = 20;
const LOGIN_SOONER = 4001;

/** The hub's address: the page's `hub` parameter, else this computer's console address. */
export function hubUrl(search: string): string {
  return new URLSearchParams(search).get("hub") || DEFAULT_HUB_URL;
}

export type HubState = {
  connection: "connecting" | "open" | "closed";
  labName: string;
  needsSetup: boolean;
  labFingerprint: string;
  hubVersion: string;
  user: UserView | null;
  devices: readonly DeviceView[];
  pairing: PairingView | null;
  users: readonly AccountView[];
  room: Room | null;
  update: { offer: UpdateOffer | null; folder: string | null } | null;
  usage: UsageView | null;
  presenting: PresentationView | null;
  /** Undefined until the hub has told, then null or the running class. */
  class: ClassView | null | undefined;
  shares: ReadonlyMap<string, ShareView>;
  signedOutReason: string | null;
  error: string | null;
};

export const INITIAL_STATE: HubState = {
  connection: "connecting",
  labName: "",
  needsSetup: false,
  labFingerprint: "",
  hubVersion: "",
  user: null,
  devices: [],
  pairing: null,
  users: [],
  room: null,
  update: null,
  usage: null,
  presenting: null,
  class: undefined,
  shares: new Map(),
  signedOutReason: null,
  error: null,
};

/** What the client needs of a WebSocket. */
export type SocketLike = {
  readonly readyState: number;
  readonly bufferedAmount: number;
  binaryType: BinaryType;
  onopen: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
  send(data: string | ArrayBufferView<ArrayBuffer> | ArrayBuffer): void;
  close(): void;
};

const OPEN = 1;

export type HubClientOptions = {
  createSocket?: (url: string) => SocketLike;
  /** Where the session token is kept (the page's session storage). */
  storage?: () => Pick<Storage, "getItem" | "setItem" | "removeItem"> | undefined;
  randomId?: () => string;
  randomBytes?: (n: number) => Uint8Array;
  objectUrls?: ObjectUrls;
  log?: (text: string, error: unknown) => void;
  /** Runs `publish` once before the page's next frame; gives a canceller. */
  nextFrame?: (publish: () => void) => () => void;
};

// A hidden page gets no frames; its changes still go out within this time.
const HIDDEN_FRAME_MS = 100;

function browserNextFrame(publish: () => void): () => void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    publish();
  };
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : null;
  const timer = setTimeout(run, HIDDEN_FRAME_MS);
  return () => {
    done = true;
    if (frame !== null) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

type Waiting<T> = { resolve: (value: T) => void; reject: (error: Error) => void };
type AuditPage = { entries: AuditEntry[]; total: number };

/** A file to share: its name, size and bytes. */
export type ShareFile = Pick<File, "name" | "size" | "slice">;

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

/** An upload frame: 'U', version 1, the share id's 16 bytes, the file index, one piece. */
export function uploadFrame(shareId: string, index: number, piece: Uint8Array): Uint8Array<ArrayBuffer> {
  const frame = new Uint8Array(20 + piece.length);
  frame[0] = 0x55;
  frame[1] = 1;
  for (let i = 0; i < 16; i++) frame[2 + i] = Number.parseInt(shareId.slice(2 * i, 2 * i + 2), 16);
  new DataView(frame.buffer).setUint16(18, index);
  frame.set(piece, 20);
  return frame;
}

function defaultStorage() {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

export class HubClient {
  readonly url: string;
  readonly pictures: PictureStore;

  private state: HubState = INITIAL_STATE;
  private readonly stateListeners = new Set<() => void>();
  private socket: SocketLike | null = null;
  private attempt = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;

  private readonly devices = new Map<string, DeviceView>();
  /** Where each device stands in `state.devices`. */
  private readonly order = new Map<string, number>();
  /**
   * Device changes not yet in `state.devices`: a big lab reports hundreds a
   * second, and the views draw once a frame for all of them, not once each.
   */
  private readonly changed = new Map<string, DeviceView>();
  private resort = false;
  private cancelFrame: (() => void) | null = null;
  private watching: string[] = [];
  private live: string | null = null;
  private ownShares = new Set<string>();

  private readonly auths = new Map<string, Waiting<AuthResult>>();
  private readonly dones = new Map<string, Waiting<void>>();
  private readonly results = new Map<string, Waiting<CommandResult>>();
  private readonly audits = new Map<string, Waiting<AuditPage>>();
  private readonly previews = new Map<string, Waiting<string>>();

  private readonly createSocket: (url: string) => SocketLike;
  private readonly storage: NonNullable<HubClientOptions["storage"]>;
  private readonly randomId: () => string;
  private readonly randomBytes: (n: number) => Uint8Array;
  private readonly log: (text: string, error: unknown) => void;
  private readonly nextFrame: (publish: () => void) => () => void;

  constructor(url: string, options: HubClientOptions = {}) {
    this.url = url;
    this.createSocket = options.createSocket ?? ((u) => new WebSocket(u));
    this.storage = options.storage ?? defaultStorage;
    this.randomId = options.randomId ?? (() => crypto.randomUUID());
    this.randomBytes = options.randomBytes ?? ((n) => crypto.getRandomValues(new Uint8Array(n)));
    this.log = options.log ?? ((text, error) => console.error(text, error));
    this.nextFrame = options.nextFrame ?? browserNextFrame;
    this.pictures = new PictureStore(options.objectUrls);
  }

  // ---- state ----

  getState = (): HubState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  };

  private set(change: Partial<HubState>): void {
    this.state = { ...this.state, ...change };
    for (const l of this.stateListeners) l();
  }

  // ---- session token ----

  sessionToken(): string | null {
    try {
      return this.storage()?.getItem(SESSION_KEY) ?? null;
    } catch {
      return null;
    }
  }

  private writeSessionToken(token: string | null): void {
    try {
      const s = this.storage();
      if (token === null) s?.removeItem(SESSION_KEY);
      else s?.setItem(SESSION_KEY, token);
    } catch {
      // No token is kept; the next reconnect needs a new login.
    }
  }

  // ---- connection ----

  /** Opens the first socket; the client then keeps one for the page's life. */
  start(): void {
    this.connect(false);
  }

  private connect(silent: boolean): void {
    if (!silent) this.set({ connection: "connecting" });
    let socket: SocketLike;
    try {
      socket = this.createSocket(this.url);
    } catch (error) {
      this.set({ connection: "closed", error: error instanceof Error ? error.message : String(error) });
      this.scheduleReconnect();
      return;
    }
    socket.binaryType = "arraybuffer";
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.attempt = 0;
      this.sendNow({ type: "hello", protocol: 1 });
      this.set({ connection: "open", error: null });
    };
    socket.onmessage = (ev: MessageEvent) => {
      if (this.socket !== socket) return;
      if (typeof ev.data === "string") {
        try {
          const event = readEvent(JSON.parse(ev.data));
          if (event) this.handle(event);
        } catch (error) {
          this.log("[hub] unreadable event", error);
        }
      } else if (ev.data instanceof ArrayBuffer) {
        const picture = parsePictureFrame(ev.data);
        if (picture) this.pictures.put(picture);
      }
    };
    socket.onclose = (ev: CloseEvent) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.rejectAll(texts().connection.lost);
      if (ev.code === LOGIN_SOONER && !this.state.user) {
        this.connect(true);
        return;
      }
      this.set({ connection: "closed" });
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    const pause = Math.min(1000 * 2 ** this.attempt, 10_000);
    this.attempt += 1;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect(false);
    }, pause);
  }

  private isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === OPEN;
  }

  private sendNow(message: ConsoleMessage): void {
    this.socket?.send(writeMessage(message));
  }

  /** Sends a message that has no answer; dropped while no socket is open. */
  private post(message: ConsoleMessage): void {
    if (this.isOpen()) this.sendNow(message);
  }

  private rejectAll(text: string): void {
    for (const map of [this.auths, this.dones, this.results, this.audits, this.previews] as Map<
      string,
      Waiting<never>
    >[]) {
      const waiting = [...map.values()];
      map.clear();
      for (const w of waiting) w.reject(new Error(text));
    }
  }

  // ---- requests ----

  private request<T>(map: Map<string, Waiting<T>>, build: (requestId: string) => ConsoleMessage): Promise<T> {
    if (!this.isOpen()) return Promise.reject(new Error(texts().connection.notConnected));
    const id = this.randomId();
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        map.delete(id);
        reject(new Error(texts().connection.noAnswer));
      }, REQUEST_TIMEOUT_MS);
      map.set(id, {
        resolve: (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        reject: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      });
      this.sendNow(build(id));
    });
  }

  private take<T>(map: Map<string, Waiting<T>>, id: string): Waiting<T> | undefined {
    const w = map.get(id);
    map.delete(id);
    return w;
  }

  setup(name: string, pin: string, labName: string): Promise<AuthResult> {
    // The hub tells the new name only to consoles already logged in, which
    // this one was not while it set the lab up.
    return this.request(this.auths, (id) => ({ type: "setup", request_id: id, name, pin, lab_name: labName })).then(
      (result) => {
        const named = labName.trim();
        if (result.ok && named) this.set({ labName: named });
        return result;
      },
    );
  }
  login(name: string, pin: string): Promise<AuthResult> {
    return this.request(this.auths, (id) => ({ type: "login", request_id: id, name, pin }));
  }
  setRoom(rows: number, cols: number): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "set_room", request_id: id, rows, cols }));
  }
  setSeat(deviceId: string, seat: Seat | null): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "set_seat", request_id: id, device_id: deviceId, seat }));
  }
  renameLab(name: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "rename_lab", request_id: id, name }));
  }
  renamePc(deviceId: string, name: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "rename_pc", request_id: id, device_id: deviceId, name }));
  }
  startClass(name: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "start_class", request_id: id, name }));
  }
  endClass(): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "end_class", request_id: id }));
  }
  control(deviceId: string | null): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "control", request_id: id, device: deviceId }));
  }
  changePin(oldPin: string, newPin: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "change_pin", request_id: id, old_pin: oldPin, new_pin: newPin }));
  }
  addUser(name: string, pin: string, role: Role): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "add_user", request_id: id, name, pin, role }));
  }
  removeUser(name: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "remove_user", request_id: id, name }));
  }
  resetPin(name: string, pin: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "reset_pin", request_id: id, name, pin }));
  }
  stopPresenting(): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "stop_presenting", request_id: id }));
  }
  setUsageReports(on: boolean): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "set_usage_reports", request_id: id, on }));
  }
  openPairing(): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "open_pairing", request_id: id }));
  }
  closePairing(): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "close_pairing", request_id: id }));
  }
  approve(pairingId: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "approve_pairing", request_id: id, pairing_id: pairingId }));
  }
  decline(pairingId: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "reject_pairing", request_id: id, pairing_id: pairingId }));
  }
  unpair(deviceId: string): Promise<void> {
    return this.request(this.dones, (id) => ({ type: "unpair", request_id: id, device_id: deviceId }));
  }
  command(targets: string[], action: Action): Promise<CommandResult> {
    return this.request(this.results, (id) => ({ type: "command", request_id: id, targets, action }));
  }
  wake(targets: string[]): Promise<CommandResult> {
    return this.request(this.results, (id) => ({ type: "wake", request_id: id, targets }));
  }
  updatePcs(targets: string[]): Promise<CommandResult> {
    return this.request(this.results, (id) => ({ type: "update_pcs", request_id: id, targets }));
  }
  previewUsageReport(): Promise<string> {
    return this.request(this.previews, (id) => ({ type: "preview_usage_report", request_id: id }));
  }
  audit(limit = 50, offset = 0, filter: { who?: string; action?: string } = {}): Promise<AuditPage> {
    return this.request(this.audits, (id) => ({
      type: "audit",
      request_id: id,
      limit,
      offset,
      ...(filter.who ? { who: filter.who } : {}),
      ...(filter.action ? { action: filter.action } : {}),
    }));
  }

  // ---- messages without an answer ----

  logout(): void {
    this.post({ type: "logout" });
    this.signedOut(null);
  }

  watch(ids: readonly string[]): void {
    const next = [...new Set(ids)].sort();
    if (sameList(next, this.watching)) return;
    this.watching = next;
    if (this.state.user) this.post({ type: "watch", devices: next });
  }

  liveView(id: string | null): void {
    if (id === this.live) return;
    this.live = id;
    if (this.state.user) this.post({ type: "live_view", device: id });
  }

  input(deviceId: string, events: InputEvent[]): void {
    if (events.length > 0) this.post({ type: "input", device: deviceId, events });
  }

  checkUpdate(): void {
    this.post({ type: "check_update", request_id: this.randomId() });
  }

  // ---- events ----

  private handle(event: ConsoleEvent): void {
    switch (event.type) {
      case "welcome":
        this.set({
          ...(event.protocol !== 1 ? { error: texts().connection.protocol(event.protocol, 1) } : {}),
          labName: event.lab_name,
          needsSetup: event.needs_setup,
          labFingerprint: event.lab_fingerprint,
          hubVersion: event.version ?? "",
        });
        this.resume();
        break;
      case "auth":
        this.onAuth(event.request_id, event.result);
        break;
      case "done": {
        const text = event.error ? translateHubText(texts(), event.error) : texts().connection.refused;
        const done = this.take(this.dones, event.request_id);
        if (done) {
          if (event.ok) done.resolve();
          else done.reject(new Error(text));
        }
        for (const map of [this.audits, this.previews, this.results] as Map<string, Waiting<never>>[]) {
          this.take(map, event.request_id)?.reject(new Error(text));
        }
        break;
      }
      case "command_result":
        this.take(this.results, event.result.request_id)?.resolve(event.result);
        break;
      case "usage_preview":
        this.take(this.previews, event.request_id)?.resolve(event.report);
        break;
      case "audit":
        this.take(this.audits, event.request_id)?.resolve({
          entries: event.entries,
          total: event.total ?? event.entries.length,
        });
        break;
      case "pairing":
        this.set({ pairing: event.pairing });
        break;
      case "users":
        this.set({ users: event.users });
        break;
      case "room":
        this.set({ room: event.room });
        break;
      case "update":
        this.set({ update: { offer: event.offer, folder: event.folder } });
        break;
      case "usage":
        this.set({ usage: event.usage });
        break;
      case "presenting":
        this.set({ presenting: event.presenting });
        break;
      case "class":
        this.set({ class: event.class });
        break;
      case "lab":
        this.set({ labName: event.name });
        break;
      case "signed_out":
        this.signedOut(event.reason);
        break;
      case "snapshot":
        this.devices.clear();
        for (const d of event.devices) this.devices.set(d.id, d);
        this.pictures.retain((id) => this.devices.get(id)?.presence === "online");
        this.publishSorted();
        break;
      case "device":
        this.onDevice(event.device);
        break;
      case "share":
        if (this.ownShares.has(event.share.id)) {
          const shares = new Map(this.state.shares);
          shares.set(event.share.id, event.share);
          this.set({ shares });
        }
        break;
      case "error":
        this.set({ error: event.message });
        break;
    }
  }

  private onAuth(requestId: string, result: AuthResult): void {
    const waiting = this.take(this.auths, requestId);
    if (result.ok && result.user) {
      if (result.token) this.writeSessionToken(result.token);
      this.set({ user: result.user, needsSetup: false, signedOutReason: null, error: null });
      if (this.watching.length > 0) this.post({ type: "watch", devices: this.watching });
      if (this.live !== null) this.post({ type: "live_view", device: this.live });
    } else {
      this.writeSessionToken(null);
      this.set({ user: null });
    }
    waiting?.resolve(result);
  }

  private resume(): void {
    const token = this.sessionToken();
    if (!token) {
      this.set({ user: null });
      return;
    }
    this.request(this.auths, (id) => ({ type: "resume", request_id: id, token })).catch(() => undefined);
  }

  private signedOut(reason: string | null): void {
    this.writeSessionToken(null);
    this.devices.clear();
    this.order.clear();
    this.dropDeviceChanges();
    this.pictures.clear();
    this.ownShares = new Set();
    this.set({
      user: null,
      devices: [],
      pairing: null,
      users: [],
      room: null,
      update: null,
      usage: null,
      class: undefined,
      shares: new Map(),
      signedOutReason: reason,
    });
  }

  private onDevice(device: DeviceView): void {
    const old = this.devices.get(device.id);
    this.devices.set(device.id, device);
    if (device.presence !== "online") this.pictures.drop(device.id);
    // A change that cannot move the PC in the order replaces its one entry.
    if (old && this.order.has(device.id) && old.name === device.name && old.hostname === device.hostname) {
      this.changed.set(device.id, device);
    } else {
      this.resort = true;
    }
    this.cancelFrame ??= this.nextFrame(() => {
      this.cancelFrame = null;
      this.publishDeviceChanges();
    });
  }

  /** Puts the device changes of this frame into the state at once. */
  private publishDeviceChanges(): void {
    if (this.resort) {
      this.publishSorted();
      return;
    }
    if (this.changed.size === 0) return;
    const devices = this.state.devices.slice();
    for (const [id, device] of this.changed) devices[this.order.get(id)!] = device;
    this.dropDeviceChanges();
    this.set({ devices });
  }

  private dropDeviceChanges(): void {
    this.changed.clear();
    this.resort = false;
    this.cancelFrame?.();
    this.cancelFrame = null;
  }

  private publishSorted(): void {
    this.dropDeviceChanges();
    const devices = [...this.devices.values()].sort(comparePcs);
    this.order.clear();
    devices.forEach((d, i) => this.order.set(d.id, i));
    this.set({ devices });
  }

  // ---- uploads ----

  newShareId(): string {
    return hex(this.randomBytes(16));
  }

  /**
   * Offers the files to the targets and, once the hub has accepted the share,
   * uploads them in pieces on the socket of that moment. Resolves with the
   * share id after the last piece has left.
   */
  async sendFiles(targets: string[], files: readonly ShareFile[], onProgress: (share: number) => void): Promise<string> {
    const shareId = this.newShareId();
    this.ownShares.add(shareId);
    await this.request(this.dones, (id) => ({
      type: "share_files",
      request_id: id,
      share_id: shareId,
      targets,
      files: files.map((f) => ({ name: f.name, size: f.size })),
    }));
    const socket = this.socket;
    const lost = () => new Error(texts().connection.lost);
    const usable = () => socket !== null && socket === this.socket && socket.readyState === OPEN;
    const pause = () => new Promise((r) => setTimeout(r, UPLOAD_WAIT_MS));
    const total = files.reduce((sum, f) => sum + f.size, 0) || 1;
    let sent = 0;
    for (const [index, file] of files.entries()) {
      for (let offset = 0; offset < file.size; offset += PIECE_BYTES) {
        while (socket && socket.readyState === OPEN && socket.bufferedAmount > MAX_BUFFERED_BYTES) await pause();
        if (!usable()) throw lost();
        const piece = new Uint8Array(await file.slice(offset, offset + PIECE_BYTES).arrayBuffer());
        if (!usable()) throw lost();
        socket!.send(uploadFrame(shareId, index, piece));
        sent += piece.length;
        onProgress(sent / total);
      }
    }
    while (socket && socket.readyState === OPEN && socket.bufferedAmount > 0) await pause();
    if (!socket || socket !== this.socket) throw lost();
    onProgress(1);
    return shareId;
  }
}
