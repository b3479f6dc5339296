import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { NotificationArea } from "@/components/ui/notifications";
import { LoginCard } from "@/features/auth/components/login-card";
import { Sidebar } from "@/features/frame/components/sidebar";
import { HelpQueue } from "@/features/lab/components/help-queue";
import { LabPage } from "@/features/lab/components/lab-page";
import { OtherPage } from "@/app/pages";
import { AddPcsEntry, PageEntries } from "@/features/admin/components/nav-entries";
import { PinDialog } from "@/features/admin/components/pin-dialog";
import { showPage, useNavigation, visiblePage } from "@/lib/navigation";
import { useClassKeeping, useHandChime } from "@/features/lab/hooks/use-lesson";
import { closeLive, useLivePc } from "@/features/lab/live-store";
import { usePresentingEnded } from "@/features/lab/presenting";
import { inDesktopApp, setWindowTheme, setWindowTitle } from "@/lib/bridge";
import { swallowBrowserKeys } from "@/lib/desktop-keys";
import { hub } from "@/lib/hub";
import { useHubState } from "@/lib/use-hub";
import { readPref, usePref, writePref } from "@/lib/prefs";
import { useTheme } from "@/lib/theme";

const PRODUCT = "PLOVEN Lab";

function useDocumentVisible(): boolean {
  return useSyncExternalStore(
    (l) => {
      document.addEventListener("visibilitychange", l);
      return () => document.removeEventListener("visibilitychange", l);
    },
    () => document.visibilityState === "visible",
  );
}

/** The root view: the login card until a user is logged in, then the frame with the lab page. */
export function App() {
  const state = useHubState(hub);
  const [search, setSearch] = useState("");
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [visibleTiles, setVisibleTiles] = useState<readonly string[]>([]);
  const collapsed = usePref("lab-sidebar-collapsed", false);
  const [changingPin, setChangingPin] = useState(false);
  const toggleRef = useRef<HTMLButtonElement | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const pageVisible = useDocumentVisible();
  const user = state.user;
  const page = visiblePage(useNavigation().page, user?.role === "admin");

  // The window's title names the running class or the lab while someone is logged in.
  const name = user ? state.class?.name || state.labName : "";
  const title = name ? `${name} – ${PRODUCT}` : PRODUCT;
  useEffect(() => {
    document.title = title;
    if (inDesktopApp()) setWindowTitle(title);
  }, [title]);

  // Inside the desktop program: the web view's own keys and menus stay out of the way, and the window follows the appearance.
  useEffect(() => (inDesktopApp() ? swallowBrowserKeys() : undefined), []);
  const theme = useTheme();
  useEffect(() => {
    if (inDesktopApp()) setWindowTheme(theme === "system" ? null : theme);
  }, [theme]);

  // The pictures the hub sends: the tiles near the viewport, while the page shows.
  useEffect(() => {
    hub.watch(user && pageVisible ? visibleTiles : []);
  }, [user, pageVisible, visibleTiles]);

  // The live view's PC, while the lab page shows; a teacher's view closes when the class ends.
  const livePc = useLivePc();
  const onLab = page === "lab";
  useEffect(() => {
    hub.liveView(user && pageVisible && onLab ? livePc : null);
  }, [user, pageVisible, onLab, livePc]);
  const mayView = user?.role === "admin" || !!state.class;
  useEffect(() => {
    if (user && !mayView && state.class !== undefined) closeLive();
  }, [user, mayView, state.class]);
  useEffect(() => {
    if (!user) closeLive();
  }, [user]);
  useClassKeeping();
  useHandChime();
  usePresentingEnded();

  // The help queue's View: the lab page with that PC alone, its filter cleared.
  const [filterReset, setFilterReset] = useState(0);
  const viewHand = useCallback((id: string) => {
    showPage("lab");
    setSelection(new Set([id]));
    setFilterReset((n) => n + 1);
  }, []);

  // Logging out (here or by the hub) clears the selection.
  const [selectionOwner, setSelectionOwner] = useState(user);
  if (selectionOwner !== user) {
    setSelectionOwner(user);
    if (!user) setSelection(new Set());
  }

  const focusSearch = useCallback(() => {
    showPage("lab");
    writePref("lab-sidebar-collapsed", false);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        searchRef.current?.focus();
        searchRef.current?.select();
      }),
    );
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return;
      if (document.querySelector("[role=dialog]")) return;
      const key = e.key.toLowerCase();
      if (key === "f" && hub.getState().user) {
        e.preventDefault();
        focusSearch();
      } else if (key === "b") {
        e.preventDefault();
        writePref("lab-sidebar-collapsed", !readPref("lab-sidebar-collapsed", false));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [focusSearch]);

  if (!user) {
    return (
      <>
        <LoginCard />
        <NotificationArea />
      </>
    );
  }
  return (
    <div className="flex h-full">
      <Sidebar
        collapsed={collapsed}
        onToggle={() => {
          writePref("lab-sidebar-collapsed", !collapsed);
          requestAnimationFrame(() => toggleRef.current?.focus());
        }}
        toggleRef={toggleRef}
        search={search}
        onSearch={setSearch}
        searchRef={searchRef}
        onExpandToSearch={focusSearch}
        labEntries={<AddPcsEntry collapsed={collapsed} />}
        pageEntries={<PageEntries collapsed={collapsed} />}
        onChangePin={() => setChangingPin(true)}
        helpQueue={(c) => <HelpQueue collapsed={c} onView={viewHand} />}
      />
      {changingPin && <PinDialog form={{ kind: "change" }} onClose={() => setChangingPin(false)} />}
      <main className="min-w-[560px] flex-1 overflow-auto">
        {page === "lab" ? (
          <LabPage
            search={search}
            selection={selection}
            onSelection={setSelection}
            onVisible={setVisibleTiles}
            filterReset={filterReset}
          />
        ) : (
          <OtherPage page={page} />
        )}
      </main>
      <NotificationArea className={page === "lab" ? "bottom-[5.5rem]" : ""} />
    </div>
  );
}
