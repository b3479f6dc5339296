// The sidebar's entries past the lab: Add PCs with its badge for admins,
// the Manage section, Settings, Help and About.
import { type ReactNode, useState } from "react";
import { Tooltip, TooltipTrigger } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { DocumentIcon, InfoIcon, MonitorIcon } from "@/components/ui/icons";
import { PairingDialog } from "@/features/admin/components/pairing-dialog";
import { hub } from "@/lib/hub";
import { useTexts } from "@/lib/i18n/locale";
import { type PageKey, showPage, useNavigation, visiblePage } from "@/lib/navigation";
import { useHubState } from "@/lib/use-hub";

const ENTRY =
  "flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-sm outline-none data-[focus-visible]:ring-2 data-[focus-visible]:ring-accent";

function Entry({
  label,
  icon,
  collapsed,
  current,
  count,
  onPress,
}: {
  label: string;
  icon: ReactNode;
  collapsed: boolean;
  current?: boolean;
  count?: number;
  onPress: () => void;
}) {
  const t = useTexts();
  const badge = count !== undefined && count > 0;
  const button = (
    <Button
      variant="tertiary"
      aria-current={current ? "page" : undefined}
      aria-label={badge ? t.nav.withCount(label, count) : label}
      className={`${ENTRY} h-auto justify-start ${current ? "bg-slate-200/70 font-medium dark:bg-slate-800" : ""} ${collapsed ? "w-9 justify-center px-0" : ""}`}
      onPress={onPress}
    >
      <span aria-hidden="true" className="relative flex">
        {icon}
        {badge && collapsed && <span className="absolute -top-1.5 -right-1.5 size-2 rounded-full bg-accent" />}
      </span>
      {!collapsed && <span className="flex-1 truncate text-left">{label}</span>}
      {!collapsed && badge && (
        <span aria-hidden="true" className="rounded-full bg-accent px-1.5 text-xs font-semibold text-white tabular-nums">
          {count}
        </span>
      )}
    </Button>
  );
  if (!collapsed) return button;
  // Collapsed, the entry is an icon whose name shows at its right.
  return (
    <TooltipTrigger delay={500}>
      {button}
      <Tooltip
        placement="right"
        offset={6}
        className="rounded-md bg-slate-900 px-2 py-1 text-xs text-white shadow dark:bg-slate-100 dark:text-slate-900"
      >
        {label}
      </Tooltip>
    </TooltipTrigger>
  );
}

/** "Add PCs" under the lab, for admins. */
export function AddPcsEntry({ collapsed }: { collapsed: boolean }) {
  const t = useTexts();
  const { user, pairing } = useHubState(hub);
  const [open, setOpen] = useState(false);
  if (user?.role !== "admin") return null;
  return (
    <>
      <Entry
        label={t.nav.addPcs}
        icon={<MonitorIcon />}
        collapsed={collapsed}
        count={pairing?.waiting.length ?? 0}
        onPress={() => setOpen(true)}
      />
      {open && <PairingDialog onClose={() => setOpen(false)} />}
    </>
  );
}

/** The pages at the bottom of the sidebar. */
export function PageEntries({ collapsed }: { collapsed: boolean }) {
  const t = useTexts();
  const { user } = useHubState(hub);
  const { page } = useNavigation();
  const admin = user?.role === "admin";
  const shown = visiblePage(page, admin);
  const entry = (key: PageKey, label: string, icon: ReactNode) => (
    <Entry key={key} label={label} icon={icon} collapsed={collapsed} current={shown === key} onPress={() => showPage(key)} />
  );
  return (
    <div className={`flex flex-col gap-0.5 ${collapsed ? "items-center" : ""}`}>
      {admin && !collapsed && (
        <div className="px-1 pt-2 pb-1 text-xs font-semibold text-slate-500 uppercase dark:text-slate-400">{t.nav.manage}</div>
      )}
      {admin && entry("audit", t.nav.audit, <DocumentIcon />)}
      {entry("settings", t.nav.settings, <span className="text-base leading-4">⚙</span>)}
      {entry("help", t.nav.help, <span className="w-4 text-center text-sm leading-4 font-semibold">?</span>)}
      {entry("about", t.nav.about, <InfoIcon />)}
    </div>
  );
}
