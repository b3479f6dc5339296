import { ToggleButton, ToggleButtonGroup } from "react-aria-components";
import { FOCUS_RING } from "@/components/ui/button";
import { MonitorIcon, MoonIcon, SunIcon } from "@/components/ui/icons";
import { setTheme, type Theme, THEMES, useTheme } from "@/lib/theme";

const ICONS = { system: MonitorIcon, light: SunIcon, dark: MoonIcon } as const;
const ITEM = `flex items-center gap-1.5 rounded-md px-2.5 py-1 text-sm data-[selected]:bg-white data-[selected]:shadow-sm dark:data-[selected]:bg-slate-700 ${FOCUS_RING}`;

export function ThemeSwitch({
  label,
  names,
  compact = false,
  className = "",
}: {
  label: string;
  names: Record<Theme, string>;
  compact?: boolean;
  className?: string;
}) {
  const theme = useTheme();
  return (
    <ToggleButtonGroup
      aria-label={label}
      selectionMode="single"
      disallowEmptySelection
      selectedKeys={[theme]}
      onSelectionChange={(keys) => {
        const [next] = [...keys];
        if (next === "system" || next === "light" || next === "dark") setTheme(next);
      }}
      className={`inline-flex gap-1 rounded-lg bg-slate-100 p-1 dark:bg-slate-800 ${className}`}
    >
      {THEMES.map((t) => {
        const Icon = ICONS[t];
        return (
          <ToggleButton key={t} id={t} className={ITEM} aria-label={compact ? names[t] : undefined}>
            <Icon />
            {!compact && <span>{names[t]}</span>}
          </ToggleButton>
        );
      })}
    </ToggleButtonGroup>
  );
}
