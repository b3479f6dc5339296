// About PLOVEN Lab: the versions of this app, the hub and the PCs' agents, and the same as text for support.
import { AppLogo } from "@/components/app-logo";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/misc";
import { notify } from "@/components/ui/notifications";
import { PageColumn, Row, Section, Tag } from "@/components/ui/settings-layout";
import { agentVersions } from "@/features/admin/lib/versions";
import { copyDetails, hubHost } from "@/features/admin/lib/about";
import { inDesktopApp, type LabLink } from "@/lib/bridge";
import { hub } from "@/lib/hub";
import { useDateFormats } from "@/lib/i18n/date-formats";
import { useTexts } from "@/lib/i18n/locale";
import { useHubState } from "@/lib/use-hub";

/** `link`: the desktop program's lab link once known (none in a browser). */
export function AboutScreen({ link }: { link: LabLink | null }) {
  const t = useTexts();
  const formats = useDateFormats();
  const { hubVersion, devices, labName } = useHubState(hub);
  const host = hubHost(link, hub.url);
  const agents = agentVersions(devices);

  const copy = async () => {
    const text = copyDetails({
      version: __APP_VERSION__,
      commit: __BUILD_COMMIT__,
      builtAt: __BUILD_TIME__,
      desktop: inDesktopApp(),
      userAgent: navigator.userAgent,
      hubVersion,
      host,
      labName,
      agents,
    });
    try {
      await navigator.clipboard.writeText(text);
      notify({ tone: "success", title: t.about.copied });
    } catch {
      notify({ tone: "danger", title: t.about.notCopied });
    }
  };

  return (
    <PageColumn title={t.nav.about}>
      <Card className="flex flex-col items-center gap-2 p-6 text-center">
        <AppLogo size={96} />
        <div className="text-xl font-semibold">{t.common.product}</div>
        <p className="text-sm text-slate-600 dark:text-slate-300">{t.about.tagline}</p>
        <Tag>{t.about.version(__APP_VERSION__)}</Tag>
      </Card>
      <Section title={t.about.versions}>
        <Row label={t.common.product} hint={t.about.thisApp}>
          <code className="font-mono text-sm">{__APP_VERSION__}</code>
        </Row>
        <Row label={t.about.build}>
          <span className="text-sm select-text">
            {__BUILD_COMMIT__} · {formats.dateTime(__BUILD_TIME__)}
          </span>
        </Row>
        <Row label={t.about.lab} hint={host ? t.about.onHost(host) : t.about.onThisComputer}>
          {hubVersion ? <code className="font-mono text-sm">{hubVersion}</code> : <span className="text-sm">{t.about.notKnown}</span>}
        </Row>
        <Row label={t.about.studentPcs} hint={t.about.studentPcsHint}>
          {agents.length > 0 ? (
            <ul className="text-right text-sm">
              {agents.map((a) => (
                <li key={a.version}>{t.about.versionLine(a.version, a.count)}</li>
              ))}
            </ul>
          ) : (
            <span className="text-sm">{t.about.noneYet}</span>
          )}
        </Row>
        <Row label={t.about.support} hint={t.about.supportHint}>
          <Button onPress={() => void copy()}>{t.about.copy}</Button>
        </Row>
      </Section>
      <Card className="p-4 text-sm text-slate-600 dark:text-slate-300">{t.about.closing}</Card>
    </PageColumn>
  );
}
