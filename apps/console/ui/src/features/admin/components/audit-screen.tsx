// The audit log: the hub's record of every action, 50 lines a page, with filters and a CSV export.
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { Alert } from "@/components/ui/misc";
import { Tag } from "@/components/ui/settings-layout";
import {
  type AuditFilter,
  download,
  exportAuditCsv,
  lastPage,
  PAGE_SIZE,
  pageLinks,
  pageRange,
  resultTone,
} from "@/features/admin/lib/audit";
import { hub } from "@/lib/hub";
import type { Dictionary } from "@/lib/i18n/en";
import { useDateFormats } from "@/lib/i18n/date-formats";
import { translateHubText } from "@/lib/i18n/hub-text";
import { useTexts } from "@/lib/i18n/locale";
import type { AuditEntry } from "@/lib/protocol";
import { useHubState } from "@/lib/use-hub";

const SELECT =
  "h-9 rounded-lg border border-slate-300 bg-white px-2 text-sm outline-none focus:border-accent focus:ring-2 focus:ring-accent/40 dark:border-slate-700 dark:bg-slate-950";
const TONES = { all: "success", some: "warning", failed: "danger", neutral: "neutral" } as const;

function ResultCell({ t, entry }: { t: Dictionary; entry: AuditEntry }) {
  const tone = resultTone(entry);
  if (tone === "none") return <>—</>;
  if (tone === "neutral") return <Tag>{t.audit.noPcsReached}</Tag>;
  return <Tag tone={TONES[tone]}>{t.ofPcs(entry.ok, entry.sent)}</Tag>;
}

export function AuditScreen() {
  const t = useTexts();
  const formats = useDateFormats();
  const { connection, users } = useHubState(hub);
  const connected = connection === "open";
  const [entries, setEntries] = useState<AuditEntry[] | null>(null);
  const [total, setTotal] = useState(0);
  const [page, setPage] = useState(1);
  const [who, setWho] = useState("");
  const [action, setAction] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [reload, setReload] = useState(0);
  const filter: AuditFilter = { ...(who ? { who } : {}), ...(action ? { action } : {}) };

  useEffect(() => {
    if (!connected) return;
    let current = true;
    const f = { ...(who ? { who } : {}), ...(action ? { action } : {}) };
    hub.audit(PAGE_SIZE, (page - 1) * PAGE_SIZE, f).then(
      (answer) => {
        if (!current) return;
        setEntries(answer.entries);
        setTotal(answer.total);
        setError(null);
        if (page > lastPage(answer.total)) setPage(lastPage(answer.total));
      },
      (failure: unknown) => current && setError(failure instanceof Error ? failure.message : String(failure)),
    );
    return () => {
      current = false;
    };
  }, [connected, page, who, action, reload]);

  const runExport = async () => {
    setExporting(true);
    try {
      await exportAuditCsv(hub, filter, download);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setExporting(false);
    }
  };

  const actionNames = Object.entries(t.audit.actions).sort((a, b) => a[1].localeCompare(b[1]));
  const filtered = !!(who || action);
  const last = lastPage(total);
  const range = pageRange(page, total);
  const translate = (text: string) => translateHubText(t, text);

  return (
    <div className="flex flex-col gap-4 p-6">
      <div className="flex items-start gap-3">
        <div className="flex-1">
          <h1 className="text-2xl font-semibold">{t.audit.title}</h1>
          <p className="text-sm text-slate-500 dark:text-slate-400">{t.audit.text}</p>
        </div>
        <Button isDisabled={!connected} onPress={() => setReload((n) => n + 1)}>
          {t.audit.refresh}
        </Button>
        <Button isDisabled={total === 0 || exporting || !connected} onPress={() => void runExport()}>
          {exporting ? t.audit.exporting : t.audit.export}
        </Button>
      </div>
      <div className="flex flex-wrap gap-4">
        <label className="flex items-center gap-2 text-sm">
          {t.audit.who}
          <select
            className={SELECT}
            value={who}
            onChange={(e) => {
              setWho(e.target.value);
              setPage(1);
            }}
          >
            <option value="">{t.audit.everyone}</option>
            {users.map((u) => (
              <option key={u.name} value={u.name}>
                {u.name}
              </option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-2 text-sm">
          {t.audit.action}
          <select
            className={SELECT}
            value={action}
            onChange={(e) => {
              setAction(e.target.value);
              setPage(1);
            }}
          >
            <option value="">{t.audit.allActions}</option>
            {actionNames.map(([code, name]) => (
              <option key={code} value={code}>
                {name}
              </option>
            ))}
          </select>
        </label>
      </div>
      {error && <Alert tone="danger" title={error} />}
      <table className="w-full table-fixed text-left text-sm select-text">
        <thead className="border-b border-slate-200 text-xs text-slate-500 dark:border-slate-800 dark:text-slate-400">
          <tr>
            <th scope="col" className="w-44 py-2 pr-2 font-medium">{t.audit.time}</th>
            <th scope="col" className="w-28 py-2 pr-2 font-medium">{t.audit.who}</th>
            <th scope="col" className="w-40 py-2 pr-2 font-medium">{t.audit.action}</th>
            <th scope="col" className="py-2 pr-2 font-medium">{t.audit.pcs}</th>
            <th scope="col" className="w-32 py-2 pr-2 font-medium">{t.audit.result}</th>
            <th scope="col" className="py-2 font-medium">{t.audit.details}</th>
          </tr>
        </thead>
        <tbody className="divide-y divide-slate-100 dark:divide-slate-800">
          {entries && entries.length > 0 ? (
            entries.map((e) => {
              const targets = translate(e.targets);
              const detail = e.detail ? translate(e.detail) : "—";
              return (
                <tr key={e.id}>
                  <td className="py-2 pr-2 whitespace-nowrap">{formats.dateTime(e.at)}</td>
                  <td className="truncate py-2 pr-2">{translate(e.actor)}</td>
                  <td className="truncate py-2 pr-2">{t.audit.actions[e.action] ?? e.action}</td>
                  <td className="truncate py-2 pr-2" title={targets}>
                    {targets}
                  </td>
                  <td className="py-2 pr-2">
                    <ResultCell t={t} entry={e} />
                  </td>
                  <td className="truncate py-2" title={detail}>
                    {detail}
                  </td>
                </tr>
              );
            })
          ) : (
            <tr>
              <td colSpan={6} className="py-8 text-center text-slate-500 dark:text-slate-400">
                {entries === null ? t.audit.loading : filtered ? t.audit.noMatch : t.audit.nothing}
              </td>
            </tr>
          )}
        </tbody>
      </table>
      {total > 0 && (
        <div className="flex flex-wrap items-center gap-3 text-sm">
          <span className="text-slate-500 tabular-nums dark:text-slate-400">{t.audit.range(range.from, range.to, range.total)}</span>
          <span className="flex-1" />
          {last > 1 && (
            <nav aria-label={t.audit.pages} className="flex items-center gap-1">
              <Button size="sm" isDisabled={page <= 1} onPress={() => setPage(page - 1)}>
                {t.audit.previous}
              </Button>
              {pageLinks(page, last).map((link, i) =>
                link === "gap" ? (
                  <span key={`gap-${i}`} aria-hidden="true" className="px-1">
                    …
                  </span>
                ) : (
                  <Button
                    key={link}
                    size="sm"
                    variant={link === page ? "primary" : "tertiary"}
                    aria-label={t.audit.page(link)}
                    aria-current={link === page ? "page" : undefined}
                    onPress={() => setPage(link)}
                  >
                    {link}
                  </Button>
                ),
              )}
              <Button size="sm" isDisabled={page >= last} onPress={() => setPage(page + 1)}>
                {t.audit.next}
              </Button>
            </nav>
          )}
        </div>
      )}
    </div>
  );
}
