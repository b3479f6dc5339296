// The page's side of the desktop program: the global `labShell` object the
// program puts on the page before any script runs. Outside the program it is
// missing, and every command here says so.

/** What the desktop program gives the page. */
export type LabShell = {
  label: string;
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  setTitle: (text: string) => void;
  setTheme: (theme: "light" | "dark" | null) => void;
};

declare global {
  interface Window {
    labShell?: LabShell;
  }
}

/** The failure of one of the program's commands: its code and detail. */
export class CommandError extends Error {
  constructor(
    readonly code: string,
    readonly detail: string,
  ) {
    super(detail);
    this.name = "CommandError";
  }
}

function shell(): LabShell | undefined {
  return typeof window === "undefined" ? undefined : window.labShell;
}

export function inDesktopApp(): boolean {
  return shell() !== undefined;
}

/** The label of the program's window showing this page, or none in a browser. */
export function windowLabel(): string | null {
  return shell()?.label ?? null;
}

export async function invokeCommand<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const s = shell();
  if (!s) throw new Error("unavailable");
  try {
    return (await s.invoke(name, args)) as T;
  } catch (failure) {
    if (typeof failure === "object" && failure !== null && "code" in failure) {
      const { code, detail } = failure as { code: unknown; detail?: unknown };
      throw new CommandError(String(code), typeof detail === "string" ? detail : "");
    }
    throw failure;
  }
}

export type LabLinkState = "local" | "connecting" | "connected" | "unreachable" | "not_trusted" | "other_lab" | "failed";
export type LabLink = { state: LabLinkState; hub: string; [key: string]: unknown };
export type LabProbe = {
  hub: string;
  fingerprint: string;
  check: "new" | "trusted" | "changed";
  previous?: string | null;
};

export const labLink = () => invokeCommand<LabLink>("lab_link");
export const probeLab = (address: string) => invokeCommand<LabProbe>("probe_lab", { address });
export const connectLab = (address: string, fingerprint: string) =>
  invokeCommand<null>("connect_lab", { address, fingerprint });
export const useThisComputer = () => invokeCommand<null>("use_this_computer");

export async function presentStart(token: string, targets: string[], mode: string): Promise<void> {
  try {
    await invokeCommand<null>("present_start", { token, targets, mode });
  } catch (failure) {
    throw new Error(failure instanceof Error ? failure.message : String(failure));
  }
}

export const presentStop = () => invokeCommand<null>("present_stop");

/**
 * Calls the handler when the program ends the presentation (with its error
 * text, or null). The remover may be called before the listening is in place.
 */
export function onPresentingEnded(handler: (error: string | null) => void): () => void {
  const s = shell();
  if (!s) return () => undefined;
  let removed = false;
  let remove: (() => void) | null = null;
  void s
    .listen("lab://presenting-ended", (payload) => {
      const error = (payload as { error?: unknown } | null)?.error;
      handler(typeof error === "string" ? error : null);
    })
    .then((r) => {
      if (removed) r();
      else remove = r;
    });
  return () => {
    removed = true;
    remove?.();
  };
}

export function setWindowTitle(text: string): void {
  shell()?.setTitle(text);
}

export function setWindowTheme(theme: "light" | "dark" | null): void {
  shell()?.setTheme(theme);
}
