// Add PCs: open pairing, read the code out, and approve or decline the PCs that typed it.
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { ModalDialog } from "@/components/ui/dialog";
import { notify } from "@/components/ui/notifications";
import { oneAfterAnother, timerLine } from "@/features/admin/lib/pairing";
import { hub } from "@/lib/hub";
import { useTexts } from "@/lib/i18n/locale";
import { showGuide } from "@/lib/navigation";
import type { PairingView } from "@/lib/protocol";
import { useHubState } from "@/lib/use-hub";

type Waiting = PairingView["waiting"][number];

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function CodeBoxes({ code }: { code: string }) {
  const t = useTexts();
  const digits = code.split("");
  return (
    <div role="group" aria-label={t.pairing.codeLabel(digits.join(" "))} className="flex justify-center gap-1.5">
      {digits.map((d, i) => (
        <span
          key={i}
          aria-hidden="true"
          className={`flex h-14 w-11 items-center justify-center rounded-lg border border-slate-300 font-mono text-3xl font-semibold dark:border-slate-600 ${i === 3 ? "ml-4" : ""}`}
        >
          {d}
        </span>
      ))}
    </div>
  );
}

function describe(pc: Waiting): string {
  const what = pc.hardware ? [pc.hardware.maker, pc.hardware.model].filter(Boolean).join(" ") : pc.os;
  return pc.mac ? `${what} · ${pc.mac}` : what;
}

export function PairingDialog({ onClose }: { onClose: () => void }) {
  const t = useTexts();
  const { pairing } = useHubState(hub);
  const now = useNow();
  const [busy, setBusy] = useState(false);
  const code = pairing?.code ?? null;
  const waiting = pairing?.waiting ?? [];

  const run = async (step: () => Promise<void>) => {
    try {
      await step();
    } catch (failure) {
      notify({ tone: "danger", title: t.common.notDone, description: failure instanceof Error ? failure.message : String(failure) });
    }
  };
  const approveAll = async () => {
    setBusy(true);
    const reasons = await oneAfterAnother([...waiting], (pc) => hub.approve(pc.id));
    for (const reason of reasons) notify({ tone: "danger", title: t.common.notDone, description: reason });
    setBusy(false);
  };

  return (
    <ModalDialog title={t.pairing.title} onClose={onClose} width="w-[32rem]">
      <p className="text-sm text-slate-600 dark:text-slate-300">{code ? t.pairing.typeCode : t.pairing.closed}</p>
      {code && pairing ? (
        <div className="flex flex-col gap-3">
          <CodeBoxes code={code} />
          <p className="text-center text-sm text-slate-500 tabular-nums dark:text-slate-400">{timerLine(t, pairing, now)}</p>
          <ol className="flex flex-col gap-2 text-sm">
            <li>
              <div className="font-medium">1. {t.pairing.stepPc}</div>
              <p>{t.pairing.windows}</p>
              <p>
                {t.pairing.plovenOs} <code className="font-mono select-text">sudo seatwarden pair {code}</code>
              </p>
              <Button
                size="sm"
                variant="tertiary"
                onPress={() => {
                  onClose();
                  showGuide("setup", "add-pcs");
                }}
              >
                {t.pairing.stepByStep}
              </Button>
            </li>
            <li>
              <div className="font-medium">2. {t.pairing.stepApprove}</div>
              <p>{t.pairing.approveText}</p>
            </li>
          </ol>
        </div>
      ) : (
        <Button variant="primary" onPress={() => void run(() => hub.openPairing())}>
          {t.pairing.open}
        </Button>
      )}
      <section aria-label={t.pairing.waitingTitle} className="flex flex-col gap-2">
        <div className="flex items-baseline justify-between text-sm">
          <h3 className="font-semibold">{t.pairing.waitingTitle}</h3>
          <span className="text-slate-500 dark:text-slate-400">{waiting.length > 0 ? t.pairing.waiting(waiting.length) : t.pairing.noneYet}</span>
        </div>
        <ul className="flex flex-col divide-y divide-slate-200 rounded-xl border border-slate-200 dark:divide-slate-800 dark:border-slate-800">
          {waiting.map((pc) => (
            <li key={pc.id} className="flex items-center gap-2 px-3 py-2">
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm font-medium">{pc.hostname}</div>
                <div className="truncate text-xs text-slate-500 dark:text-slate-400">{describe(pc)}</div>
              </div>
              <Button size="sm" onPress={() => void run(() => hub.decline(pc.id))}>
                {t.pairing.decline}
              </Button>
              <Button size="sm" variant="primary" aria-label={t.pairing.approveHost(pc.hostname)} onPress={() => void run(() => hub.approve(pc.id))}>
                {t.pairing.approve}
              </Button>
            </li>
          ))}
        </ul>
      </section>
      <div className="flex items-center gap-2">
        {code && pairing?.expires_at !== null && (
          <Button variant="tertiary" onPress={() => void run(() => hub.closePairing())}>
            {t.pairing.close}
          </Button>
        )}
        <span className="flex-1" />
        {waiting.length > 1 && (
          <Button isDisabled={busy} onPress={() => void approveAll()}>
            {t.pairing.approveAll(waiting.length)}
          </Button>
        )}
        <Button variant="primary" onPress={onClose}>
          {t.common.done}
        </Button>
      </div>
    </ModalDialog>
  );
}
