// Sending files to the targeted PCs: pick or drop them, see the limits, watch
// the upload, then a notification follows the delivery until every PC has
// settled.
import { type DragEvent, useEffect, useRef, useState } from "react";
import { Button, IconButton } from "@/components/ui/button";
import { ModalDialog } from "@/components/ui/dialog";
import { ProgressBar } from "@/components/ui/controls";
import { dismiss, notify } from "@/components/ui/notifications";
import { countInRecord } from "@/features/lab/lesson-record";
import { shareToast } from "@/features/lab/share-toast";
import { formatSize } from "@/lib/format";
import { hub } from "@/lib/hub";
import { translateHubText } from "@/lib/i18n/hub-text";
import { texts, useTexts } from "@/lib/i18n/locale";
import { useHubState } from "@/lib/use-hub";

export const MAX_FILES = 20;
export const MAX_BYTES = 209_715_200;
const RESULT_MS = 8_000;

const sameFile = (a: File, b: File) => a.name === b.name && a.size === b.size && a.lastModified === b.lastModified;

/** The files with the new ones appended, each file once. */
export function addFiles(list: readonly File[], added: readonly File[]): File[] {
  const out = [...list];
  for (const f of added) if (!out.some((o) => sameFile(o, f))) out.push(f);
  return out;
}

// The shares sent from here whose delivery is still open: share id → notification id.
const pending = new Map<string, number>();

/** Turns the notification of each settled share into its result. */
function settle(): void {
  const shares = hub.getState().shares;
  for (const [id, notice] of pending) {
    const share = shares.get(id);
    if (!share?.done) continue;
    pending.delete(id);
    dismiss(notice);
    notify({ ...shareToast(texts(), share), duration: RESULT_MS });
  }
}

/** Follows the shares' delivery while the lab page shows. */
export function useShareResults(): void {
  const { shares, user } = useHubState(hub);
  useEffect(settle, [shares]);
  useEffect(() => {
    if (user) return;
    for (const notice of pending.values()) dismiss(notice);
    pending.clear();
  }, [user]);
}

export function SendFilesDialog({ label, targets, onClose }: { label: string; targets: string[]; onClose: () => void }) {
  const t = useTexts();
  const [files, setFiles] = useState<File[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [over, setOver] = useState(false);
  const picker = useRef<HTMLInputElement | null>(null);
  const uploading = progress !== null;
  const total = files.reduce((sum, f) => sum + f.size, 0);
  const limit = files.length > MAX_FILES ? t.files.tooMany : total > MAX_BYTES ? t.files.tooBig : null;

  const add = (added: readonly File[]) => {
    setFiles((list) => addFiles(list, added));
    setError(null);
  };
  const carriesFiles = (e: DragEvent) => !uploading && e.dataTransfer.types.includes("Files");
  const close = () => {
    if (uploading) return;
    setFiles([]);
    setError(null);
    onClose();
  };
  const send = async () => {
    const to = label.toLowerCase();
    setProgress(0);
    try {
      const shareId = await hub.sendFiles(targets, files, setProgress);
      countInRecord("files");
      const n = files.length;
      setFiles([]);
      setProgress(null);
      onClose();
      pending.set(shareId, notify({ tone: "neutral", title: t.files.sending(n, to), spinner: true, duration: null }));
      settle();
    } catch (failure) {
      setProgress(null);
      setError(translateHubText(t, failure instanceof Error ? failure.message : String(failure)));
    }
  };

  return (
    <ModalDialog title={t.files.sendFiles} onClose={close} dismissable={!uploading} width="w-[30rem]">
      <p className="text-sm text-slate-500 dark:text-slate-400">{t.bar.to(label)}</p>
      <div
        data-drop-area
        onDragOver={(e) => {
          if (!carriesFiles(e)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "copy";
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={(e) => {
          setOver(false);
          if (!carriesFiles(e)) return;
          e.preventDefault();
          add([...e.dataTransfer.files]);
        }}
        className={`flex flex-col items-center gap-2 rounded-xl border-2 border-dashed p-4 text-sm ${over ? "border-accent bg-blue-50 dark:bg-blue-950" : "border-slate-300 dark:border-slate-700"}`}
      >
        <span>{t.files.drop}</span>
        <Button size="sm" isDisabled={uploading} onPress={() => picker.current?.click()}>
          {t.files.choose}
        </Button>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          tabIndex={-1}
          aria-hidden="true"
          onChange={(e) => {
            add([...(e.currentTarget.files ?? [])]);
            // So the same file can be chosen again.
            e.currentTarget.value = "";
          }}
        />
      </div>
      {files.length > 0 && (
        <ul className="flex max-h-48 flex-col gap-1 overflow-auto text-sm">
          {files.map((f) => (
            <li key={`${f.name}:${f.size}:${f.lastModified}`} className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate">{f.name}</span>
              <span className="shrink-0 text-xs text-slate-500 tabular-nums dark:text-slate-400">{formatSize(f.size)}</span>
              <IconButton
                label={t.files.remove(f.name)}
                isDisabled={uploading}
                onPress={() => setFiles((list) => list.filter((x) => x !== f))}
              >
                <span aria-hidden="true">×</span>
              </IconButton>
            </li>
          ))}
        </ul>
      )}
      {files.length > 0 && <p className="text-sm font-medium">{t.files.count(files.length, formatSize(total))}</p>}
      {(limit ?? error) && (
        <p role="alert" className="text-sm text-red-600 dark:text-red-400">
          {limit ?? error}
        </p>
      )}
      {uploading ? (
        <div className="flex items-end gap-2">
          <div className="flex-1">
            <ProgressBar label={t.files.uploading} value={progress} />
          </div>
          <span className="text-xs tabular-nums">{Math.round(progress * 100)}%</span>
        </div>
      ) : (
        <p className="text-xs text-slate-500 dark:text-slate-400">{t.files.hint}</p>
      )}
      <div className="flex justify-end gap-2">
        <Button isDisabled={uploading} onPress={close}>
          {t.common.cancel}
        </Button>
        <Button variant="primary" isDisabled={files.length === 0 || !!limit || uploading} onPress={() => void send()}>
          {t.files.send}
        </Button>
      </div>
    </ModalDialog>
  );
}
