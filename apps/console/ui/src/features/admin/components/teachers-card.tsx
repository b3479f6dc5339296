// "Teachers and PINs": the lab's accounts for its admins, with adding,
// resetting PINs and removing.
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { ModalDialog } from "@/components/ui/dialog";
import { MenuButton } from "@/components/ui/menu";
import { notify } from "@/components/ui/notifications";
import { Section, Tag } from "@/components/ui/settings-layout";
import { PinDialog, type PinForm } from "@/features/admin/components/pin-dialog";
import { isYou, orderAccounts } from "@/features/admin/lib/pins";
import { hub } from "@/lib/hub";
import { useDateFormats } from "@/lib/i18n/date-formats";
import { useTexts } from "@/lib/i18n/locale";
import { useHubState } from "@/lib/use-hub";

export function TeachersCard() {
  const t = useTexts();
  const formats = useDateFormats();
  const { users, user } = useHubState(hub);
  const [form, setForm] = useState<PinForm | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const noTeachers = !users.some((a) => a.role === "teacher");

  const remove = async (name: string) => {
    setRemoving(null);
    try {
      await hub.removeUser(name);
      notify({ tone: "success", title: t.teachers.removed(name) });
    } catch (failure) {
      notify({ tone: "danger", title: t.teachers.notRemoved, description: failure instanceof Error ? failure.message : String(failure) });
    }
  };

  return (
    <Section title={t.teachers.title} footer={t.teachers.footer + (noTeachers ? t.teachers.noTeachers : "")}>
      <ul aria-label={t.teachers.title} className="divide-y divide-slate-200 dark:divide-slate-800">
        {orderAccounts(users).map((a) => {
          const you = !!user && isYou(a.name, user.name);
          return (
            <li key={a.name} className="flex items-center gap-3 px-4 py-3">
              <span
                aria-hidden="true"
                className="flex size-8 shrink-0 items-center justify-center rounded-full bg-slate-200 text-sm font-semibold dark:bg-slate-700"
              >
                {a.name.slice(0, 1).toUpperCase()}
              </span>
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-1.5 text-sm font-medium">
                  <span className="truncate">{a.name}</span>
                  {a.role === "admin" && <Tag tone="accent">{t.teachers.admin}</Tag>}
                  {you && <Tag>{t.teachers.you}</Tag>}
                </div>
                <div className="text-xs text-slate-500 dark:text-slate-400">
                  {a.last_login === null ? t.teachers.never : t.teachers.lastLogin(formats.dateTime(a.last_login))}
                  {t.teachers.added(formats.date(a.created))}
                </div>
              </div>
              {!you && (
                <MenuButton
                  variant="tertiary"
                  size="sm"
                  aria-label={t.teachers.actionsFor(a.name)}
                  label={t.teachers.actionsFor(a.name)}
                  placement="bottom end"
                  entries={[
                    { id: "reset", label: t.teachers.resetPin },
                    { id: "remove", label: t.teachers.remove, danger: true },
                  ]}
                  onAction={(id) => (id === "reset" ? setForm({ kind: "reset", name: a.name }) : setRemoving(a.name))}
                >
                  <span aria-hidden="true">⋯</span>
                </MenuButton>
              )}
            </li>
          );
        })}
      </ul>
      <div className="px-4 py-3">
        <Button onPress={() => setForm({ kind: "add" })}>{t.teachers.add}</Button>
      </div>
      {form && <PinDialog form={form} onClose={() => setForm(null)} />}
      {removing && (
        <ModalDialog title={t.teachers.removeTitle(removing)} onClose={() => setRemoving(null)} role="alertdialog" width="w-96">
          <p className="text-sm text-slate-600 dark:text-slate-300">{t.teachers.removeText}</p>
          <div className="flex justify-end gap-2">
            <Button onPress={() => setRemoving(null)} autoFocus>
              {t.common.cancel}
            </Button>
            <Button variant="danger" onPress={() => void remove(removing)}>
              {t.common.remove}
            </Button>
          </div>
        </ModalDialog>
      )}
    </Section>
  );
}
