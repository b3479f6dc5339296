// Student PCs: the signed update in the hub's folder, and offering it to the online PCs that run an older agent.
import { useEffect, useState } from "react";
import { Button, IconButton } from "@/components/ui/button";
import { ModalDialog } from "@/components/ui/dialog";
import { RefreshIcon } from "@/components/ui/icons";
import { notify } from "@/components/ui/notifications";
import { Row, Section } from "@/components/ui/settings-layout";
import { updateCounts } from "@/features/admin/lib/versions";
import { resultToast } from "@/lib/actions";
import { hub } from "@/lib/hub";
import type { Dictionary } from "@/lib/i18n/en";
import { useTexts } from "@/lib/i18n/locale";
import type { DeviceView, UpdateOffer } from "@/lib/protocol";
import { useHubState } from "@/lib/use-hub";

const megabytes = (bytes: number) => `${(bytes / 1_000_000).toFixed(1)} MB`;

/** The update row's hint, and the second row's text and count when there is an offer. */
export function offerRows(
  t: Dictionary,
  update: { offer: UpdateOffer | null; folder: string | null } | null,
  devices: readonly Pick<DeviceView, "presence" | "agent_version">[],
): { hint: string | null; older: { text: string; k: number } | null } {
  const offer = update?.offer ?? null;
  if (!offer) return { hint: update?.folder ? t.updates.putIn(update.folder) : null, older: null };
  const hint = offer.ploven ? t.updates.signed(megabytes(offer.size)) : t.updates.testKey(megabytes(offer.size));
  const { older, online } = updateCounts(devices, offer.version);
  return { hint, older: { text: older === 0 ? t.updates.upToDate : t.updates.older(older, online), k: older } };
}

export function StudentPcsSection() {
  const t = useTexts();
  const { update, devices } = useHubState(hub);
  const [confirming, setConfirming] = useState(false);
  const [sending, setSending] = useState(false);
  useEffect(() => hub.checkUpdate(), []);
  const offer = update?.offer ?? null;
  const { hint, older } = offerRows(t, update, devices);

  const send = async () => {
    setConfirming(false);
    setSending(true);
    try {
      const toast = resultToast(t, await hub.updatePcs([]), false);
      notify({ tone: toast.tone, title: toast.title, description: toast.description });
    } catch (failure) {
      notify({ tone: "danger", title: t.result.notSent, description: failure instanceof Error ? failure.message : String(failure) });
    } finally {
      setSending(false);
    }
  };

  return (
    <Section title={t.updates.title}>
      <Row label={t.updates.row} hint={hint}>
        {offer ? <code className="font-mono text-sm">{offer.version}</code> : <span className="text-sm">{t.updates.none}</span>}
        <IconButton label={t.updates.checkAgain} onPress={() => hub.checkUpdate()}>
          <RefreshIcon />
        </IconButton>
      </Row>
      {offer && older && (
        <Row label={older.text}>
          <Button isDisabled={older.k === 0 || sending} onPress={() => setConfirming(true)}>
            {t.updates.update(older.k)}
          </Button>
        </Row>
      )}
      {confirming && offer && older && (
        <ModalDialog title={t.updates.confirmTitle(older.k, offer.version)} onClose={() => setConfirming(false)} width="w-96">
          <p className="text-sm text-slate-600 dark:text-slate-300">{t.updates.confirmText}</p>
          <div className="flex justify-end gap-2">
            <Button onPress={() => setConfirming(false)}>{t.common.cancel}</Button>
            <Button variant="primary" onPress={() => void send()}>
              {t.updates.confirm}
            </Button>
          </div>
        </ModalDialog>
      )}
    </Section>
  );
}
