// The sidebar's help queue: the students with a raised hand, oldest first,
// in a popover beside the sidebar.
import { useState } from "react";
import { Dialog, DialogTrigger, Heading, Popover } from "react-aria-components";
import { Button, FOCUS_RING, IconButton } from "@/components/ui/button";
import { HandIcon } from "@/components/ui/icons";
import { useCoverNotifications } from "@/components/ui/notifications";
import { act } from "@/features/lab/run-action";
import { helpQueue } from "@/features/lab/hooks/use-lesson";
import { formatAgo } from "@/lib/format";
import { hub } from "@/lib/hub";
import { useTexts } from "@/lib/i18n/locale";
import { pcLabel } from "@/lib/pcs";
import { useHubState } from "@/lib/use-hub";

function Badge({ count }: { count: number }) {
  if (count === 0) return null;
  return (
    <span aria-hidden="true" className="min-w-5 rounded-full bg-amber-400 px-1.5 text-center text-xs font-semibold text-amber-950">
      {count}
    </span>
  );
}

export function HelpQueue({ collapsed, onView }: { collapsed: boolean; onView: (id: string) => void }) {
  const t = useTexts();
  const { devices } = useHubState(hub);
  const queue = helpQueue(devices);
  const [open, setOpen] = useState(false);
  // The times are as of the popover's opening.
  const [now, setNow] = useState(() => Date.now());
  useCoverNotifications(open);
  const name = queue.length > 0 ? t.helpQueue.badge(t.helpQueue.queue, queue.length) : t.helpQueue.queue;
  return (
    <DialogTrigger
      isOpen={open}
      onOpenChange={(next) => {
        setNow(Date.now());
        setOpen(next);
      }}
    >
      {collapsed ? (
        <IconButton label={name} tooltip={t.helpQueue.queue} className="relative" data-tour="help-queue">
          <HandIcon />
          <span className="absolute -top-1 -right-1">
            <Badge count={queue.length} />
          </span>
        </IconButton>
      ) : (
        <Button
          variant="tertiary"
          aria-label={name}
          data-tour="help-queue"
          className={`justify-start px-2 ${FOCUS_RING}`}
        >
          <HandIcon />
          <span className="flex-1 text-left">{t.helpQueue.queue}</span>
          <Badge count={queue.length} />
        </Button>
      )}
      <Popover placement="right top" className="w-80 rounded-xl border border-slate-200 bg-white p-3 shadow-lg outline-none dark:border-slate-700 dark:bg-slate-900">
        <Dialog aria-label={t.helpQueue.queue} className="flex flex-col gap-2 outline-none">
          <Heading slot="title" className="font-semibold">
            {t.helpQueue.queue}
          </Heading>
          {queue.length === 0 ? (
            <p className="text-sm text-slate-500 dark:text-slate-400">{t.helpQueue.none}</p>
          ) : (
            <ul className="flex max-h-96 flex-col gap-2 overflow-auto">
              {queue.map((d) => {
                const who = d.user || pcLabel(d);
                const note = d.hand!.note;
                return (
                  <li key={d.id} className="flex items-center gap-2">
                    <span aria-hidden="true" className="flex size-8 shrink-0 items-center justify-center rounded-full bg-amber-100 text-sm font-semibold text-amber-900">
                      {who.charAt(0).toUpperCase()}
                    </span>
                    <div className="min-w-0 flex-1 text-sm">
                      <div className="flex gap-2">
                        <span className="truncate font-medium">{who}</span>
                        <span className="shrink-0 text-xs text-slate-500 dark:text-slate-400">{formatAgo(t, d.hand!.since, now)}</span>
                      </div>
                      <div className="truncate text-xs text-slate-500 dark:text-slate-400">
                        {pcLabel(d) + (note ? ` · “${note}”` : "")}
                      </div>
                    </div>
                    <Button
                      size="sm"
                      onPress={() => {
                        setOpen(false);
                        onView(d.id);
                      }}
                    >
                      {t.helpQueue.view}
                    </Button>
                    <Button size="sm" onPress={() => void act({ kind: "lower_hand" }, [d.id])}>
                      {t.helpQueue.done}
                    </Button>
                  </li>
                );
              })}
            </ul>
          )}
        </Dialog>
      </Popover>
    </DialogTrigger>
  );
}
