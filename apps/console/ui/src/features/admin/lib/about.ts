// What the settings and about pages work out from the UI state.
import type { UsageView } from "@/lib/protocol";

export type UsageHint =
  | { kind: "cannot-send" }
  | { kind: "off" }
  | { kind: "error"; error: string }
  | { kind: "sent"; at: number }
  | { kind: "not-yet" };

/** The "Last report" hint: a copy that cannot send, reports off, the last error, the last sending, or none yet. */
export function usageHint(usage: UsageView): UsageHint {
  if (!usage.sends) return { kind: "cannot-send" };
  if (!usage.on) return { kind: "off" };
  if (usage.last_error) return { kind: "error", error: usage.last_error };
  if (usage.last_sent !== null) return { kind: "sent", at: usage.last_sent };
  return { kind: "not-yet" };
}

/** The "Not done" chip shows while reports are on and can go, but the last try failed. */
export const usageFailed = (usage: UsageView) => usage.sends && usage.on && !!usage.last_error;

const LOCAL_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

export type LabLink = { state: string; hub?: string | null } | null;

/**
 * Where the hub runs: null for this computer. Once the desktop program told
 * its lab link, that decides; otherwise the host and port of the hub
 * client's address, unless that is this computer.
 */
export function hubHost(link: LabLink, hubUrl: string): string | null {
  if (link) return link.state === "local" ? null : (link.hub ?? null);
  try {
    const u = new URL(hubUrl);
    return LOCAL_HOSTS.has(u.hostname) ? null : u.host;
  } catch {
    return null;
  }
}

export type Details = {
  version: string;
  commit: string;
  builtAt: number;
  desktop: boolean;
  userAgent: string;
  hubVersion: string;
  host: string | null;
  labName: string;
  agents: readonly { version: string; count: number }[];
};

/** The five lines Copy Details puts on the clipboard. */
export function copyDetails(d: Details): string {
  return [
    `PLOVEN Lab ${d.version} (${d.commit}, ${new Date(d.builtAt).toISOString()})`,
    `${d.desktop ? "Desktop app" : "Browser"} · ${d.userAgent}`,
    `Lab hub ${d.hubVersion || "unknown"} · ${d.host ?? "this computer"} · protocol 1`,
    `Lab: ${d.labName}`,
    `Student PCs: ${d.agents.length > 0 ? d.agents.map((a) => `${a.version} × ${a.count}`).join(", ") : "none"}`,
  ].join("\n");
}
