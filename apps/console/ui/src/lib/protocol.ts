// The console protocol as the web UI speaks it: every request it writes to the
// hub and every event it reads. Requests are written as the hub reads them:
// "type" first, the fields in their declared order, absent values as null.
// Events are checked field by field before anything else sees them.

export type Role = "admin" | "teacher";
export type Presence = "online" | "offline" | "missing";
export type PowerOp = "shutdown" | "restart" | "log_out";
export type PresentMode = "full_screen" | "window";
export type DeliveryStatus = "sending" | "waiting" | "delivered" | "failed";

export type Seat = { row: number; col: number };
export type FileOffer = { name: string; size: number };

export type Action =
  | { kind: "lock"; message: string | null; blank: boolean }
  | { kind: "unlock" }
  | { kind: "message"; text: string }
  | { kind: "open_url"; url: string }
  | { kind: "power"; op: PowerOp }
  | { kind: "cancel_power" }
  | { kind: "lower_hand" }
  | { kind: "internet"; on: boolean }
  | { kind: "block_sites"; sites: string[] };

export type InputEvent =
  | { kind: "move"; x: number; y: number }
  | { kind: "button"; button: "left" | "middle" | "right"; down: boolean }
  | { kind: "wheel"; dx: number; dy: number }
  | { kind: "key"; code: string; down: boolean };

export type ConsoleMessage =
  | { type: "hello"; protocol: number }
  | { type: "setup"; request_id: string; name: string; pin: string; lab_name: string }
  | { type: "login"; request_id: string; name: string; pin: string }
  | { type: "resume"; request_id: string; token: string }
  | { type: "logout" }
  | { type: "change_pin"; request_id: string; old_pin: string; new_pin: string }
  | { type: "add_user"; request_id: string; name: string; pin: string; role: Role }
  | { type: "remove_user"; request_id: string; name: string }
  | { type: "reset_pin"; request_id: string; name: string; pin: string }
  | { type: "rename_lab"; request_id: string; name: string }
  | { type: "rename_pc"; request_id: string; device_id: string; name: string }
  | { type: "set_room"; request_id: string; rows: number; cols: number }
  | { type: "set_seat"; request_id: string; device_id: string; seat: Seat | null }
  | { type: "watch"; devices: string[] }
  | { type: "live_view"; device: string | null }
  | { type: "start_class"; request_id: string; name: string }
  | { type: "end_class"; request_id: string }
  | { type: "control"; request_id: string; device: string | null }
  | { type: "input"; device: string; events: InputEvent[] }
  | { type: "command"; request_id: string; targets: string[]; action: Action }
  | { type: "wake"; request_id: string; targets: string[] }
  | { type: "update_pcs"; request_id: string; targets: string[] }
  | { type: "check_update"; request_id: string }
  | { type: "present"; request_id: string; targets: string[]; mode: PresentMode }
  | { type: "stop_presenting"; request_id: string }
  | { type: "share_files"; request_id: string; share_id: string; targets: string[]; files: FileOffer[] }
  | { type: "set_usage_reports"; request_id: string; on: boolean }
  | { type: "preview_usage_report"; request_id: string }
  | { type: "audit"; request_id: string; limit: number; offset: number; who?: string; action?: string }
  | { type: "open_pairing"; request_id: string }
  | { type: "close_pairing"; request_id: string }
  | { type: "approve_pairing"; request_id: string; pairing_id: string }
  | { type: "reject_pairing"; request_id: string; pairing_id: string }
  | { type: "unpair"; request_id: string; device_id: string };

// The declared order of every variant's fields; a message's keys are written
// in this order whatever order the object was built in.
const MESSAGE_FIELDS: { [T in ConsoleMessage["type"]]: readonly string[] } = {
  hello: ["protocol"],
  setup: ["request_id", "name", "pin", "lab_name"],
  login: ["request_id", "name", "pin"],
  resume: ["request_id", "token"],
  logout: [],
  change_pin: ["request_id", "old_pin", "new_pin"],
  add_user: ["request_id", "name", "pin", "role"],
  remove_user: ["request_id", "name"],
  reset_pin: ["request_id", "name", "pin"],
  rename_lab: ["request_id", "name"],
  rename_pc: ["request_id", "device_id", "name"],
  set_room: ["request_id", "rows", "cols"],
  set_seat: ["request_id", "device_id", "seat"],
  watch: ["devices"],
  live_view: ["device"],
  start_class: ["request_id", "name"],
  end_class: ["request_id"],
  control: ["request_id", "device"],
  input: ["device", "events"],
  command: ["request_id", "targets", "action"],
  wake: ["request_id", "targets"],
  update_pcs: ["request_id", "targets"],
  check_update: ["request_id"],
  present: ["request_id", "targets", "mode"],
  stop_presenting: ["request_id"],
  share_files: ["request_id", "share_id", "targets", "files"],
  set_usage_reports: ["request_id", "on"],
  preview_usage_report: ["request_id"],
  audit: ["request_id", "limit", "offset", "who", "action"],
  open_pairing: ["request_id"],
  close_pairing: ["request_id"],
  approve_pairing: ["request_id", "pairing_id"],
  reject_pairing: ["request_id", "pairing_id"],
  unpair: ["request_id", "device_id"],
};

const ACTION_FIELDS: { [K in Action["kind"]]: readonly string[] } = {
  lock: ["message", "blank"],
  unlock: [],
  message: ["text"],
  open_url: ["url"],
  power: ["op"],
  cancel_power: [],
  lower_hand: [],
  internet: ["on"],
  block_sites: ["sites"],
};

const INPUT_FIELDS: { [K in InputEvent["kind"]]: readonly string[] } = {
  move: ["x", "y"],
  button: ["button", "down"],
  wheel: ["dx", "dy"],
  key: ["code", "down"],
};

function ordered(tagKey: string, tag: string, fields: readonly string[], value: object): Record<string, unknown> {
  const source = value as Record<string, unknown>;
  const out: Record<string, unknown> = { [tagKey]: tag };
  for (const f of fields) out[f] = source[f] ?? null;
  return out;
}

/** The compact JSON text of a request, as the hub reads it. */
export function writeMessage(message: ConsoleMessage): string {
  const out = ordered("type", message.type, MESSAGE_FIELDS[message.type], message);
  switch (message.type) {
    case "audit":
      // Filters are left out when not given.
      if (!message.who) delete out.who;
      if (!message.action) delete out.action;
      break;
    case "command":
      out.action = ordered("kind", message.action.kind, ACTION_FIELDS[message.action.kind], message.action);
      break;
    case "input":
      out.events = message.events.map((e) => ordered("kind", e.kind, INPUT_FIELDS[e.kind], e));
      break;
    case "set_seat":
      out.seat = message.seat ? { row: message.seat.row, col: message.seat.col } : null;
      break;
    case "share_files":
      out.files = message.files.map((f) => ({ name: f.name, size: f.size }));
      break;
    default:
      break;
  }
  return JSON.stringify(out);
}

// ---- Records and events ----

export type UserView = { name: string; role: Role };
export type AuthResult = { ok: boolean; error: string | null; user: UserView | null; token: string | null };
export type Hardware = { maker: string; model: string; serial: string | null };
export type DeviceView = {
  id: string;
  hostname: string;
  name: string | null;
  os: string;
  agent_version: string;
  presence: Presence;
  user: string | null;
  app: string | null;
  locked: boolean;
  hand: { note: string | null; since: number } | null;
  cpu_percent: number | null;
  mem_used_mb: number;
  mem_total_mb: number;
  student_app: boolean;
  last_seen: number;
  hardware: Hardware | null;
  power: { op: PowerOp; at: number } | null;
  internet_off: boolean;
  blocked: string[];
  can_control: boolean;
  controlled_by: string | null;
  user_admin: boolean;
};
export type CommandResult = {
  request_id: string;
  action: string;
  sent: number;
  ok: number;
  failed: { device_id: string; error: string }[];
};
export type AuditEntry = {
  id: number;
  at: number;
  actor: string;
  action: string;
  targets: string;
  sent: number;
  ok: number;
  detail: string | null;
};
export type PairingView = {
  code: string | null;
  expires_at: number | null;
  failures: number;
  waiting: {
    id: string;
    hostname: string;
    os: string;
    mac: string | null;
    hardware: Hardware | null;
    asked_at: number;
  }[];
};
export type AccountView = { name: string; role: Role; created: number; last_login: number | null };
export type Placement = { device_id: string; seat: Seat };
export type Room = { rows: number; cols: number; seats: Placement[] };
export type UpdateOffer = { version: string; size: number; ploven: boolean };
export type UsageView = { on: boolean; sends: boolean; last_sent: number | null; last_error: string | null };
export type PresentationView = { by: string; mode: PresentMode; targets: string[]; since: number };
export type ClassView = { name: string; by: string; since: number };
export type ShareView = {
  id: string;
  by: string;
  at: number;
  files: FileOffer[];
  targets: { device_id: string; status: DeliveryStatus; error: string | null }[];
  uploaded: boolean;
  done: boolean;
};

export type ConsoleEvent =
  | {
      type: "welcome";
      protocol: number;
      lab_name: string;
      needs_setup: boolean;
      lab_fingerprint: string;
      version: string | null;
    }
  | { type: "auth"; request_id: string; result: AuthResult }
  | { type: "signed_out"; reason: string }
  | { type: "done"; request_id: string; ok: boolean; error: string | null }
  | { type: "pairing"; pairing: PairingView }
  | { type: "users"; users: AccountView[] }
  | { type: "lab"; name: string }
  | { type: "room"; room: Room }
  | { type: "update"; request_id: string | null; offer: UpdateOffer | null; folder: string | null }
  | { type: "usage"; usage: UsageView }
  | { type: "usage_preview"; request_id: string; report: string }
  | { type: "snapshot"; devices: DeviceView[] }
  | { type: "device"; device: DeviceView }
  | { type: "command_result"; result: CommandResult }
  | { type: "presenting"; presenting: PresentationView | null }
  | { type: "audit"; request_id: string; entries: AuditEntry[]; total: number | null }
  | { type: "share"; share: ShareView }
  | { type: "class"; class: ClassView | null }
  | { type: "error"; message: string };

/** A field that is missing or of the wrong type. */
export class ShapeError extends Error {}

// A reader checks one value and gives it typed, or throws ShapeError naming
// the path of the bad field.
type Reader<T> = (value: unknown, path: string) => T;

const fail = (path: string, what: string): never => {
  throw new ShapeError(`${path}: expected ${what}`);
};
const str: Reader<string> = (v, p) => (typeof v === "string" ? v : fail(p, "a text"));
const bool: Reader<boolean> = (v, p) => (typeof v === "boolean" ? v : fail(p, "true or false"));
const num: Reader<number> = (v, p) => (typeof v === "number" && Number.isFinite(v) ? v : fail(p, "a number"));
const uint: Reader<number> = (v, p) =>
  typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : fail(p, "a whole number");
const oneOf =
  <T extends string>(...names: T[]): Reader<T> =>
  (v, p) =>
    typeof v === "string" && (names as string[]).includes(v) ? (v as T) : fail(p, names.join(" or "));
/** May be absent or null: both read as null. */
const opt =
  <T>(read: Reader<T>): Reader<T | null> =>
  (v, p) =>
    v === undefined || v === null ? null : read(v, p);
/** Required but may be null. */
const nullable =
  <T>(read: Reader<T>): Reader<T | null> =>
  (v, p) =>
    v === null ? null : v === undefined ? fail(p, "a value or null") : read(v, p);
const list =
  <T>(read: Reader<T>): Reader<T[]> =>
  (v, p) =>
    Array.isArray(v) ? v.map((item, i) => read(item, `${p}[${i}]`)) : fail(p, "a list");
type Shape<T> = { [K in keyof T]: Reader<T[K]> };
const record =
  <T>(shape: Shape<T>): Reader<T> =>
  (v, p) => {
    if (typeof v !== "object" || v === null || Array.isArray(v)) return fail(p, "an object");
    const source = v as Record<string, unknown>;
    const out = {} as T;
    for (const key of Object.keys(shape) as (keyof T & string)[]) {
      out[key] = shape[key](source[key], `${p}.${key}`);
    }
    return out;
  };

const userView = record<UserView>({ name: str, role: oneOf("admin", "teacher") });
const hardware = record<Hardware>({ maker: str, model: str, serial: opt(str) });
const seat = record<Seat>({ row: uint, col: uint });
const fileOffer = record<FileOffer>({ name: str, size: uint });

export const readDeviceView = record<DeviceView>({
  id: str,
  hostname: str,
  name: opt(str),
  os: str,
  agent_version: str,
  presence: oneOf("online", "offline", "missing"),
  user: opt(str),
  app: opt(str),
  locked: bool,
  hand: opt(record({ note: opt(str), since: uint })),
  cpu_percent: nullable(num),
  mem_used_mb: uint,
  mem_total_mb: uint,
  student_app: bool,
  last_seen: uint,
  hardware: opt(hardware),
  power: opt(record({ op: oneOf("shutdown", "restart", "log_out"), at: uint })),
  internet_off: bool,
  blocked: list(str),
  can_control: bool,
  controlled_by: opt(str),
  user_admin: bool,
});

const EVENT_SHAPES: { [T in ConsoleEvent["type"]]: Shape<Omit<Extract<ConsoleEvent, { type: T }>, "type">> } = {
  welcome: { protocol: uint, lab_name: str, needs_setup: bool, lab_fingerprint: str, version: opt(str) },
  auth: {
    request_id: str,
    result: record<AuthResult>({ ok: bool, error: opt(str), user: opt(userView), token: opt(str) }),
  },
  signed_out: { reason: str },
  done: { request_id: str, ok: bool, error: opt(str) },
  pairing: {
    pairing: record<PairingView>({
      code: opt(str),
      expires_at: opt(uint),
      failures: uint,
      waiting: list(
        record({ id: str, hostname: str, os: str, mac: opt(str), hardware: opt(hardware), asked_at: uint }),
      ),
    }),
  },
  users: {
    users: list(
      record<AccountView>({ name: str, role: oneOf("admin", "teacher"), created: uint, last_login: opt(uint) }),
    ),
  },
  lab: { name: str },
  room: {
    room: record<Room>({ rows: uint, cols: uint, seats: list(record<Placement>({ device_id: str, seat })) }),
  },
  update: {
    request_id: opt(str),
    offer: opt(record<UpdateOffer>({ version: str, size: uint, ploven: bool })),
    folder: opt(str),
  },
  usage: {
    usage: record<UsageView>({ on: bool, sends: bool, last_sent: opt(uint), last_error: opt(str) }),
  },
  usage_preview: { request_id: str, report: str },
  snapshot: { devices: list(readDeviceView) },
  device: { device: readDeviceView },
  command_result: {
    result: record<CommandResult>({
      request_id: str,
      action: str,
      sent: uint,
      ok: uint,
      failed: list(record({ device_id: str, error: str })),
    }),
  },
  presenting: {
    presenting: nullable(
      record<PresentationView>({ by: str, mode: oneOf("full_screen", "window"), targets: list(str), since: uint }),
    ),
  },
  audit: {
    request_id: str,
    entries: list(
      record<AuditEntry>({
        id: uint,
        at: uint,
        actor: str,
        action: str,
        targets: str,
        sent: uint,
        ok: uint,
        detail: opt(str),
      }),
    ),
    total: opt(uint),
  },
  share: {
    share: record<ShareView>({
      id: str,
      by: str,
      at: uint,
      files: list(fileOffer),
      targets: list(
        record({
          device_id: str,
          status: oneOf("sending", "waiting", "delivered", "failed"),
          error: opt(str),
        }),
      ),
      uploaded: bool,
      done: bool,
    }),
  },
  class: { class: nullable(record<ClassView>({ name: str, by: str, since: uint })) },
  error: { message: str },
};

/**
 * Checks a parsed event: its "type" and every field it needs. Gives null for
 * a type this client does not know; throws ShapeError for a known type with
 * a missing or mistyped field.
 */
export function readEvent(value: unknown): ConsoleEvent | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new ShapeError("expected an object");
  const type = (value as { type?: unknown }).type;
  if (typeof type !== "string") throw new ShapeError("type: expected a text");
  if (!Object.hasOwn(EVENT_SHAPES, type)) return null;
  const shape = EVENT_SHAPES[type as ConsoleEvent["type"]] as Shape<Record<string, unknown>>;
  return { type, ...record(shape)(value, type) } as ConsoleEvent;
}
