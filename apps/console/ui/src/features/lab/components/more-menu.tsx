import { useState } from "react";
import { Dialog, Heading, Menu, MenuItem, MenuTrigger, Modal, ModalOverlay, Popover, Separator } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { useTexts } from "@/lib/i18n/locale";
import type { DeviceView, PowerOp } from "@/lib/protocol";

const ITEM =
  "flex cursor-default items-center rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-40 data-[focused]:bg-slate-100 dark:data-[focused]:bg-slate-800";

/** The bar's More menu: Turn On, the power actions with their confirmation, Cancel Restart. */
export function MoreMenu({
  devices,
  selection,
  targeted,
  connected,
  canAct,
  onWake,
  onPower,
  onCancelPower,
}: {
  devices: readonly DeviceView[];
  selection: ReadonlySet<string>;
  targeted: readonly DeviceView[];
  connected: boolean;
  canAct: boolean;
  onWake: (targets: string[]) => void;
  onPower: (op: PowerOp) => void;
  onCancelPower: (targets: string[]) => void;
}) {
  const t = useTexts();
  const [confirm, setConfirm] = useState<PowerOp | null>(null);
  const off =
    selection.size > 0
      ? devices.filter((d) => selection.has(d.id) && d.presence !== "online")
      : devices.filter((d) => d.presence !== "online");
  const pending = targeted.filter((d) => d.power !== null);
  const n = targeted.length;
  const verb = confirm === "restart" ? t.bar.restartN(n) : confirm === "shutdown" ? t.bar.shutDownN(n) : t.bar.logOutN(n);
  return (
    <>
      <MenuTrigger>
        <Button data-tour="more" isDisabled={!connected}>
          {t.bar.more}
        </Button>
        <Popover placement="top end" className="min-w-52 rounded-xl border border-slate-200 bg-white p-1 shadow-lg dark:border-slate-700 dark:bg-slate-900">
          <Menu
            className="outline-none"
            onAction={(key) => {
              if (key === "wake") onWake(selection.size > 0 ? off.map((d) => d.id) : []);
              else if (key === "cancel") onCancelPower(pending.map((d) => d.id));
              else setConfirm(key as PowerOp);
            }}
            disabledKeys={[
              ...(off.length === 0 ? ["wake"] : []),
              ...(canAct ? [] : ["restart", "shutdown", "log_out"]),
            ]}
          >
            <MenuItem id="wake" className={ITEM}>
              {off.length > 0 ? t.bar.turnOnN(off.length) : t.bar.turnOn}
            </MenuItem>
            <Separator className="my-1 border-t border-slate-200 dark:border-slate-700" />
            <MenuItem id="restart" className={ITEM}>
              {t.bar.restartMenu}
            </MenuItem>
            <MenuItem id="shutdown" className={ITEM}>
              {t.bar.shutDownMenu}
            </MenuItem>
            <MenuItem id="log_out" className={ITEM}>
              {t.bar.logOutMenu}
            </MenuItem>
            {pending.length > 0 ? (
              <MenuItem id="cancel" className={ITEM}>
                {t.bar.cancelRestart}
              </MenuItem>
            ) : null}
          </Menu>
        </Popover>
      </MenuTrigger>
      <ModalOverlay
        isOpen={confirm !== null}
        onOpenChange={(open) => !open && setConfirm(null)}
        isDismissable
        className="fixed inset-0 z-50 flex items-center justify-center bg-slate-950/40"
      >
        <Modal className="w-96 rounded-2xl bg-white p-5 shadow-xl dark:bg-slate-900">
          <Dialog className="flex flex-col gap-3 outline-none">
            <Heading slot="title" className="text-lg font-semibold">
              {verb}?
            </Heading>
            <p className="text-sm text-slate-600 dark:text-slate-300">{t.bar.powerText}</p>
            <div className="flex justify-end gap-2">
              <Button onPress={() => setConfirm(null)}>{t.common.cancel}</Button>
              <Button
                variant="danger"
                onPress={() => {
                  if (confirm) onPower(confirm);
                  setConfirm(null);
                }}
              >
                {verb}
              </Button>
            </div>
          </Dialog>
        </Modal>
      </ModalOverlay>
    </>
  );
}
