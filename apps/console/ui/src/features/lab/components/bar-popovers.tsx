import { type FormEvent, useState } from "react";
import { Dialog, DialogTrigger, Form, Heading, Popover } from "react-aria-components";
import { Button } from "@/components/ui/button";
import { useCoverNotifications } from "@/components/ui/notifications";
import { TextField } from "@/components/ui/text-field";
import { useTexts } from "@/lib/i18n/locale";
import { normalizeUrl } from "@/lib/sites";

const POPOVER =
  "w-80 rounded-xl border border-slate-200 bg-white p-4 shadow-lg outline-none dark:border-slate-700 dark:bg-slate-900";

/** A bar button opening a small form above it. */
function BarPopover({
  button,
  heading,
  label,
  isDisabled,
  tour,
  children,
}: {
  button: string;
  heading: string;
  label: string;
  isDisabled: boolean;
  tour: string;
  children: (close: () => void) => React.ReactNode;
}) {
  const t = useTexts();
  const [open, setOpen] = useState(false);
  useCoverNotifications(open);
  return (
    <DialogTrigger isOpen={open} onOpenChange={setOpen}>
      <Button data-tour={tour} isDisabled={isDisabled}>
        {button}
      </Button>
      <Popover placement="top" className={POPOVER}>
        <Dialog className="flex flex-col gap-3 outline-none" aria-label={heading}>
          {({ close }) => (
            <>
              <Heading slot="title" className="font-semibold">
                {heading}
              </Heading>
              <p className="text-sm text-slate-500 dark:text-slate-400">{t.bar.to(label)}</p>
              {children(close)}
            </>
          )}
        </Dialog>
      </Popover>
    </DialogTrigger>
  );
}

/** The message form: a field that must not be empty after trimming. */
export function MessageForm({ onCancel, onSend }: { onCancel: () => void; onSend: (text: string) => void }) {
  const t = useTexts();
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!text.trim()) {
      setError(t.bar.writeMessage);
      return;
    }
    onSend(text.trim());
    setText("");
  };
  return (
    <Form onSubmit={submit} className="flex flex-col gap-3">
      <TextField
        label={t.bar.messageField}
        autoFocus
        placeholder={t.bar.messagePlaceholder}
        value={text}
        onChange={(v) => {
          setText(v);
          setError(null);
        }}
        error={error}
      />
      <div className="flex justify-end gap-2">
        <Button onPress={onCancel}>{t.common.cancel}</Button>
        <Button type="submit" variant="primary">
          {t.bar.send}
        </Button>
      </div>
    </Form>
  );
}

/** The website form: the address is normalised, and refused when it names no website. */
export function OpenForm({ onCancel, onOpen }: { onCancel: () => void; onOpen: (url: string) => void }) {
  const t = useTexts();
  const [text, setText] = useState("https://");
  const [error, setError] = useState<string | null>(null);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const url = normalizeUrl(text);
    if (!url) {
      setError(t.bar.typeAfterHttps);
      return;
    }
    onOpen(url);
    setText("https://");
  };
  return (
    <Form onSubmit={submit} className="flex flex-col gap-3">
      <TextField
        label={t.bar.address}
        autoFocus
        placeholder="https://"
        value={text}
        onFocus={(e) => {
          const input = e.target as HTMLInputElement;
          const end = input.value.length;
          input.setSelectionRange(end, end);
        }}
        onChange={(v) => {
          setText(v);
          setError(null);
        }}
        error={error}
      />
      <div className="flex justify-end gap-2">
        <Button onPress={onCancel}>{t.common.cancel}</Button>
        <Button type="submit" variant="primary">
          {t.bar.open}
        </Button>
      </div>
    </Form>
  );
}

export function MessagePopover({ label, isDisabled, onSend }: { label: string; isDisabled: boolean; onSend: (text: string) => void }) {
  const t = useTexts();
  return (
    <BarPopover button={t.bar.message} heading={t.bar.sendMessage} label={label} isDisabled={isDisabled} tour="message">
      {(close) => (
        <MessageForm
          onCancel={close}
          onSend={(text) => {
            onSend(text);
            close();
          }}
        />
      )}
    </BarPopover>
  );
}

export function OpenPopover({ label, isDisabled, onOpen }: { label: string; isDisabled: boolean; onOpen: (url: string) => void }) {
  const t = useTexts();
  return (
    <BarPopover button={t.bar.open} heading={t.bar.openWebsite} label={label} isDisabled={isDisabled} tour="website">
      {(close) => (
        <OpenForm
          onCancel={close}
          onOpen={(url) => {
            onOpen(url);
            close();
          }}
        />
      )}
    </BarPopover>
  );
}
