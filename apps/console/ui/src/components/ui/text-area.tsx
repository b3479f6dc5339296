import { Label, Text, TextArea as AriaTextArea, TextField as AriaTextField, type TextFieldProps } from "react-aria-components";

/** A labelled text area with an optional hint and error text under it. */
export function TextArea({
  label,
  hint,
  error,
  placeholder,
  rows = 3,
  ...props
}: Omit<TextFieldProps, "children" | "className"> & {
  label: string;
  hint?: string;
  error?: string | null;
  placeholder?: string;
  rows?: number;
}) {
  return (
    <AriaTextField {...props} isInvalid={!!error} className="flex flex-col gap-1">
      <Label className="text-sm font-medium">{label}</Label>
      <AriaTextArea
        rows={rows}
        placeholder={placeholder}
        className="rounded-lg border border-slate-300 bg-white px-3 py-2 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-accent/40 dark:border-slate-700 dark:bg-slate-950"
      />
      {hint && (
        <Text slot="description" className="text-xs text-slate-500 dark:text-slate-400">
          {hint}
        </Text>
      )}
      {error && (
        <Text slot="errorMessage" className="text-xs text-red-600 dark:text-red-400">
          {error}
        </Text>
      )}
    </AriaTextField>
  );
}
