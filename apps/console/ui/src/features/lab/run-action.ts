import { dismiss, notify } from "@/components/ui/notifications";
import { countInRecord } from "@/features/lab/lesson-record";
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

/** Runs an action through the page's hub client, marks and notifications, and counts it for the class. */
export function act(action: RunnableAction, targets: string[]): Promise<void> {
  // The class record counts what the teacher sent, whatever the answer.
  if (action.kind === "lock") countInRecord("locks");
  else if (action.kind === "message") countInRecord("messages");
  else if (action.kind === "open_url") countInRecord("websites");
  return runAction(deps, action, targets);
}
