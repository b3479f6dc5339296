// Simulated PCs for a test's hub: labsim's serve mode, scripted one JSON line
// at a time, reporting each message a PC receives.
import { type ChildProcess, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { Tutorbay } from "./tutorbay.ts";

export const LABSIM =
  process.env.LABSIM ?? fileURLToPath(new URL("../../../../../build/ci/bench/labsim", import.meta.url));

/** A message a PC received from the hub, and when its line arrived here (ms since 1970). */
export type Received = { pc: string; message: Record<string, unknown> & { type: string }; at: number };

export type LabsimOptions = {
  /** PCs outside the lab, numbered after the others, until they pair. */
  unpaired?: number;
  /** A JPEG file each PC sends for the live view in place of a small grey picture. */
  livePicture?: string;
};

export class Labsim {
  readonly received: Received[] = [];
  private readonly child: ChildProcess;
  private errors = "";

  /** `pcs` PCs in the lab and online; host names in PC order. */
  constructor(hub: Tutorbay, pcs: number, hostnames: string[] = [], options: LabsimOptions = {}) {
    const args = ["--serve", "--hub", `${hub.consolePort}:${hub.agentPort}`, "--data", hub.dataFolder, "--pcs", String(pcs)];
    if (options.unpaired) args.push("--unpaired", String(options.unpaired));
    if (options.livePicture) args.push("--live-picture", options.livePicture);
    if (hostnames.length > 0) args.push("--hostnames", hostnames.join(","));
    this.child = spawn(LABSIM, args, {
      env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
      stdio: ["pipe", "pipe", "pipe"],
    });
    createInterface({ input: this.child.stdout! }).on("line", (line) => {
      this.received.push({ ...(JSON.parse(line) as Omit<Received, "at">), at: Date.now() });
    });
    this.child.stderr!.on("data", (chunk: Buffer) => (this.errors += chunk.toString()));
  }

  /** The PC's device id, counting from 1. */
  static id(pc: number): string {
    return `SIM-${String(pc).padStart(4, "0")}`;
  }

  /** One instruction for PC `pc` (from 1). */
  tell(pc: number, instruction: Record<string, unknown>): void {
    this.child.stdin!.write(`${JSON.stringify({ pc, ...instruction })}\n`);
  }

  /** PC `pc`, outside the lab, pairs with `code` and waits for an admin; null withdraws it. */
  pair(pc: number, code: string | null): void {
    this.tell(pc, { pair: code });
  }

  /** How PC `pc`'s pairings ended so far: null when approved, else the agent's error text. */
  pairings(pc: number): (string | null)[] {
    return this.received
      .filter((r) => r.pc === Labsim.id(pc) && r.message.type === "paired")
      .map((r) => (r.message.paired as { ok: boolean; error: string | null }).error);
  }

  /** The commands PCs received since `from` (an index into `received`). */
  commands(from = 0): { pc: string; action: Record<string, unknown> }[] {
    return this.received
      .slice(from)
      .filter((r) => r.message.type === "command")
      .map((r) => ({ pc: r.pc, action: (r.message.command as { action: Record<string, unknown> }).action }));
  }

  get log(): string {
    return this.errors;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((r) => this.child.once("exit", r));
    this.child.stdin!.end();
    await exited;
  }
}
