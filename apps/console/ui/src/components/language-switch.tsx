import { ToggleButton, ToggleButtonGroup } from "react-aria-components";
import { FOCUS_RING } from "@/components/ui/button";
import { LOCALES, type Locale, setLocale, useLocale } from "@/lib/i18n/locale";

// 64 × 64 pictures shown at 16 × 16, standing for each language.
const PICTURES: Record<Locale, string> = {
  km:
    "data:image/svg+xml," +
    encodeURIComponent(
      '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" rx="12" fill="#032EA1"/><rect y="16" width="64" height="32" fill="#E00025"/><path d="M20 42h24l-3-8h-4l-2-8h-6l-2 8h-4z" fill="#fff"/></svg>',
    ),
  en:
    "data:image/svg+xml," +
    encodeURIComponent(
      '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" rx="12" fill="#012169"/><path d="M0 0l64 64M64 0L0 64" stroke="#fff" stroke-width="10"/><path d="M32 0v64M0 32h64" stroke="#fff" stroke-width="16"/><path d="M32 0v64M0 32h64" stroke="#C8102E" stroke-width="8"/></svg>',
    ),
};

const ITEM = `flex items-center gap-1.5 rounded-md px-2.5 py-1 text-sm data-[selected]:bg-white data-[selected]:shadow-sm dark:data-[selected]:bg-slate-700 ${FOCUS_RING}`;

export function LanguageSwitch({ label, className = "" }: { label: string; className?: string }) {
  const locale = useLocale();
  return (
    <ToggleButtonGroup
      aria-label={label}
      selectionMode="single"
      disallowEmptySelection
      selectedKeys={[locale]}
      onSelectionChange={(keys) => {
        const [next] = [...keys];
        if (next === "km" || next === "en") setLocale(next);
      }}
      className={`inline-flex gap-1 rounded-lg bg-slate-100 p-1 dark:bg-slate-800 ${className}`}
    >
      {LOCALES.map((l) => (
        <ToggleButton key={l.id} id={l.id} className={ITEM}>
          <img src={PICTURES[l.id]} width={16} height={16} alt="" />
          <span lang={l.id}>{l.name}</span>
        </ToggleButton>
      ))}
    </ToggleButtonGroup>
  );
}
