// Website addresses as the teacher types them.

/** The address to open: a scheme doubled by a paste loses its first copy, a missing one becomes https://. Null when it has no host. */
export function normalizeUrl(text: string): string | null {
  let url = text.trim();
  const doubled = /^https?:\/\/(?=https?:\/\/)/i.exec(url);
  if (doubled) url = url.slice(doubled[0].length);
  if (!/^[a-z][a-z0-9+.-]*:/i.test(url)) url = `https://${url}`;
  return /^https?:\/\/[^\s/]/i.test(url) ? url : null;
}

const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

/** The bare host name of a website as typed, or null when it is not a website name. */
export function normalizeSite(text: string): string | null {
  let s = text.trim().toLowerCase();
  if (s.startsWith("https://")) s = s.slice(8);
  if (s.startsWith("http://")) s = s.slice(7);
  s = s.split(/[/?#]/, 1)[0] ?? "";
  s = s.slice(s.lastIndexOf("@") + 1);
  s = s.split(":", 1)[0] ?? "";
  s = s.replace(/\.+$/, "");
  if (s.startsWith("*.")) s = s.slice(2);
  if (s.startsWith("www.")) s = s.slice(4);
  if (s.length < 1 || s.length > 253) return null;
  const labels = s.split(".");
  if (labels.length < 2 || !labels.every((l) => LABEL.test(l))) return null;
  if (/^[0-9]+$/.test(labels[labels.length - 1]!)) return null;
  return s;
}

/** The sites of a list typed one per line or separated by commas, without repeats, and the parts that are not sites. */
export function parseSiteList(text: string): { sites: string[]; bad: string[] } {
  const sites: string[] = [];
  const bad: string[] = [];
  for (const part of text.split(/[\n\r,]+/)) {
    const typed = part.trim();
    if (!typed) continue;
    const site = normalizeSite(typed);
    if (site === null) bad.push(typed);
    else if (!sites.includes(site)) sites.push(site);
  }
  return { sites, bad };
}
