import { dismiss, notify } from "@/components/ui/notifications";
import { type ActionDeps, runAction } from "@/lib/actions";
import { hub } from "@/lib/hub";
import { marks, type RunnableAction } from "@/lib/marks";

const deps: ActionDeps = {
  hub,
  devices: () => hub.getState().devices,
  marks,
  notify: (n) => notify(n),
  dismiss,
  now: () => Date.now(),
};

/** Runs an action through the page's hub client, marks and notifications. */
export function act(action: RunnableAction, targets: string[]): Promise<void> {
  return runAction(deps, action, targets);
}
