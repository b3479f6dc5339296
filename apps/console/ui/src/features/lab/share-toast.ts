// The outcome of a share once every PC has settled: how many got the files,
// how many get them at their next login, and why the others didn't.
import type { Tone } from "@/components/ui/misc";
import type { Dictionary } from "@/lib/i18n/en";
import { translateHubText } from "@/lib/i18n/hub-text";
import type { ShareView } from "@/lib/protocol";

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function shareToast(t: Dictionary, share: ShareView): { tone: Tone; title: string; description?: string } {
  const n = share.targets.length;
  const waiting = share.targets.filter((x) => x.status === "waiting").length;
  const reached = share.targets.filter((x) => x.status === "delivered").length + waiting;
  const groups = new Map<string, number>();
  for (const x of share.targets) {
    if (x.status !== "failed") continue;
    const error = capitalised(translateHubText(t, x.error ?? ""));
    groups.set(error, (groups.get(error) ?? 0) + 1);
  }
  const parts = [...groups].map(([error, k]) => t.files.group(k, error));
  if (waiting > 0) parts.push(t.files.nextLogin(waiting));
  const description = parts.length > 0 ? parts.join(" · ") : undefined;
  if (reached === 0) return { tone: "danger", title: t.files.notSent, description };
  if (reached === n) return { tone: waiting > 0 ? "warning" : "success", title: t.files.sentTo(n), description };
  return { tone: "warning", title: t.files.sentToSome(reached, n), description };
}
