// The frame's pages other than the lab page.
import { lazy, Suspense } from "react";
import { useLabLink } from "@/features/auth/hooks/use-lab-link";
import { SettingsPage } from "@/features/admin/components/settings-page";
import type { PageKey } from "@/lib/navigation";

const AuditScreen = lazy(() => import("@/features/admin/components/audit-screen").then((m) => ({ default: m.AuditScreen })));
const HelpScreen = lazy(() => import("@/features/help/components/help-screen").then((m) => ({ default: m.HelpScreen })));
const AboutScreen = lazy(() => import("@/features/admin/components/about-screen").then((m) => ({ default: m.AboutScreen })));

export function OtherPage({ page }: { page: Exclude<PageKey, "lab"> }) {
  const link = useLabLink();
  return (
    <Suspense fallback={null}>
      {page === "settings" ? <SettingsPage /> : page === "audit" ? <AuditScreen /> : page === "about" ? <AboutScreen link={link} /> : <HelpScreen />}
    </Suspense>
  );
}
