// What the console UI's benchmarks share: the table of figures with their
// targets, and the browser-side measures read through the debugging channel.
import type { CDPSession } from "playwright-core";

export const smoke = process.env.BENCH_SMOKE === "1";

/** The figures of one benchmark file, printed as a table with PASS/FAIL beside each target. */
export class Figures {
  private readonly rows: [figure: string, value: number, target: string, pass: boolean][] = [];

  constructor(private readonly title: string) {}

  record(figure: string, value: number, target: string, pass: boolean): void {
    this.rows.push([figure, value, target, pass]);
  }

  /** A figure that could not be measured in this run, with the reason. */
  skip(figure: string, why: string): void {
    this.rows.push([`${figure} (${why})`, Number.NaN, "", true]);
  }

  get allPass(): boolean {
    return this.rows.every(([, , , pass]) => pass);
  }

  failing(): string[] {
    return this.rows.filter(([, , , pass]) => !pass).map(([figure]) => figure);
  }

  print(): void {
    console.log(`${this.title}${smoke ? ", smoke" : ""}`);
    for (const [figure, value, target, pass] of this.rows) {
      const shown = Number.isNaN(value) ? "—" : value.toFixed(1);
      console.log(`${figure.padEnd(60)} ${shown.padStart(10)}  ${target.padEnd(12)} ${Number.isNaN(value) ? "" : pass ? "PASS" : "FAIL"}`);
    }
  }
}

/** The page's JS heap in MB after a full collection. */
export async function heapMb(cdp: CDPSession): Promise<number> {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize / 2 ** 20;
}

/**
 * Samples the heap (after a collection) every `everyMs` until `done` settles;
 * gives the largest sample and what `done` gave.
 */
export async function peakHeapWhile<T>(cdp: CDPSession, done: Promise<T>, everyMs = 500): Promise<{ peak: number; result: T }> {
  let finished = false;
  const result = done.finally(() => (finished = true));
  let peak = 0;
  while (!finished) {
    peak = Math.max(peak, await heapMb(cdp));
    await Promise.race([result.catch(() => undefined), new Promise((r) => setTimeout(r, everyMs))]);
  }
  return { peak: Math.max(peak, await heapMb(cdp)), result: await result };
}

export const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? 0 : sorted[Math.floor(sorted.length / 2)]!;
};
