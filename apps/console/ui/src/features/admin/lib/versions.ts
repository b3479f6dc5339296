// Agent versions: their order, and the PCs counted by version.
import type { DeviceView } from "@/lib/protocol";

type Parsed = { epoch: number; segments: number[]; release: number };

const leadingNumber = (text: string) => {
  const m = /^\d+/.exec(text);
  return m ? Number(m[0]) : 0;
};

function parse(version: string): Parsed {
  let rest = version;
  let epoch = 0;
  const colon = version.indexOf(":");
  if (colon >= 0) {
    const e = version.slice(0, colon);
    epoch = /^\d+$/.test(e) ? Number(e) : 0;
    rest = version.slice(colon + 1);
  }
  let release = 0;
  const dash = rest.lastIndexOf("-");
  if (dash >= 0) {
    const r = rest.slice(dash + 1);
    release = /^\d+$/.test(r) ? Number(r) : 0;
    rest = rest.slice(0, dash);
  }
  return { epoch, segments: rest.split(/[._+]/).map(leadingNumber), release };
}

/** Negative when a is older than b, positive when newer, 0 when the same. */
export function compareVersions(a: string, b: string): number {
  const x = parse(a);
  const y = parse(b);
  if (x.epoch !== y.epoch) return x.epoch - y.epoch;
  for (let i = 0; i < Math.max(x.segments.length, y.segments.length); i++) {
    const d = (x.segments[i] ?? 0) - (y.segments[i] ?? 0);
    if (d !== 0) return d;
  }
  return x.release - y.release;
}

/** Each agent version found among the PCs with its count, newest first; an empty version counts as "?". */
export function agentVersions(devices: readonly Pick<DeviceView, "agent_version">[]): { version: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const d of devices) {
    const v = d.agent_version || "?";
    counts.set(v, (counts.get(v) ?? 0) + 1);
  }
  return [...counts]
    .map(([version, count]) => ({ version, count }))
    .sort((a, b) => compareVersions(b.version, a.version) || a.version.localeCompare(b.version));
}

/** The online PCs, and those among them whose agent is older than the offered version. */
export function updateCounts(devices: readonly Pick<DeviceView, "presence" | "agent_version">[], offered: string) {
  const online = devices.filter((d) => d.presence === "online");
  return { older: online.filter((d) => compareVersions(d.agent_version, offered) < 0).length, online: online.length };
}
