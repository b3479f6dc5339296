// One PC's details (Get Info), naming a PC, and removing PCs from the lab.
import { type FormEvent, type ReactNode, useState } from "react";
import { Form } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { ModalDialog } from "@/components/ui/dialog";
import { Alert } from "@/components/ui/misc";
import { notify } from "@/components/ui/notifications";
import { TextField } from "@/components/ui/text-field";
import { hub } from "@/lib/hub";
import type { Dictionary } from "@/lib/i18n/en";
import { type DateFormats, useDateFormats } from "@/lib/i18n/date-formats";
import { useTexts } from "@/lib/i18n/locale";
import { nextPcName } from "@/lib/pc-names";
import { pcLabel, pcTitle } from "@/lib/pcs";
import type { DeviceView } from "@/lib/protocol";

const gigabytes = (mb: number) => `${(mb / 1024).toFixed(1)} GB`;

/** How long ago the PC was last seen, lower-cased to follow "last seen". */
function ago(t: Dictionary, formats: DateFormats, at: number, now: number): string {
  const minutes = Math.floor((now - at) / 60_000);
  const text =
    minutes < 1 ? t.ago.justNow : minutes < 60 ? t.ago.minutes(minutes) : minutes < 24 * 60 ? t.ago.hours(Math.floor(minutes / 60)) : formats.dateTime(at);
  return text.toLowerCase();
}

/** The rows of Get Info, label and value, for the PC as the hub last told it. */
export function infoRows(t: Dictionary, formats: DateFormats, d: DeviceView, now: number): [string, string][] {
  const online = d.presence === "online";
  const rows: ([string, string] | null)[] = [
    [t.info.pcName, pcLabel(d)],
    d.name ? [t.info.computerName, d.hostname] : null,
    [t.info.student, d.user ?? t.info.nobody],
    [
      t.info.status,
      d.presence === "missing"
        ? t.info.missing
        : online
          ? d.locked
            ? t.info.locked
            : t.info.online
          : t.info.offline(ago(t, formats, d.last_seen, now)),
    ],
    [t.info.openApp, online ? (d.app ?? t.info.none) : "—"],
    [t.info.internet, online ? (d.internet_off ? t.info.internetOff : t.info.on) : "—"],
    d.blocked.length > 0 ? [t.info.blocked, d.blocked.join(", ")] : null,
    online && d.user_admin ? [t.info.account, t.info.administrator] : null,
    [t.info.memory, online && d.mem_total_mb > 0 ? t.info.memoryUsed(gigabytes(d.mem_used_mb), gigabytes(d.mem_total_mb)) : "—"],
    [t.info.processor, online ? t.info.busy(Math.round(d.cpu_percent ?? 0)) : "—"],
    [t.info.system, d.os],
    [t.info.hardware, d.hardware ? [d.hardware.maker, d.hardware.model].filter(Boolean).join(" ") : t.info.notKnown],
    [t.info.serial, d.hardware?.serial || "—"],
    [t.info.ploven, t.info.agent(d.agent_version)],
    [t.info.studentApp, d.presence === "offline" || !d.user ? "—" : d.student_app ? t.info.running : t.info.notRunning],
    [t.info.deviceId, d.id],
  ];
  return rows.filter((r): r is [string, string] => r !== null);
}

export function PcInfoDialog({
  device,
  admin,
  onClose,
  onRename,
  onRemove,
}: {
  device: DeviceView;
  admin: boolean;
  onClose: () => void;
  onRename: () => void;
  onRemove: () => void;
}) {
  const t = useTexts();
  const formats = useDateFormats();
  const [now] = useState(() => Date.now());
  const online = device.presence === "online";
  const dot = device.presence === "missing" ? "bg-red-500" : !online ? "bg-slate-400" : device.locked ? "bg-amber-500" : "bg-green-500";
  const notes: ReactNode[] = [];
  if (online && device.user && !device.student_app) notes.push(<Alert key="app" tone="warning" title={t.info.needsApp} />);
  if (online && device.user_admin) notes.push(<Alert key="admin" tone="warning" title={t.info.adminWarning} />);
  return (
    <ModalDialog
      title={pcTitle(device)}
      before={<span aria-hidden="true" className={`size-2.5 shrink-0 rounded-full ${dot}`} />}
      onClose={onClose}
      width="w-[30rem]"
    >
      <dl className="divide-y divide-slate-200 rounded-xl border border-slate-200 text-sm dark:divide-slate-800 dark:border-slate-800">
        {infoRows(t, formats, device, now).map(([label, value]) => (
          <div key={label} className="flex gap-3 px-3 py-1.5">
            <dt className="shrink-0 text-slate-500 dark:text-slate-400">{label}</dt>
            <dd className="min-w-0 flex-1 truncate text-right select-text" title={value}>
              {value}
            </dd>
          </div>
        ))}
      </dl>
      {notes}
      <div className="flex gap-2">
        {admin && (
          <Button variant="tertiary" className="text-red-600 dark:text-red-400" onPress={onRemove}>
            {t.info.removeFromLab}
          </Button>
        )}
        <span className="flex-1" />
        {admin && <Button onPress={onRename}>{t.rename.menu}</Button>}
        <Button variant="primary" onPress={onClose}>
          {t.common.done}
        </Button>
      </div>
    </ModalDialog>
  );
}

export function RenamePcDialog({ device, devices, onClose }: { device: DeviceView; devices: readonly DeviceView[]; onClose: () => void }) {
  const t = useTexts();
  const [text, setText] = useState(() => device.name ?? nextPcName(devices));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const name = text.trim();
    if (name === (device.name ?? "")) {
      onClose();
      return;
    }
    setSaving(true);
    try {
      await hub.renamePc(device.id, name);
      notify({ tone: "success", title: name ? t.rename.named(name) : t.rename.cleared(device.hostname) });
      onClose();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setSaving(false);
    }
  };
  return (
    <ModalDialog title={t.rename.title} onClose={onClose}>
      <p className="text-sm text-slate-500 dark:text-slate-400">{t.rename.computerName(device.hostname)}</p>
      <Form onSubmit={(e) => void submit(e)} className="flex flex-col gap-3">
        <TextField
          label={t.rename.field}
          autoFocus
          maxLength={32}
          placeholder={device.hostname}
          hint={t.rename.hint}
          value={text}
          onChange={(v) => {
            setText(v);
            setError(null);
          }}
          onFocus={(e) => (e.target as HTMLInputElement).select()}
          error={error}
        />
        <div className="flex justify-end gap-2">
          <Button onPress={onClose}>{t.common.cancel}</Button>
          <Button type="submit" variant="primary" isDisabled={saving}>
            {t.rename.save}
          </Button>
        </div>
      </Form>
    </ModalDialog>
  );
}

/** Removes the PCs one after the other; the outcome as a notification. */
export async function removePcs(
  t: Dictionary,
  client: { unpair: (id: string) => Promise<void> },
  ids: readonly string[],
): Promise<{ tone: "success" | "danger"; title: string; description?: string }> {
  let ok = 0;
  const reasons: string[] = [];
  for (const id of ids) {
    try {
      await client.unpair(id);
      ok++;
    } catch (failure) {
      reasons.push(failure instanceof Error ? failure.message : String(failure));
    }
  }
  if (reasons.length === 0) return { tone: "success", title: t.removePcs.removed(ids.length) };
  return { tone: "danger", title: t.removePcs.some(ok, ids.length), description: reasons[0] };
}

export function RemovePcsConfirm({ ids, onClose, onRemoved }: { ids: readonly string[]; onClose: () => void; onRemoved: () => void }) {
  const t = useTexts();
  const n = ids.length;
  const confirm = async () => {
    onClose();
    const outcome = await removePcs(t, hub, ids);
    onRemoved();
    notify(outcome);
  };
  return (
    <ModalDialog title={t.removePcs.title(n)} onClose={onClose} role="alertdialog" width="w-96">
      <p className="text-sm text-slate-600 dark:text-slate-300">{n === 1 ? t.removePcs.textOne : t.removePcs.textMany}</p>
      <div className="flex justify-end gap-2">
        <Button onPress={onClose}>{t.common.cancel}</Button>
        <Button variant="danger" onPress={() => void confirm()}>
          {t.removePcs.remove(n)}
        </Button>
      </div>
    </ModalDialog>
  );
}

export type PcDialog = { kind: "info"; id: string } | { kind: "rename"; id: string } | { kind: "remove"; ids: string[] };

/** The PC dialogs of the lab page; `onRemoved` clears the selection. */
export function PcDialogs({
  dialog,
  devices,
  admin,
  onDialog,
  onRemoved,
}: {
  dialog: PcDialog;
  devices: readonly DeviceView[];
  admin: boolean;
  onDialog: (next: PcDialog | null) => void;
  onRemoved: () => void;
}) {
  const close = () => onDialog(null);
  if (dialog.kind === "remove") return <RemovePcsConfirm ids={dialog.ids} onClose={close} onRemoved={onRemoved} />;
  const device = devices.find((d) => d.id === dialog.id);
  if (!device) return null;
  if (dialog.kind === "rename") return <RenamePcDialog device={device} devices={devices} onClose={close} />;
  return (
    <PcInfoDialog
      device={device}
      admin={admin}
      onClose={close}
      onRename={() => onDialog({ kind: "rename", id: device.id })}
      onRemove={() => onDialog({ kind: "remove", ids: [device.id] })}
    />
  );
}
