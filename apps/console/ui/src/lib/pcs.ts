// How the screens name and order PCs.
import type { DeviceView } from "@/lib/protocol";

type Named = Pick<DeviceView, "id" | "name" | "hostname">;

/** The teacher-given name, else the host name. */
export function pcLabel(pc: Pick<DeviceView, "name" | "hostname">): string {
  return pc.name || pc.hostname;
}

/** The teacher-given name, else the signed-in user, else the host name. */
export function pcTitle(pc: Pick<DeviceView, "name" | "user" | "hostname">): string {
  return pc.name || pc.user || pc.hostname;
}

/** The user (when the PC has a name, else the title shows it) and the program in front. */
export function pcSubtitle(pc: Pick<DeviceView, "name" | "user" | "app">, nobodyLoggedIn: string): string {
  const parts = [pc.name ? pc.user : null, pc.app].filter((p): p is string => !!p);
  if (parts.length > 0) return parts.join(" · ");
  return pc.user ? "" : nobodyLoggedIn;
}

/** The hover text of a tile. */
export function pcHint(pc: Pick<DeviceView, "name" | "hostname" | "user" | "app" | "presence">): string {
  const parts = [
    pc.name ? `${pc.name} (${pc.hostname})` : pc.hostname,
    pc.user,
    pc.presence === "online" ? pc.app : null,
  ];
  return parts.filter((p): p is string => !!p).join(" · ");
}

// Numbers inside the text compare by value; case and accents are ignored.
const natural = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

/** Named PCs first, then by label (naturally), then by device id. */
export function comparePcs(a: Named, b: Named): number {
  const named = Number(!a.name) - Number(!b.name);
  if (named !== 0) return named;
  const byLabel = natural.compare(pcLabel(a), pcLabel(b));
  if (byLabel !== 0) return byLabel;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export type AppKind = "typing" | "video" | "doc" | "web" | "other";

/** What kind of program is in front, for the placeholder of a tile without a picture. */
export function appKind(app: string | null | undefined): AppKind {
  const a = (app ?? "").toLowerCase();
  if (!a) return "other";
  if (a.includes("typing")) return "typing";
  if (["youtube", "video", "vlc"].some((w) => a.includes(w))) return "video";
  if (["writer", "docs", "calc", "impress"].some((w) => a.includes(w))) return "doc";
  if (["firefox", "chrom", "browser", "web"].some((w) => a.includes(w))) return "web";
  return "other";
}

export const PLACE_NAMES = ["ភ្នំពេញ", "កណ្ដាល", "តាកែវ", "កំពត", "សៀមរាប", "បាត់ដំបង", "កោះកុង", "ព្រៃវែង"] as const;

/** The place name a typing placeholder shows, picked by a hash of the device id. */
export function placeName(deviceId: string): string {
  let h = 0;
  for (const ch of deviceId) h = (Math.imul(h, 31) + (ch.codePointAt(0) ?? 0)) | 0;
  return PLACE_NAMES[Math.abs(h) % PLACE_NAMES.length] ?? PLACE_NAMES[0];
}
