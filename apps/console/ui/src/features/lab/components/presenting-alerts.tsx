// Who presents: this console (with its Stop Presenting) or another console,
// which an admin may stop.
import { Button } from "@/components/ui/button";
import { Alert } from "@/components/ui/misc";
import { stopOthersPresenting, stopPresenting, useOwnPresentation } from "@/features/lab/presenting";
import { hub } from "@/lib/hub";
import { useTexts } from "@/lib/i18n/locale";
import { useHubState } from "@/lib/use-hub";

export function PresentingAlerts() {
  const t = useTexts();
  const own = useOwnPresentation();
  const { presenting, user } = useHubState(hub);
  if (own) {
    const label = own.label.toLowerCase();
    return (
      <Alert
        tone="accent"
        title={own.mode === "full_screen" ? t.presenting.toFullScreen(label) : t.presenting.toWindow(label)}
        action={
          <Button size="sm" variant="danger" onPress={stopPresenting}>
            {t.presenting.stop}
          </Button>
        }
      >
        {t.presenting.hidden}
      </Alert>
    );
  }
  if (!presenting) return null;
  return (
    <Alert
      tone="accent"
      title={t.presenting.by(presenting.by)}
      action={
        user?.role === "admin" ? (
          <Button size="sm" variant="danger" onPress={stopOthersPresenting}>
            {t.presenting.stop}
          </Button>
        ) : undefined
      }
    />
  );
}
