import { Chip } from "@/components/ui/controls";
import { HandIcon, LockIcon } from "@/components/ui/icons";
import { useTexts } from "@/lib/i18n/locale";
import type { DeviceView } from "@/lib/protocol";

export type Filter = "online" | "hands" | "locked" | "offline" | null;

export function passesFilter(d: DeviceView, filter: Filter): boolean {
  switch (filter) {
    case null:
      return true;
    case "online":
      return d.presence === "online";
    case "hands":
      return d.presence === "online" && d.hand !== null;
    case "locked":
      return d.presence === "online" && d.locked;
    case "offline":
      return d.presence !== "online";
  }
}

export function FilterChips({
  devices,
  filter,
  onFilter,
}: {
  devices: readonly DeviceView[];
  filter: Filter;
  onFilter: (f: Filter) => void;
}) {
  const t = useTexts();
  const online = devices.filter((d) => d.presence === "online");
  const chips = [
    { id: "online", label: t.chips.online, count: online.length, mark: <span className="size-2 rounded-full bg-green-500" /> },
    { id: "hands", label: t.chips.hands, count: online.filter((d) => d.hand).length, mark: <HandIcon size={14} /> },
    { id: "locked", label: t.chips.locked, count: online.filter((d) => d.locked).length, mark: <LockIcon size={14} /> },
    {
      id: "offline",
      label: t.chips.offline,
      count: devices.length - online.length,
      mark: <span className="size-2 rounded-full bg-[#8E8E93]" />,
    },
  ].filter((c) => c.id === "online" || c.count > 0 || c.id === filter);
  return (
    <div role="group" aria-label={t.chips.label} data-tour="chips" className="flex flex-wrap gap-2">
      {chips.map((c) => (
        <Chip
          key={c.id}
          mark={c.mark}
          count={c.count}
          isSelected={c.id === filter}
          onChange={() => onFilter(c.id === filter ? null : (c.id as Filter))}
        >
          {c.label}
        </Chip>
      ))}
    </div>
  );
}
