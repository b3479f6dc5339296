import { ContextMenu, type MenuEntry } from "@/components/ui/menu";
import type { LabDialog } from "@/features/lab/components/lab-dialogs";
import { hub } from "@/lib/hub";
import { useTexts } from "@/lib/i18n/locale";
import type { RunnableAction } from "@/lib/marks";
import { pcLabel } from "@/lib/pcs";
import type { DeviceView, PowerOp } from "@/lib/protocol";
import { useHubState } from "@/lib/use-hub";

// The items that need an online PC, and those that need only the connection.
const NEEDS_ONLINE = ["view", "send-files", "lock", "lock-message", "blank", "message", "open", "internet", "block", "restart", "shutdown", "log_out"];
const NEEDS_CONNECTION = ["wake", "lower_hand", "rename", "remove"];

/** What the PC menu offers for the menu PCs (the selection after the right click), and which items are disabled. */
export function pcMenuEntries(
  t: ReturnType<typeof useTexts>,
  pcs: readonly DeviceView[],
  connected: boolean,
  admin = false,
): { name: string; entries: MenuEntry[] } {
  const online = pcs.filter((d) => d.presence === "online");
  const name = pcs.length === 1 ? pcLabel(pcs[0]!) : t.pcs(pcs.length);
  const allLocked = online.length > 0 && online.every((d) => d.locked);
  const allOff = online.length > 0 && online.every((d) => d.internet_off);
  const disabled = (id: string) =>
    (!connected && (NEEDS_ONLINE.includes(id) || NEEDS_CONNECTION.includes(id))) ||
    (online.length === 0 && NEEDS_ONLINE.includes(id));
  const item = (id: string, label: string) => ({ id, label, disabled: disabled(id) });
  const one: MenuEntry[] =
    pcs.length === 1 ? [item("info", t.info.getInfo), ...(admin ? [item("rename", t.rename.menu)] : [])] : [];
  const acting: MenuEntry[] = [
    ...one,
    allLocked ? item("unlock", t.bar.unlock) : item("lock", t.bar.lock),
    item("lock-message", t.bar.lockWithMessage),
    item("blank", t.bar.blank),
    item("message", t.pcMenu.sendMessage),
    item("open", t.pcMenu.openWebsite),
    item("send-files", t.files.sendFilesMenu),
    item("internet", allOff ? t.bar.internetOn : t.bar.internetOff),
    item("block", t.bar.blockSitesMenu),
    ...(online.some((d) => d.hand) ? [item("lower_hand", t.pcMenu.lowerHand)] : []),
  ];
  const power: MenuEntry[] = [
    ...(pcs.some((d) => d.presence !== "online") ? [item("wake", t.bar.turnOn)] : []),
    item("restart", t.bar.restartMenu),
    item("shutdown", t.bar.shutDownMenu),
    item("log_out", t.bar.logOutMenu),
    ...(online.some((d) => d.power) ? [item("cancel", t.bar.cancelRestart)] : []),
  ];
  const removing: MenuEntry[] = admin
    ? [{ separator: true }, { ...item("remove", pcs.length === 1 ? t.removePcs.one : t.removePcs.menu(pcs.length)), danger: true }]
    : [];
  const viewing: MenuEntry[] = pcs.length === 1 && online.length === 1 ? [item("view", t.live.viewScreen)] : [];
  return { name, entries: [{ heading: name, items: [...viewing, ...acting] }, { separator: true }, ...power, ...removing] };
}

/** The menu of a right click on a tile; it acts on the selected PCs. */
export function PcMenu({
  pcs,
  at,
  connected,
  onClose,
  onAct,
  onDialog,
  onView,
}: {
  pcs: readonly DeviceView[];
  at: { x: number; y: number };
  connected: boolean;
  onClose: () => void;
  onAct: (action: RunnableAction, targets: string[]) => void;
  onDialog: (dialog: LabDialog) => void;
  onView: (id: string) => void;
}) {
  const t = useTexts();
  const admin = useHubState(hub).user?.role === "admin";
  const { name, entries } = pcMenuEntries(t, pcs, connected, admin);
  const online = pcs.filter((d) => d.presence === "online");
  const targets = online.map((d) => d.id);
  const choose = (id: string) => {
    switch (id) {
      case "lock":
        return onAct({ kind: "lock", message: null, blank: false }, targets);
      case "unlock":
        return onAct({ kind: "unlock" }, targets);
      case "blank":
        return onAct({ kind: "lock", message: null, blank: true }, targets);
      case "internet":
        return onAct({ kind: "internet", on: online.every((d) => d.internet_off) }, targets);
      case "lower_hand":
        return onAct({ kind: "lower_hand" }, online.filter((d) => d.hand).map((d) => d.id));
      case "cancel":
        return onAct({ kind: "cancel_power" }, online.filter((d) => d.power).map((d) => d.id));
      case "wake":
        return onAct({ kind: "wake" }, pcs.filter((d) => d.presence !== "online").map((d) => d.id));
      case "view":
        return onView(pcs[0]!.id);
      case "send-files":
        return onDialog({ kind: "send-files" });
      case "lock-message":
      case "message":
      case "open":
        return onDialog({ kind: id });
      case "block":
        return onDialog({ kind: "block-sites" });
      case "info":
      case "rename":
        return onDialog({ kind: id, id: pcs[0]!.id });
      case "remove":
        return onDialog({ kind: "remove", ids: pcs.map((d) => d.id) });
      default:
        return onDialog({ kind: "power", op: id as PowerOp });
    }
  };
  return <ContextMenu label={t.pcMenu.actionsFor(name)} entries={entries} at={at} onAction={choose} onClose={onClose} />;
}
