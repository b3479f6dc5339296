import { Button } from "@/components/ui/button";
import { presentStop } from "@/lib/bridge";
import { useTexts } from "@/lib/i18n/locale";

/** The whole page of the presenter window. */
export function PresenterBar() {
  const t = useTexts();
  return (
    <div className="flex h-full items-center gap-2 px-3">
      <span className="size-2.5 shrink-0 animate-pulse rounded-full bg-red-600" aria-hidden="true" />
      <span className="min-w-0 flex-1 truncate text-sm font-medium">{t.presenting.presenting}</span>
      <Button variant="danger" size="sm" onPress={() => void presentStop()}>
        {t.presenting.stop}
      </Button>
    </div>
  );
}
