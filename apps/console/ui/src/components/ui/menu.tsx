// Menus of the kit: a button opening a menu above it, and a menu opened at
// the pointer. Both take the same items: actions (with an optional hint,
// disabled or danger), section headings and separators.
import { type ReactNode, useRef, useState } from "react";
import {
  Header,
  Menu as AriaMenu,
  MenuItem,
  MenuSection,
  MenuTrigger,
  Popover,
  type Placement,
  Separator,
} from "react-aria-components";
import { Button, type ButtonProps } from "@/components/ui/button";
import { useCoverNotifications } from "@/components/ui/notifications";

export type MenuEntry =
  | { id: string; label: string; hint?: string; disabled?: boolean; danger?: boolean }
  | { separator: true }
  | { heading: string; items: MenuEntry[] };

const ITEM =
  "flex cursor-default flex-col rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-40 data-[focused]:bg-slate-100 dark:data-[focused]:bg-slate-800";
const POPOVER =
  "min-w-52 rounded-xl border border-slate-200 bg-white p-1 shadow-lg outline-none dark:border-slate-700 dark:bg-slate-900";

function disabledOf(entries: MenuEntry[]): string[] {
  return entries.flatMap((e) => ("items" in e ? disabledOf(e.items) : "id" in e && e.disabled ? [e.id] : []));
}

function renderEntries(entries: MenuEntry[], prefix: string): ReactNode[] {
  return entries.map((e, i) => {
    if ("separator" in e) {
      return <Separator key={`${prefix}-${i}`} className="my-1 border-t border-slate-200 dark:border-slate-700" />;
    }
    if ("items" in e) {
      return (
        <MenuSection key={`${prefix}-${i}`}>
          <Header className="truncate px-2 py-1 text-xs font-semibold text-slate-500 dark:text-slate-400">{e.heading}</Header>
          {renderEntries(e.items, `${prefix}-${i}`)}
        </MenuSection>
      );
    }
    return (
      <MenuItem key={e.id} id={e.id} textValue={e.label} className={ITEM}>
        <span className={e.danger ? "text-red-600 dark:text-red-400" : ""}>{e.label}</span>
        {e.hint && <span className="text-xs text-slate-500 dark:text-slate-400">{e.hint}</span>}
      </MenuItem>
    );
  });
}

function MenuList({ label, entries, onAction }: { label: string; entries: MenuEntry[]; onAction: (id: string) => void }) {
  return (
    <AriaMenu
      aria-label={label}
      className="outline-none"
      disabledKeys={disabledOf(entries)}
      onAction={(key) => onAction(String(key))}
    >
      {renderEntries(entries, "m")}
    </AriaMenu>
  );
}

/** A button with a menu above it; notifications hide while it is open. */
export function MenuButton({
  label,
  entries,
  onAction,
  placement = "top",
  children,
  ...button
}: Omit<ButtonProps, "children" | "onPress"> & {
  /** The menu's accessible name. */
  label: string;
  entries: MenuEntry[];
  onAction: (id: string) => void;
  placement?: Placement;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  useCoverNotifications(open);
  return (
    <MenuTrigger isOpen={open} onOpenChange={setOpen}>
      <Button {...button}>{children}</Button>
      <Popover placement={placement} className={POPOVER}>
        <MenuList label={label} entries={entries} onAction={onAction} />
      </Popover>
    </MenuTrigger>
  );
}

/** A menu at a point of the page (a right click), closed by a choice, Esc or a click outside. */
export function ContextMenu({
  label,
  entries,
  at,
  onAction,
  onClose,
}: {
  label: string;
  entries: MenuEntry[];
  at: { x: number; y: number };
  onAction: (id: string) => void;
  onClose: () => void;
}) {
  useCoverNotifications(true);
  const anchor = useRef<HTMLSpanElement | null>(null);
  return (
    <>
      {/* The menu's anchor: a point-sized element at the pointer. */}
      <span
        ref={anchor}
        aria-hidden="true"
        className="pointer-events-none fixed size-0"
        style={{ left: at.x, top: at.y }}
      />
      <Popover
        isOpen
        onOpenChange={(open) => !open && onClose()}
        triggerRef={anchor}
        placement="bottom start"
        offset={2}
        className={POPOVER}
      >
        <MenuList
          label={label}
          entries={entries}
          onAction={(id) => {
            onClose();
            onAction(id);
          }}
        />
      </Popover>
    </>
  );
}
