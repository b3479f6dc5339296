// Small controls of the kit: chip, switch, tabs and progress bar.
import type { ReactNode } from "react";
import {
  ProgressBar as AriaProgressBar,
  Switch as AriaSwitch,
  Tab,
  TabList,
  TabPanel,
  Tabs as AriaTabs,
  ToggleButton,
} from "react-aria-components";
import { FOCUS_RING } from "@/components/ui/button";

/** A pressable chip with an optional mark before and count after its text. */
export function Chip({
  children,
  mark,
  count,
  isSelected,
  onChange,
}: {
  children: ReactNode;
  mark?: ReactNode;
  count?: number;
  isSelected: boolean;
  onChange: (selected: boolean) => void;
}) {
  return (
    <ToggleButton
      isSelected={isSelected}
      onChange={onChange}
      className={`flex items-center gap-1.5 rounded-full border border-slate-200 px-3 py-1 text-sm data-[selected]:border-accent data-[selected]:bg-blue-50 dark:border-slate-700 dark:data-[selected]:bg-blue-950 ${FOCUS_RING}`}
    >
      {mark && (
        <span aria-hidden="true" className="flex items-center">
          {mark}
        </span>
      )}
      <span>{children}</span>
      {count !== undefined && <span className="text-slate-500 tabular-nums dark:text-slate-400">{count}</span>}
    </ToggleButton>
  );
}

/** An on/off switch with its label. */
export function Switch({
  children,
  isSelected,
  onChange,
  isDisabled,
}: {
  children: ReactNode;
  isSelected: boolean;
  onChange: (on: boolean) => void;
  isDisabled?: boolean;
}) {
  return (
    <AriaSwitch
      isSelected={isSelected}
      onChange={onChange}
      isDisabled={isDisabled}
      className="group inline-flex items-center gap-2 text-sm data-[disabled]:opacity-50"
    >
      <span className="flex h-5 w-9 shrink-0 items-center rounded-full bg-slate-300 p-0.5 transition-colors group-data-[focus-visible]:ring-2 group-data-[focus-visible]:ring-accent group-data-[selected]:bg-accent dark:bg-slate-700">
        <span className="size-4 rounded-full bg-white shadow transition-transform group-data-[selected]:translate-x-4" />
      </span>
      {children}
    </AriaSwitch>
  );
}

/** Tabs with their panels; `tabs` gives each tab's id, title and content. */
export function Tabs({
  label,
  tabs,
  selected,
  onSelect,
}: {
  label: string;
  tabs: { id: string; title: string; content: ReactNode }[];
  selected?: string;
  onSelect?: (id: string) => void;
}) {
  return (
    <AriaTabs
      selectedKey={selected}
      onSelectionChange={onSelect ? (key) => onSelect(String(key)) : undefined}
      className="flex flex-col gap-3"
    >
      <TabList aria-label={label} className="flex gap-1 border-b border-slate-200 dark:border-slate-800">
        {tabs.map((tab) => (
          <Tab
            key={tab.id}
            id={tab.id}
            className={`-mb-px cursor-default border-b-2 border-transparent px-3 py-1.5 text-sm data-[selected]:border-accent data-[selected]:font-medium ${FOCUS_RING}`}
          >
            {tab.title}
          </Tab>
        ))}
      </TabList>
      {tabs.map((tab) => (
        <TabPanel key={tab.id} id={tab.id} className="outline-none">
          {tab.content}
        </TabPanel>
      ))}
    </AriaTabs>
  );
}

/** A progress bar from 0 to 1 with its label. */
export function ProgressBar({ label, value }: { label: string; value: number }) {
  return (
    <AriaProgressBar aria-label={label} value={Math.min(1, Math.max(0, value)) * 100} className="flex flex-col gap-1 text-xs">
      {({ percentage }) => (
        <>
          <span>{label}</span>
          <span className="h-1.5 overflow-hidden rounded-full bg-slate-200 dark:bg-slate-800">
            <span className="block h-full rounded-full bg-accent" style={{ width: `${percentage ?? 0}%` }} />
          </span>
        </>
      )}
    </AriaProgressBar>
  );
}
