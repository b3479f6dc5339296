import type { ReactNode, Ref } from "react";
import { Button as AriaButton, type ButtonProps as AriaButtonProps, Tooltip, TooltipTrigger } from "react-aria-components";

export type Variant = "primary" | "secondary" | "tertiary" | "danger";

const VARIANTS: Record<Variant, string> = {
  primary: "bg-accent text-white hover:bg-accent-strong",
  secondary:
    "bg-slate-100 text-slate-900 hover:bg-slate-200 dark:bg-slate-800 dark:text-slate-100 dark:hover:bg-slate-700",
  tertiary: "bg-transparent text-slate-700 hover:bg-slate-100 dark:text-slate-200 dark:hover:bg-slate-800",
  danger: "bg-red-600 text-white hover:bg-red-700",
};

export const FOCUS_RING =
  "outline-none data-[focus-visible]:ring-2 data-[focus-visible]:ring-accent data-[focus-visible]:ring-offset-2 dark:data-[focus-visible]:ring-offset-slate-950";

export type ButtonProps = Omit<AriaButtonProps, "className"> & {
  variant?: Variant;
  size?: "sm" | "md";
  fullWidth?: boolean;
  className?: string;
  ref?: Ref<HTMLButtonElement>;
};

export function Button({ variant = "secondary", size = "md", fullWidth, className = "", ...props }: ButtonProps) {
  const sizing = size === "sm" ? "h-7 px-2.5 text-xs" : "h-9 px-3.5 text-sm";
  return (
    <AriaButton
      {...props}
      className={`inline-flex items-center justify-center gap-1.5 rounded-lg font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${sizing} ${VARIANTS[variant]} ${FOCUS_RING} ${fullWidth ? "w-full" : ""} ${className}`}
    />
  );
}

/** A button showing only an icon; its name is its tooltip. */
export function IconButton({
  label,
  tooltip,
  children,
  ...props
}: Omit<ButtonProps, "children" | "aria-label"> & { label: string; tooltip?: string; children: ReactNode }) {
  return (
    <TooltipTrigger delay={500}>
      <Button variant="tertiary" {...props} aria-label={label} className={`w-9 px-0 ${props.className ?? ""}`}>
        {children}
      </Button>
      <Tooltip
        placement="right"
        offset={6}
        className="rounded-md bg-slate-900 px-2 py-1 text-xs text-white shadow dark:bg-slate-100 dark:text-slate-900"
      >
        {tooltip ?? label}
      </Tooltip>
    </TooltipTrigger>
  );
}
