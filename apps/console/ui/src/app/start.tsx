import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PresenterBar } from "@/components/presenter-bar";
import { windowLabel } from "@/lib/bridge";
import { initLocale } from "@/lib/i18n/locale";
import { initTheme } from "@/lib/theme";

/**
 * Starts the page: language, theme, then either the presenter window's bar
 * (no hub client, no connection) or the application module.
 */
export function start(): void {
  initLocale();
  initTheme();
  const element = document.getElementById("root");
  if (!element) return;
  const root = createRoot(element);
  if (windowLabel() === "presenter") {
    root.render(
      <StrictMode>
        <PresenterBar />
      </StrictMode>,
    );
    return;
  }
  void import("@/app/app").then(({ App }) => {
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  });
}
