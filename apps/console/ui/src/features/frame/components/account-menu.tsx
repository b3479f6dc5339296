import { useId } from "react";
import { Header, Menu, MenuItem, MenuSection, MenuTrigger, Popover, Separator } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { CheckIcon, MonitorIcon, MoonIcon, SunIcon } from "@/components/ui/icons";
import { hub } from "@/lib/hub";
import { showPage } from "@/lib/navigation";
import { LOCALES, setLocale, useLocale, useTexts } from "@/lib/i18n/locale";
import { setTheme, THEMES, useTheme } from "@/lib/theme";
import { useHubState } from "@/lib/use-hub";

const ITEM =
  "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[focused]:bg-slate-100 dark:data-[focused]:bg-slate-800";
const THEME_ICONS = { system: MonitorIcon, light: SunIcon, dark: MoonIcon } as const;

export function AccountMenu({ collapsed, onChangePin }: { collapsed: boolean; onChangePin: () => void }) {
  const t = useTexts();
  const locale = useLocale();
  const theme = useTheme();
  const { user } = useHubState(hub);
  const roleId = useId();
  if (!user) return null;
  const role = user.role === "admin" ? t.sidebar.admin : t.sidebar.teacher;
  return (
    <MenuTrigger>
      <Button variant="tertiary" aria-label={t.sidebar.account(user.name)}
        aria-describedby={collapsed ? undefined : roleId}
        className="h-auto w-full justify-start py-1.5">
        <span
          aria-hidden="true"
          data-initial={user.name.slice(0, 1).toUpperCase()}
          className="flex size-7 shrink-0 items-center justify-center rounded-full bg-accent text-xs font-semibold text-white before:content-[attr(data-initial)]"
        />
        {!collapsed && (
          <span className="flex min-w-0 flex-col text-left">
            <span className="truncate text-sm">{user.name}</span>
            {/* The role shows as drawn text, so that the button's name, "Account: {name}", holds all its visible text; it is read as the description. */}
            <span
              aria-hidden="true"
              data-role={role}
              className="truncate text-xs text-slate-500 before:content-[attr(data-role)] dark:text-slate-400"
            />
            <span id={roleId} className="sr-only">
              {role}
            </span>
          </span>
        )}
      </Button>
      <Popover
        placement={collapsed ? "right bottom" : "top start"}
        className="min-w-56 rounded-xl border border-slate-200 bg-white p-1 shadow-lg dark:border-slate-700 dark:bg-slate-900"
      >
        <Menu
          className="outline-none"
          onAction={(key) => {
            const k = String(key);
            if (k === "logout") {
              showPage("lab");
              hub.logout();
            } else if (k === "change-pin") onChangePin();
            else if (k.startsWith("locale:")) setLocale(k.slice(7) as "km" | "en");
            else if (k.startsWith("theme:")) setTheme(k.slice(6) as "system" | "light" | "dark");
          }}
        >
          <MenuSection>
            <Header className="px-2 py-1 text-xs font-semibold text-slate-500 dark:text-slate-400">{t.common.language}</Header>
            {LOCALES.map((l) => (
              <MenuItem key={l.id} id={`locale:${l.id}`} className={ITEM} textValue={l.name}>
                <span lang={l.id} className="flex-1">
                  {l.name}
                </span>
                {l.id === locale && <CheckIcon />}
              </MenuItem>
            ))}
          </MenuSection>
          <Separator className="my-1 border-t border-slate-200 dark:border-slate-700" />
          <MenuSection>
            <Header className="px-2 py-1 text-xs font-semibold text-slate-500 dark:text-slate-400">{t.sidebar.appearance}</Header>
            {THEMES.map((th) => {
              const Icon = THEME_ICONS[th];
              return (
                <MenuItem key={th} id={`theme:${th}`} className={ITEM} textValue={t.theme[th]}>
                  <Icon />
                  <span className="flex-1">{t.theme[th]}</span>
                  {th === theme && <CheckIcon />}
                </MenuItem>
              );
            })}
          </MenuSection>
          <Separator className="my-1 border-t border-slate-200 dark:border-slate-700" />
          <MenuItem id="change-pin" className={ITEM}>
            {t.nav.changePin}
          </MenuItem>
          <MenuItem id="logout" className={ITEM}>
            {t.sidebar.logOut}
          </MenuItem>
        </Menu>
      </Popover>
    </MenuTrigger>
  );
}
