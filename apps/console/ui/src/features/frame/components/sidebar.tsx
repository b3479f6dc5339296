import type { ReactNode, RefObject } from "react";
import { Input, SearchField } from "react-aria-components";
import { AppLogo } from "@/components/app-logo";
import { Button, FOCUS_RING, IconButton } from "@/components/ui/button";
import { GridIcon } from "@/components/ui/icons";
import { AccountMenu } from "@/features/frame/components/account-menu";
import { showPage, useNavigation, visiblePage } from "@/lib/navigation";
import { hub } from "@/lib/hub";
import { useTexts } from "@/lib/i18n/locale";
import { useHubState } from "@/lib/use-hub";

const isApple = () => /Mac|iPhone|iPad/.test(navigator.platform);

export function Sidebar({
  collapsed,
  onToggle,
  toggleRef,
  search,
  onSearch,
  searchRef,
  onExpandToSearch,
  labEntries,
  pageEntries,
  onChangePin,
  helpQueue,
}: {
  collapsed: boolean;
  onToggle: () => void;
  toggleRef: RefObject<HTMLButtonElement | null>;
  search: string;
  onSearch: (text: string) => void;
  searchRef: RefObject<HTMLInputElement | null>;
  onExpandToSearch: () => void;
  /** Entries under the lab's, and the pages' entries at the bottom. */
  labEntries?: ReactNode;
  pageEntries?: ReactNode;
  onChangePin: () => void;
  /** The help queue's entry, in the sidebar's form. */
  helpQueue: (collapsed: boolean) => ReactNode;
}) {
  const t = useTexts();
  const state = useHubState(hub);
  const onLab = visiblePage(useNavigation().page, state.user?.role === "admin") === "lab";
  const key = (letter: string) => (isApple() ? `⌘ ${letter}` : `Ctrl ${letter}`);
  const connectionText =
    state.connection === "open" ? null : state.connection === "connecting" ? t.connection.connecting : t.connection.retrying;
  const toggleLabel = collapsed ? t.sidebar.show : t.sidebar.hide;
  return (
    <nav
      aria-label={t.sidebar.main}
      className={`flex shrink-0 flex-col gap-3 border-r border-slate-200 bg-slate-50 p-3 dark:border-slate-800 dark:bg-slate-900 ${collapsed ? "w-[4.25rem] items-center" : "w-64"}`}
    >
      <div className={`flex items-center gap-2 ${collapsed ? "flex-col" : ""}`}>
        <AppLogo size={28} />
        {!collapsed && <span className="flex-1 font-semibold">{t.common.product}</span>}
        <IconButton ref={toggleRef} label={toggleLabel} tooltip={`${toggleLabel} (${key("B")})`} onPress={onToggle}>
          <span aria-hidden="true">{collapsed ? "»" : "«"}</span>
        </IconButton>
      </div>
      {collapsed ? (
        <IconButton
          label={search ? t.sidebar.searching(search) : t.sidebar.search}
          tooltip={`${t.sidebar.search} (${key("F")})`}
          onPress={onExpandToSearch}
        >
          <span aria-hidden="true">⌕</span>
        </IconButton>
      ) : (
        <SearchField aria-label={t.sidebar.search} value={search} onChange={onSearch} className="relative">
          <Input
            ref={searchRef}
            placeholder={t.sidebar.search}
            className="h-9 w-full rounded-lg border border-slate-300 bg-white px-3 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-accent/40 dark:border-slate-700 dark:bg-slate-950 [&::-webkit-search-cancel-button]:hidden"
          />
          {search && (
            <Button
              variant="tertiary"
              size="sm"
              aria-label={t.sidebar.clearSearch}
              className="absolute top-1 right-1"
            >
              ×
            </Button>
          )}
        </SearchField>
      )}
      {!collapsed && <div className="px-1 text-xs font-semibold text-slate-500 dark:text-slate-400 uppercase">{t.sidebar.lab}</div>}
      <a
        href="#lab"
        aria-current={onLab ? "page" : undefined}
        onClick={(e) => {
          e.preventDefault();
          showPage("lab");
        }}
        className={`flex items-center gap-2 rounded-lg px-2 py-1.5 text-sm ${onLab ? "bg-slate-200/70 font-medium dark:bg-slate-800" : ""} ${FOCUS_RING} focus-visible:ring-2`}
        title={collapsed ? state.labName || t.sidebar.lab : undefined}
      >
        <GridIcon />
        {!collapsed && <span className="truncate">{state.labName || t.sidebar.lab}</span>}
        {collapsed && <span className="sr-only">{state.labName || t.sidebar.lab}</span>}
      </a>
      {labEntries}
      {helpQueue(collapsed)}
      <div className="flex-1" />
      {pageEntries}
      {connectionText && (
        <div className="flex items-center gap-2 px-1 text-xs text-amber-700 dark:text-amber-300" title={connectionText}>
          <span className="size-2 shrink-0 animate-pulse rounded-full bg-amber-500" aria-hidden="true" />
          {collapsed ? <span className="sr-only">{connectionText}</span> : <span>{connectionText}</span>}
        </div>
      )}
      <hr className="w-full border-slate-200 dark:border-slate-800" />
      <AccountMenu collapsed={collapsed} onChangePin={onChangePin} />
    </nav>
  );
}
