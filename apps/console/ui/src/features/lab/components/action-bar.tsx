import { Button, IconButton } from "@/components/ui/button";
import { GlobeIcon, LockIcon } from "@/components/ui/icons";
import { MenuButton } from "@/components/ui/menu";
import { MessagePopover, OpenPopover } from "@/features/lab/components/bar-popovers";
import type { LabDialog } from "@/features/lab/components/lab-dialogs";
import { hub } from "@/lib/hub";
import { startPresenting, stopPresenting, useOwnPresentation } from "@/features/lab/presenting";
import { inDesktopApp } from "@/lib/bridge";
import { useTexts } from "@/lib/i18n/locale";
import type { RunnableAction } from "@/lib/marks";
import type { DeviceView } from "@/lib/protocol";
import { useHubState } from "@/lib/use-hub";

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
  onDialog,
  onView,
}: {
  devices: readonly DeviceView[];
  selection: ReadonlySet<string>;
  connected: boolean;
  onClear: () => void;
  onLock: () => void;
  onAct: (action: RunnableAction, targets: string[]) => void;
  onDialog: (dialog: LabDialog) => void;
  onView: (id: string) => void;
}) {
  const t = useTexts();
  const { targeted, ids, onlineCount } = targetsOf(devices, selection);
  const canAct = connected && targeted.length > 0;
  const allLocked = targeted.length > 0 && targeted.every((d) => d.locked);
  const allOff = targeted.length > 0 && targeted.every((d) => d.internet_off);
  const label = selection.size > 0 ? t.bar.selected(selection.size) : t.bar.allOnline(onlineCount);
  const off =
    selection.size > 0
      ? devices.filter((d) => selection.has(d.id) && d.presence !== "online")
      : devices.filter((d) => d.presence !== "online");
  const pending = targeted.filter((d) => d.power !== null);
  const admin = useHubState(hub).user?.role === "admin";
  const [only] = selection.size === 1 ? [...selection] : [];
  const presenting = useOwnPresentation();
  const viewable = selection.size === 1 && targeted.length === 1 ? targeted[0] : undefined;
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
      <MenuButton
        aria-label={t.bar.lockOptions}
        label={t.bar.lockOptions}
        isDisabled={!canAct}
        className="w-9 px-0"
        entries={[
          { id: "message", label: t.bar.lockWithMessage },
          { id: "blank", label: t.bar.blank },
        ]}
        onAction={(id) =>
          id === "blank" ? onAct({ kind: "lock", message: null, blank: true }, ids) : onDialog({ kind: "lock-message" })
        }
      >
        <span aria-hidden="true">⌄</span>
      </MenuButton>
      <MessagePopover label={label} isDisabled={!canAct} onSend={(text) => onAct({ kind: "message", text }, ids)} />
      <OpenPopover label={label} isDisabled={!canAct} onOpen={(url) => onAct({ kind: "open_url", url }, ids)} />
      <Button data-tour="send-files" isDisabled={!canAct} onPress={() => onDialog({ kind: "send-files" })}>
        {t.files.sendFiles}
      </Button>
      <MenuButton
        data-tour="internet"
        label={t.bar.internetTitle}
        isDisabled={!canAct}
        entries={[
          {
            id: "internet",
            label: allOff ? t.bar.internetOn : t.bar.internetOff,
            hint: allOff ? undefined : t.bar.internetOffHint,
          },
          { separator: true },
          { id: "block", label: t.bar.blockSitesMenu },
          { id: "allow", label: t.bar.allowAll, disabled: !targeted.some((d) => d.blocked.length > 0) },
        ]}
        onAction={(id) => {
          if (id === "internet") onAct({ kind: "internet", on: allOff }, ids);
          else if (id === "block") onDialog({ kind: "block-sites" });
          else onAct({ kind: "block_sites", sites: [] }, ids);
        }}
      >
        <GlobeIcon />
        {t.bar.internet}
      </MenuButton>
      {inDesktopApp() &&
        (presenting ? (
          <Button data-tour="present" variant="danger" onPress={stopPresenting}>
            {t.presenting.stop}
          </Button>
        ) : (
          <MenuButton
            data-tour="present"
            label={t.presenting.menuTitle}
            isDisabled={!canAct}
            entries={[
              { id: "full_screen", label: t.presenting.fullScreen, hint: t.presenting.fullScreenHint },
              { id: "window", label: t.presenting.window, hint: t.presenting.windowHint },
            ]}
            onAction={(id) => void startPresenting(label, ids, id === "window" ? "window" : "full_screen")}
          >
            {t.presenting.present}
          </MenuButton>
        ))}
      <MenuButton
        data-tour="more"
        label={t.bar.more}
        isDisabled={!connected}
        placement="top end"
        entries={[
          ...(viewable ? [{ id: "view", label: t.live.viewScreen }] : []),
          ...(only ? [{ id: "info", label: t.info.getInfo }] : []),
          ...(only && admin ? [{ id: "rename", label: t.rename.menu }] : []),
          { id: "wake", label: off.length > 0 ? t.bar.turnOnN(off.length) : t.bar.turnOn, disabled: off.length === 0 },
          { separator: true },
          { id: "restart", label: t.bar.restartMenu, disabled: !canAct },
          { id: "shutdown", label: t.bar.shutDownMenu, disabled: !canAct },
          { id: "log_out", label: t.bar.logOutMenu, disabled: !canAct },
          ...(pending.length > 0 ? [{ id: "cancel", label: t.bar.cancelRestart }] : []),
          ...(admin && selection.size > 0
            ? [{ separator: true as const }, { id: "remove", label: t.removePcs.menu(selection.size), danger: true }]
            : []),
        ]}
        onAction={(id) => {
          if (id === "view" && viewable) onView(viewable.id);
          else if (id === "info" || id === "rename") onDialog({ kind: id, id: only! });
          else if (id === "remove") onDialog({ kind: "remove", ids: [...selection] });
          else if (id === "wake") onAct({ kind: "wake" }, selection.size > 0 ? off.map((d) => d.id) : []);
          else if (id === "cancel") onAct({ kind: "cancel_power" }, pending.map((d) => d.id));
          else onDialog({ kind: "power", op: id as "restart" | "shutdown" | "log_out" });
        }}
      >
        {t.bar.more}
      </MenuButton>
    </div>
  );
}
