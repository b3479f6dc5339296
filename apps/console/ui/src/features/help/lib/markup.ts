// The guide's small inline markup: `code`, **bold** and *italics*; the rest
// is plain text. Read into runs that the page draws as elements, never as HTML.
export type Run = { kind: "text" | "code" | "bold" | "italic"; text: string };

const MARKS: [open: string, kind: Run["kind"]][] = [
  ["`", "code"],
  ["**", "bold"],
  ["*", "italic"],
];

export function parseMarkup(source: string): Run[] {
  const runs: Run[] = [];
  let plain = "";
  let i = 0;
  const flush = () => {
    if (plain) runs.push({ kind: "text", text: plain });
    plain = "";
  };
  while (i < source.length) {
    const mark = MARKS.find(([open]) => source.startsWith(open, i));
    const end = mark ? source.indexOf(mark[0], i + mark[0].length) : -1;
    // A mark without its closing twin, or around nothing, stays as it is.
    if (!mark || end <= i + mark[0].length) {
      plain += source[i];
      i += 1;
      continue;
    }
    flush();
    runs.push({ kind: mark[1], text: source.slice(i + mark[0].length, end) });
    i = end + mark[0].length;
  }
  flush();
  return runs;
}

export type System = "windows" | "mac" | "linux";

/** The system the browser runs on, from its user agent. */
export function systemOf(userAgent: string): System {
  if (userAgent.includes("Windows")) return "windows";
  if (userAgent.includes("Macintosh") || userAgent.includes("Mac OS")) return "mac";
  return "linux";
}

/** The way a step opens on: the one for this system when the step has it, else its first. */
export function firstWay(ways: readonly { system: System }[], userAgent: string): number {
  const own = ways.findIndex((w) => w.system === systemOf(userAgent));
  return own >= 0 ? own : 0;
}
