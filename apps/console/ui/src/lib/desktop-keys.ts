// Inside the desktop program the web view's own browser keys, context menu
// and mouse back/forward buttons would reload or leave the page: they do
// nothing there. In a plain browser they are left alone.

const CTRL_KEYS = new Set(["r", "p", "s", "u", "g", "j", "h", "o"]);
const CTRL_SHIFT_KEYS = new Set(["i", "j", "c"]);
const PLAIN_KEYS = new Set(["F3", "F5", "F7", "F12", "BrowserBack", "BrowserForward", "BrowserRefresh"]);

/** True for a key the web view would act on by itself. */
export function isBrowserKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">): boolean {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (PLAIN_KEYS.has(key)) return true;
  if (e.altKey && (key === "ArrowLeft" || key === "ArrowRight")) return true;
  if (e.ctrlKey && e.shiftKey && CTRL_SHIFT_KEYS.has(key)) return true;
  return e.ctrlKey && !e.shiftKey && !e.altKey && CTRL_KEYS.has(key);
}

function keepsContextMenu(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  if (el?.closest("input, textarea, [contenteditable=''], [contenteditable='true']")) return true;
  const selection = window.getSelection();
  return !!selection && !selection.isCollapsed && selection.toString().trim() !== "";
}

/** Installs the handlers; gives their remover. */
export function swallowBrowserKeys(): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (isBrowserKey(e)) e.preventDefault();
  };
  const onMenu = (e: MouseEvent) => {
    if (!keepsContextMenu(e.target)) e.preventDefault();
  };
  const onMouse = (e: MouseEvent) => {
    if (e.button === 3 || e.button === 4) e.preventDefault();
  };
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("contextmenu", onMenu);
  window.addEventListener("mouseup", onMouse, true);
  return () => {
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("contextmenu", onMenu);
    window.removeEventListener("mouseup", onMouse, true);
  };
}
