import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

/** Draws the page: the application module is loaded only outside the presenter window. */
export function start(): void {
  const element = document.getElementById("root");
  if (!element) return;
  const root = createRoot(element);
  void import("@/app/app").then(({ App }) => {
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  });
}
