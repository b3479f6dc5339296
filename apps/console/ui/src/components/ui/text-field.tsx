import { useId } from "react";
import { Input, Label, Text, TextField as AriaTextField, type TextFieldProps } from "react-aria-components";

/** A labelled field with an optional hint and error text under it. */
export function TextField({
  label,
  hint,
  error,
  placeholder,
  inputClassName = "",
  ...props
}: Omit<TextFieldProps, "children" | "className"> & {
  label: string;
  hint?: string;
  error?: string | null;
  placeholder?: string;
  inputClassName?: string;
}) {
  const errorId = useId();
  return (
    <AriaTextField {...props} isInvalid={!!error} className="flex flex-col gap-1">
      <Label className="text-sm font-medium">{label}</Label>
      <Input
        placeholder={placeholder}
        aria-errormessage={error ? errorId : undefined}
        className={`h-9 rounded-lg border border-slate-300 bg-white px-3 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-accent/40 dark:border-slate-700 dark:bg-slate-950 ${inputClassName}`}
      />
      {hint && (
        <Text slot="description" className="text-xs text-slate-500 dark:text-slate-400">
          {hint}
        </Text>
      )}
      {error && (
        <Text id={errorId} slot="errorMessage" className="text-xs text-red-600 dark:text-red-400">
          {error}
        </Text>
      )}
    </AriaTextField>
  );
}
