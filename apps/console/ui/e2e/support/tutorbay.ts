// A real tutorbay for one test file: its own data folder, loopback ports
// picked by the hub itself (port 0, read back from its log), no usage
// reports and Wake-on-LAN aimed at loopback.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, openSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const TUTORBAY =
  process.env.TUTORBAY ?? fileURLToPath(new URL("../../../../../build/ci/apps/console/tutorbay", import.meta.url));

const BOUND = /embedded hub bound console=\S*:(\d+) agents=\S*:(\d+)/;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class Tutorbay {
  readonly folder = mkdtempSync(join(tmpdir(), "console-ui-e2e-"));
  consolePort = 0;
  agentPort = 0;
  private child: ChildProcess | null = null;

  get url(): string {
    return `ws://127.0.0.1:${this.consolePort}/console`;
  }

  get log(): string {
    try {
      return readFileSync(join(this.folder, "tutorbay.log"), "utf8");
    } catch {
      return "";
    }
  }

  get dataFolder(): string {
    return join(this.folder, "org.ploven.roomkeep", "hub");
  }

  /** Starts the hub and waits until both listeners are bound. */
  async start(): Promise<void> {
    const out = openSync(join(this.folder, "tutorbay.log"), "a");
    const child = spawn(TUTORBAY, [], {
      env: {
        ...process.env,
        XDG_DATA_HOME: this.folder,
        LAB_HUB_BIND: `127.0.0.1:${this.consolePort}`,
        LAB_AGENT_BIND: `127.0.0.1:${this.agentPort}`,
        LAB_REPORT_URL: "off",
        LAB_WAKE_TARGET: "127.0.0.1:9",
        LAB_LOG: "info",
        ASAN_OPTIONS: "detect_leaks=0",
      },
      stdio: ["ignore", out, out],
    });
    this.child = child;
    const before = this.log.length;
    // Several test files start their hubs at once, each a large sanitized
    // program: on a busy machine the first log line can take a while.
    const end = Date.now() + 90_000;
    while (Date.now() < end) {
      const match = BOUND.exec(this.log.slice(before));
      if (match) {
        this.consolePort = Number(match[1]);
        this.agentPort = Number(match[2]);
        return;
      }
      if (child.exitCode !== null) break;
      await sleep(20);
    }
    throw new Error(`tutorbay did not start:\n${this.log}`);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await exited;
  }

  async dispose(): Promise<void> {
    await this.stop();
    rmSync(this.folder, { recursive: true, force: true });
  }
}
