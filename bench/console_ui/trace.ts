// A Chrome performance trace of a benchmark's window, for finding what runs in
// a long task. Off unless BENCH_TRACE names a folder: tracing with the JS
// sampler costs time of its own, so a traced run's figures are not the ones
// to report. The trace is saved there (it opens in the browser's performance
// panel) and its long tasks are summarised on the console: for each, the
// trace events that took its time and the JS functions the sampler caught.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";

const FOLDER = process.env.BENCH_TRACE ?? "";
const LONG_MS = 50;

const CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "v8.execute",
  "v8",
  "disabled-by-default-v8.gc",
  "disabled-by-default-v8.cpu_profiler",
  "blink",
  "cc",
  "gpu",
  "loading",
  "latencyInfo",
];

type TraceEvent = {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  id?: string;
  args?: {
    name?: string;
    data?: {
      functionName?: string;
      url?: string;
      lineNumber?: number;
      type?: string;
      startTime?: number;
      cpuProfile?: {
        nodes?: { id: number; parent?: number; callFrame: { functionName: string; url: string; lineNumber: number } }[];
        samples?: number[];
      };
      timeDeltas?: number[];
    };
  };
};

/** Runs `work` inside a trace of the page when BENCH_TRACE is set; else just runs it. */
export async function traced<T>(browser: Browser, page: Page, name: string, work: () => Promise<T>): Promise<T> {
  if (!FOLDER) return work();
  await browser.startTracing(page, { categories: CATEGORIES });
  let result: T;
  try {
    result = await work();
  } finally {
    const buffer = await browser.stopTracing();
    mkdirSync(FOLDER, { recursive: true });
    const file = join(FOLDER, `${name}.json`);
    writeFileSync(file, buffer);
    console.log(`trace of ${name}: ${file}`);
    console.log(summariseLongTasks(JSON.parse(buffer.toString("utf8")) as { traceEvents: TraceEvent[] }).join("\n"));
  }
  return result;
}

const label = (e: TraceEvent): string => {
  const d = e.args?.data;
  if (e.name === "FunctionCall" && d) return `FunctionCall ${d.functionName || "(anonymous)"} ${shortUrl(d.url)}:${d.lineNumber ?? ""}`;
  if (e.name === "EventDispatch" && d?.type) return `EventDispatch ${d.type}`;
  return e.name;
};

const shortUrl = (url: string | undefined) => (url ?? "").replace(/^.*\//, "");

/** What took each long task's time on the page's main thread, biggest first. */
export function summariseLongTasks(trace: { traceEvents: TraceEvent[] }, top = 12): string[] {
  const events = trace.traceEvents;
  const mains = events
    .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
    .map((e) => `${e.pid}:${e.tid}`);
  const byThread = new Map<string, TraceEvent[]>();
  for (const e of events) {
    if (e.ph !== "X" || e.dur === undefined) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!mains.includes(key)) continue;
    let list = byThread.get(key);
    if (!list) byThread.set(key, (list = []));
    list.push(e);
  }
  // The page's main thread is the busiest renderer main thread.
  const [thread, list] = [...byThread.entries()].sort((a, b) => b[1].length - a[1].length)[0] ?? ["", []];
  if (!thread) return ["no renderer main thread in the trace"];
  list.sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
  const samples = sampledFunctions(events, Number(thread.split(":")[0]), Number(thread.split(":")[1]));
  const tasks = list.filter((e) => e.name === "RunTask" && e.dur! >= LONG_MS * 1000);
  const out = [`${tasks.length} tasks over ${LONG_MS} ms on the main thread`];
  for (const task of tasks.sort((a, b) => b.dur! - a.dur!).slice(0, 8)) {
    const end = task.ts + task.dur!;
    const inside = list.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur! <= end);
    // Self time: each event's duration less that of the events directly inside it.
    const self = new Map<string, number>();
    const stack: TraceEvent[] = [];
    const take = (e: TraceEvent, ms: number) => self.set(label(e), (self.get(label(e)) ?? 0) + ms);
    for (const e of inside) {
      while (stack.length > 0 && e.ts >= stack.at(-1)!.ts + stack.at(-1)!.dur!) stack.pop();
      const parent = stack.at(-1);
      if (parent) take(parent, -e.dur! / 1000);
      take(e, e.dur! / 1000);
      stack.push(e);
    }
    const outside = task.dur! / 1000 - inside.filter((e) => !inside.some((p) => p !== e && p.ts <= e.ts && p.ts + p.dur! >= e.ts + e.dur!)).reduce((s, e) => s + e.dur! / 1000, 0);
    out.push(`task at ${((task.ts - list[0]!.ts) / 1e6).toFixed(2)} s: ${(task.dur! / 1000).toFixed(1)} ms`);
    for (const [name, ms] of [...self.entries(), ["(task itself)", outside] as [string, number]].sort((a, b) => b[1] - a[1]).slice(0, top)) {
      if (ms >= 0.5) out.push(`  ${ms.toFixed(1).padStart(7)} ms  ${name}`);
    }
    const js = new Map<string, number>();
    for (const s of samples) if (s.ts >= task.ts && s.ts <= end) js.set(s.fn, (js.get(s.fn) ?? 0) + s.ms);
    const sorted = [...js.entries()].sort((a, b) => b[1] - a[1]).slice(0, top);
    if (sorted.length > 0) out.push("  sampled JS (self):");
    for (const [fn, ms] of sorted) if (ms >= 0.5) out.push(`  ${ms.toFixed(1).padStart(7)} ms  ${fn}`);
  }
  return out;
}

/** The JS sampler's samples on one thread: when, which function (self), and the time until the next sample. */
function sampledFunctions(events: TraceEvent[], pid: number, tid: number): { ts: number; fn: string; ms: number }[] {
  const profiles = new Map<string, { start: number; nodes: Map<number, string>; times: number[]; ids: number[] }>();
  for (const e of events) {
    if (e.pid !== pid) continue;
    if (e.name === "Profile" && e.tid === tid && e.id) {
      profiles.set(e.id, { start: e.args?.data?.startTime ?? e.ts, nodes: new Map(), times: [], ids: [] });
    } else if (e.name === "ProfileChunk" && e.id && profiles.has(e.id)) {
      const p = profiles.get(e.id)!;
      const cpu = e.args?.data?.cpuProfile;
      for (const n of cpu?.nodes ?? []) {
        const f = n.callFrame;
        p.nodes.set(n.id, `${f.functionName || "(anonymous)"} ${shortUrl(f.url)}:${f.lineNumber}`);
      }
      let t = p.times.at(-1) ?? p.start;
      for (const [k, id] of (cpu?.samples ?? []).entries()) {
        t += e.args?.data?.timeDeltas?.[k] ?? 0;
        p.times.push(t);
        p.ids.push(id);
      }
    }
  }
  const out: { ts: number; fn: string; ms: number }[] = [];
  for (const p of profiles.values()) {
    for (let k = 0; k + 1 < p.times.length; k++) {
      const fn = p.nodes.get(p.ids[k]!) ?? "?";
      if (fn.startsWith("(idle)")) continue;
      out.push({ ts: p.times[k]!, fn, ms: (p.times[k + 1]! - p.times[k]!) / 1000 });
    }
  }
  return out;
}
