// Dialogs of the kit: a modal card and a full-screen dialog. Both keep the
// focus inside while open and give it back to where it was when they close.
import type { ReactNode } from "react";
import { Dialog as AriaDialog, Heading, Modal, ModalOverlay } from "react-aria-components";
import { IconButton } from "@/components/ui/button";

/** A modal card with a heading; Esc and a click outside close it unless `dismissable` is false. */
export function ModalDialog({
  title,
  onClose,
  children,
  width = "w-[26rem]",
  dismissable = true,
  role,
  before,
}: {
  title: string;
  /** Shown before the title, in the heading's line (a status dot). */
  before?: ReactNode;
  onClose: () => void;
  children: ReactNode;
  width?: string;
  dismissable?: boolean;
  role?: "dialog" | "alertdialog";
}) {
  return (
    <ModalOverlay
      isOpen
      isDismissable={dismissable}
      isKeyboardDismissDisabled={!dismissable}
      onOpenChange={(open) => !open && onClose()}
      className="fixed inset-0 z-50 flex items-center justify-center bg-slate-950/40 p-4"
    >
      <Modal className={`${width} max-w-full rounded-2xl bg-white p-5 shadow-xl dark:bg-slate-900`}>
        <AriaDialog role={role} className="flex flex-col gap-3 outline-none">
          <Heading slot="title" className="flex items-center gap-2 text-lg font-semibold">
            {before}
            {title}
          </Heading>
          {children}
        </AriaDialog>
      </Modal>
    </ModalOverlay>
  );
}

/** A dialog over the whole window, with its title and a close button at the top. */
export function FullScreenDialog({
  title,
  closeLabel,
  onClose,
  children,
}: {
  title: string;
  closeLabel: string;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <ModalOverlay isOpen onOpenChange={(open) => !open && onClose()} className="fixed inset-0 z-50">
      <Modal className="size-full bg-white dark:bg-slate-950">
        <AriaDialog className="flex size-full flex-col outline-none">
          <div className="flex items-center gap-2 border-b border-slate-200 px-4 py-2 dark:border-slate-800">
            <Heading slot="title" className="min-w-0 flex-1 truncate text-lg font-semibold">
              {title}
            </Heading>
            <IconButton label={closeLabel} onPress={onClose}>
              <span aria-hidden="true">×</span>
            </IconButton>
          </div>
          <div className="min-h-0 flex-1 overflow-auto">{children}</div>
        </AriaDialog>
      </Modal>
    </ModalOverlay>
  );
}
