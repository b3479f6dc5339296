import { Button, IconButton } from "@/components/ui/button";
import { LockIcon } from "@/components/ui/icons";
import { MessagePopover, OpenPopover } from "@/features/lab/components/bar-popovers";
import { InternetMenu } from "@/features/lab/components/internet-menu";
import { LockOptions } from "@/features/lab/components/lock-options";
import { MoreMenu } from "@/features/lab/components/more-menu";
import { useTexts } from "@/lib/i18n/locale";
import type { Action, DeviceView } from "@/lib/protocol";

/** Whom the bar acts on: the selected PCs that are online, or every online PC when nothing is selected. */
export function targetsOf(devices: readonly DeviceView[], selection: ReadonlySet<string>) {
  const online = devices.filter((d) => d.presence === "online");
  const targeted = selection.size > 0 ? online.filter((d) => selection.has(d.id)) : online;
  const ids = selection.size > 0 ? targeted.map((d) => d.id) : [];
  return { targeted, ids, onlineCount: online.length };
}

export function ActionBar({
  devices,
  selection,
  connected,
  onClear,
  onLock,
  onAct,
}: {
  devices: readonly DeviceView[];
  selection: ReadonlySet<string>;
  connected: boolean;
  onClear: () => void;
  onLock: () => void;
  onAct: (action: Action | { kind: "wake" }, targets: string[]) => void;
}) {
  const t = useTexts();
  const { targeted, ids, onlineCount } = targetsOf(devices, selection);
  const canAct = connected && targeted.length > 0;
  const allLocked = targeted.length > 0 && targeted.every((d) => d.locked);
  const label = selection.size > 0 ? t.bar.selected(selection.size) : t.bar.allOnline(onlineCount);
  return (
    <div
      role="toolbar"
      aria-label={label}
      className="sticky bottom-0 z-20 flex items-center gap-2 border-t border-slate-200 bg-white/95 px-6 py-3 backdrop-blur dark:border-slate-800 dark:bg-slate-950/95"
    >
      <span data-tour="target" className="text-sm font-medium">
        {label}
      </span>
      {selection.size > 0 && (
        <IconButton label={t.sidebar.clearSelection} tooltip={`${t.sidebar.clearSelection} (Esc)`} onPress={onClear}>
          <span aria-hidden="true">×</span>
        </IconButton>
      )}
      <div className="flex-1" />
      <Button data-tour="lock" isDisabled={!canAct} onPress={onLock} aria-keyshortcuts="L">
        <LockIcon />
        {allLocked ? t.bar.unlock : t.bar.lock}
      </Button>
      <LockOptions
        label={label}
        isDisabled={!canAct}
        onLock={(message, blank) => onAct({ kind: "lock", message, blank }, ids)}
      />
      <MessagePopover label={label} isDisabled={!canAct} onSend={(text) => onAct({ kind: "message", text }, ids)} />
      <OpenPopover label={label} isDisabled={!canAct} onOpen={(url) => onAct({ kind: "open_url", url }, ids)} />
      <InternetMenu
        targeted={targeted}
        label={label}
        isDisabled={!canAct}
        onInternet={(on) => onAct({ kind: "internet", on }, ids)}
        onBlock={(sites) => onAct({ kind: "block_sites", sites }, ids)}
      />
      <MoreMenu
        devices={devices}
        selection={selection}
        targeted={targeted}
        connected={connected}
        canAct={canAct}
        onWake={(targets) => onAct({ kind: "wake" }, targets)}
        onPower={(op) => onAct({ kind: "power", op }, ids)}
        onCancelPower={(targets) => onAct({ kind: "cancel_power" }, targets)}
      />
    </div>
  );
}
