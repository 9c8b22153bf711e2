import { useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, Copy } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { exportAuditMonth, exportAuditPdf, exportVaultZip, readAuditMeta, readAuditPage, type AuditEntry } from './api';
import { digestJson, sealAuditEvent } from '../stores/appCommands';
import { formatTimestamp, isolate } from '../i18n/format';
import { families, isoTime, shortHash, utcDate } from './format';
import { useCopy } from '../lib/useCopy';
import { PAGE_SIZE } from './paging';
import { FilterAndSearch, ListBody, LoadOlder, MonthDateSelect, spinner, useAlive, useExportRuns, usePagedList, useViewerTabs, ViewerFrame } from './viewer';
import { pushToast } from '../toasts/toastStore';
import './vault.css';

export const AUDIT_HOLD_CAP = 1000;
// The most entries the core answers in one read.
const AUDIT_READ_CAP = 1000;
const ALL = '__ALL__';



const HASH_FIELDS: [keyof AuditEntry, string][] = [
  ['deviceHash', 'device_hash'],
  ['authenticatorHash', 'authenticator_hash'],
  ['activeModelHash', 'active_model_hash'],
  ['routeModelHash', 'route_model_hash'],
  ['timestampHash', 'timestamp_hash'],
  ['payloadHash', 'payload_hash'],
  ['previousHash', 'previous_hash'],
  ['sealHash', 'seal_hash'],
];

export function CopyHash({ value, label, copiedLabel }: { value: string; label: string; copiedLabel: string }) {
  const [copied, copy] = useCopy();
  const text = copied ? copiedLabel : label;
  return (
    <button
      type="button"
      className="vault-copy"
      title={text}
      aria-label={text}
      onClick={() => void copy(value)}
    >
      <Copy size={12} aria-hidden="true" />
    </button>
  );
}

function Indicator({ ok }: { ok: boolean }) {
  return <span className={`vault-indicator vault-indicator--${ok ? 'ok' : 'fail'}`} aria-hidden="true" />;
}

function PayloadMeta({ t, payload }: { t: TFunction; payload: Record<string, unknown> }) {
  const rows: [string, React.ReactNode][] = [];
  for (const k of [
    'inferenceModel',
    'scrubberModel',
    'routeDestination',
    'injectionGuardModel',
    'externalModelId',
    'externalProviderId',
    'personaId',
    'sessionId',
    'interactionId',
  ]) {
    const v = payload[k];
    if (typeof v === 'string' && v !== '') rows.push([k, v]);
  }
  if (typeof payload.userPiiBypass === 'boolean') {
    const on = payload.userPiiBypass;
    rows.push([
      'userPiiBypass',
      <>
        <Indicator ok={!on} /> {t(on ? 'tools.auditVault.approved_yes' : 'tools.auditVault.approved_no')}
      </>,
    ]);
  }
  for (const k of ['piiCount', 'piiCountInbound']) if (typeof payload[k] === 'number') rows.push([k, String(payload[k])]);
  const counts = payload.categoryCounts;
  if (counts && typeof counts === 'object' && !Array.isArray(counts) && Object.keys(counts).length > 0) {
    rows.push([
      'categories',
      <span className="vault-meta__chips">
        {Object.entries(counts as Record<string, unknown>).map(([key, n]) => {
          const labelKey = `privacyFilter.categories.${key}`;
          const label = t(labelKey);
          return (
            <span key={key} className="vault-meta__chip">
              {label === labelKey ? key : label}
              {typeof n === 'number' && n > 1 ? ` ×${n}` : ''}
            </span>
          );
        })}
      </span>,
    ]);
  }
  const manifest = payload.activeLayerManifest as { activeLayers?: unknown } | undefined;
  if (manifest && Array.isArray(manifest.activeLayers) && manifest.activeLayers.length > 0) {
    rows.push(['activeLayers', manifest.activeLayers.map(String).join(', ')]);
  }
  if (Array.isArray(payload.stagesExecuted) && payload.stagesExecuted.length > 0) {
    rows.push(['stagesExecuted', payload.stagesExecuted.map(String).join(' → ')]);
  }
  return (
    <div className="vault-meta">
      <h4 className="vault-meta__heading">{t('tools.auditVault.meta.heading')}</h4>
      <dl className="vault-fields">
        {rows.map(([k, v]) => (
          <div key={k} className="vault-fields__row">
            <dt>{t(`tools.auditVault.meta.${k}`)}</dt>
            <dd dir="auto">{v}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

// Meta lines of a day, read once per day while the viewer is open.
type MetaCache = Map<string, Promise<Map<string, Record<string, unknown>>>>;

function metaFor(cache: MetaCache, date: string) {
  let p = cache.get(date);
  if (!p) {
    p = readAuditMeta(date)
      .then((lines) => {
        const map = new Map<string, Record<string, unknown>>();
        for (const l of Array.isArray(lines) ? lines : []) {
          if (typeof l.sealHash === 'string' && l.payload && typeof l.payload === 'object') {
            map.set(l.sealHash, l.payload as Record<string, unknown>);
          }
        }
        return map;
      })
      .catch(() => new Map());
    cache.set(date, p);
  }
  return p;
}

function EntryPill({
  t,
  locale,
  entry,
  expanded,
  onToggle,
  metaCache,
}: {
  t: TFunction;
  locale: string;
  entry: AuditEntry;
  expanded: boolean;
  onToggle: () => void;
  metaCache: MetaCache;
}) {
  const [payload, setPayload] = useState<Record<string, unknown> | null | undefined>(undefined);
  useEffect(() => {
    if (!expanded || payload !== undefined) return;
    const date = utcDate(entry.timestampMs);
    if (!date) {
      setPayload(null);
      return;
    }
    let live = true;
    void metaFor(metaCache, date).then((m) => {
      if (live) setPayload(m.get(entry.sealHash) ?? null);
    });
    return () => {
      live = false;
    };
  }, [expanded, payload, entry, metaCache]);
  const tier = ['high', 'medium', 'low'].includes(entry.riskTier) ? entry.riskTier : 'low';
  const local = formatTimestamp(locale, entry.timestampMs);
  const iso = isoTime(entry.timestampMs);
  return (
    <li className={`audit-entry-pill${expanded ? ' audit-entry-pill--expanded' : ''}`} data-event-type={entry.eventType}>
      <button type="button" className="audit-entry-pill__head" aria-expanded={expanded} onClick={onToggle}>
        {expanded ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span className="audit-entry-pill__time" title={iso}>
          {local}
        </span>
        <span className="audit-entry-pill__type" dir="ltr">{entry.eventType}</span>
        <span className={`audit-entry-pill__risk audit-entry-pill__risk--${tier}`}>{t(`tools.auditVault.risk.${tier}`)}</span>
        <code className="audit-entry-pill__seal">{shortHash(entry.sealHash)}</code>
      </button>
      {expanded && (
        <div className="audit-entry-pill__body">
          <dl className="vault-fields">
            <div className="vault-fields__row">
              <dt>{t('tools.auditVault.field.event_type')}</dt>
              <dd dir="auto">{entry.eventType}</dd>
            </div>
            <div className="vault-fields__row">
              <dt>{t('tools.auditVault.field.timestamp')}</dt>
              <dd>
                {local} · <span dir="ltr">{iso}</span>
              </dd>
            </div>
            <div className="vault-fields__row">
              <dt>{t('tools.auditVault.field.approved')}</dt>
              <dd dir="auto">
                <Indicator ok={entry.approved} /> {t(entry.approved ? 'tools.auditVault.approved_yes' : 'tools.auditVault.approved_no')}
              </dd>
            </div>
            {HASH_FIELDS.map(([field, key]) => {
              const value = String(entry[field] ?? '');
              return (
                <div key={field} className="vault-fields__row">
                  <dt>{t(`tools.auditVault.field.${key}`)}</dt>
                  <dd dir="auto">
                    <code title={value}>{shortHash(value)}</code>
                    <CopyHash value={value} label={t('tools.auditVault.copy_hash')} copiedLabel={t('tools.auditVault.copied')} />
                  </dd>
                </div>
              );
            })}
          </dl>
          {payload && <PayloadMeta t={t} payload={payload} />}
          <p className="vault-schema">
            {t('tools.auditVault.field.schema_version')} v{entry.schemaVersion}
          </p>
        </div>
      )}
    </li>
  );
}

type ExportKind = 'pdf' | 'month' | 'zip';
type Notice = { ok: boolean; text: string } | null;

const AUDIT_PAGING = { key: (e: AuditEntry) => e.sealHash, time: (e: AuditEntry) => e.timestampMs, holdCap: AUDIT_HOLD_CAP, readCap: AUDIT_READ_CAP };

const firstPage = (date: string | null) => async () => {
  const entries = await readAuditPage(date)(null, PAGE_SIZE);
  return { entries, end: entries.length < PAGE_SIZE };
};

// Today's list and the chosen day's archive list: opening today's newest page
// (and sealing that the viewer was opened), the chosen day's first page, and
// older pages of whichever tab shows.
function useAuditLists(tabs: ReturnType<typeof useViewerTabs>) {
  const { tab } = tabs;
  const { date } = tabs.days;
  const hot = usePagedList(AUDIT_PAGING);
  const archive = usePagedList(AUDIT_PAGING, 'loaded');
  const { open: openHot } = hot;
  const { open: openArchive } = archive;

  // Opening: today's newest page, then the opening is sealed.
  useEffect(() => {
    void openHot(firstPage(null)).then(async (shown) => {
      if (!shown) return;
      void sealAuditEvent({
        eventType: 'audit.tools.opened',
        payloadHash: await digestJson({ tool: 'vault' }),
        riskTier: 'low',
        approved: true,
      });
    });
  }, [openHot]);

  useEffect(() => {
    if (date) void openArchive(firstPage(date));
  }, [date, openArchive]);

  const current = tab === 'hot' ? hot : archive;
  // A page asked for one day never lands in the list of a day chosen after it.
  const loadMore = () => {
    if (tab === 'archive' && !date) return;
    const day = tab === 'hot' ? null : date;
    void current.more((before, limit) => readAuditPage(day)(before, limit));
  };
  return { current, list: current.list, loadMore };
}

// The three exports (the PDF, the chosen month, the month's zip of both
// vaults) and the notice each leaves behind, which says where the file went;
// an export that ends after the viewer closed tells it in a toast.
function useAuditExports(t: TFunction, date: string) {
  const exports = useExportRuns<ExportKind>();
  const alive = useAlive();
  const [notices, setNotices] = useState<Record<ExportKind, Notice>>({ pdf: null, month: null, zip: null });
  const runExport = (kind: ExportKind) => {
    const monthKey = date.slice(0, 7);
    setNotices((n) => ({ ...n, [kind]: null }));
    const told = (notice: Notice) => {
      if (alive.current) setNotices((n) => ({ ...n, [kind]: notice }));
      else if (notice !== null) pushToast({ variant: notice.ok ? 'success' : 'error', message: notice.text });
    };
    const where = (r: { dest_path: string }) => t('tools.auditVault.export_written_to', { path: r.dest_path });
    const work = async (): Promise<string> => {
      if (kind === 'pdf') {
        const r = await exportAuditPdf(t('tools.auditVault.save_dialog.pdf'));
        return `${t('tools.auditVault.export_success', { count: r.entry_count })} · ${where(r)}`;
      }
      if (kind === 'month') {
        const r = await exportAuditMonth(monthKey, t('tools.auditVault.save_dialog.month', { month: monthKey }));
        return `${t('tools.auditVault.export_month_success', { days: t('tools.auditVault.export_month_days', { count: r.day_count }), count: r.entry_count })} · ${where(r)}`;
      }
      const r = await exportVaultZip(monthKey, t('tools.auditVault.save_dialog.zip', { month: monthKey }));
      return `${t('tools.auditVault.export_zip_success', {
        audit: t('tools.auditVault.audit_entries', { count: r.vault_a_entries }),
        interaction: t('tools.auditVault.interaction_entries', { count: r.vault_b_entries }),
      })} · ${where(r)}`;
    };
    const label = { pdf: 'export_error', month: 'export_month_error', zip: 'export_zip_error' }[kind];
    void exports.run(
      kind,
      work,
      (text) => told({ ok: true, text }),
      (msg) => told(msg === 'cancelled' ? null : { ok: false, text: `${t(`tools.auditVault.${label}`)}: ${isolate(msg)}` }),
    );
  };
  return { running: exports.running, notices, runExport };
}

type AuditExports = ReturnType<typeof useAuditExports>;

// One export's button, with a spinner and its own text while it runs.
interface ExportButtonProps {
  t: TFunction;
  ex: AuditExports;
  kind: ExportKind;
  generating: string;
  idle: string;
  disabled?: boolean;
}

function ExportButton({ t, ex, kind, generating, idle, disabled = false }: ExportButtonProps) {
  return (
    <button type="button" className="btn btn--small" data-export={kind} disabled={ex.running(kind) || disabled} onClick={() => ex.runExport(kind)}>
      {ex.running(kind) && spinner}
      {ex.running(kind) ? t(`tools.auditVault.${generating}`) : t(`tools.auditVault.${idle}`)}
    </button>
  );
}

// What the last run of each export told: done or failed.
function ExportNotices({ notices }: { notices: Record<ExportKind, Notice> }) {
  return (
    <>
      {(['pdf', 'month', 'zip'] as const).map((k) =>
        notices[k] ? (
          <span key={k} className={notices[k]!.ok ? 'audit-vault-modal__export-ok' : 'audit-vault-modal__export-err'}>
            {notices[k]!.text}
          </span>
        ) : null,
      )}
    </>
  );
}

// The footer: how many entries show, older pages, the PDF export and the exports' notices.
function AuditFooter({ t, ex, lists, shown, day }: { t: TFunction; ex: AuditExports; lists: ReturnType<typeof useAuditLists>; shown: number; day: string }) {
  const { current, list, loadMore } = lists;
  return (
    <>
      <span className="vault-modal__showing">
        {t('tools.auditVault.showing', { count: shown, total: list.entries.length })}
        {day}
      </span>
      {current.canLoadMore && <LoadOlder t={t} kind="audit" list={list} onClick={loadMore} />}
      <ExportButton t={t} ex={ex} kind="pdf" generating="export_generating" idle="export_btn" disabled={list.load !== 'loaded'} />
      <ExportNotices notices={ex.notices} />
    </>
  );
}

// The event family chosen and the text searched for, and the entries that match both.
function useAuditFilter(entries: AuditEntry[]) {
  const [family, setFamily] = useState(ALL);
  const [search, setSearch] = useState('');
  const familyOptions = useMemo(() => families(entries.map((e) => e.eventType)), [entries]);
  const needle = search.trim().toLowerCase();
  const filtered = entries.filter(
    (e) =>
      (family === ALL || e.eventType.startsWith(`${family}.`)) && (needle === '' || e.eventType.toLowerCase().includes(needle)),
  );
  return { family, setFamily, search, setSearch, familyOptions, filtered };
}

export function AuditVaultModal({ t, locale, onClose }: { t: TFunction; locale: string; onClose: () => void }) {
  const tabs = useViewerTabs('audit');
  const { tab } = tabs;
  const { dates, date } = tabs.days;
  const lists = useAuditLists(tabs);
  const { list } = lists;
  const { family, setFamily, search, setSearch, familyOptions, filtered } = useAuditFilter(list.entries);
  const [expanded, setExpanded] = useState<string | null>(null);
  const ex = useAuditExports(t, date);
  const metaCache = useRef<MetaCache>(new Map());

  const monthButtons = tab === 'archive' && date !== '' && dates.some((d) => d.startsWith(`${date.slice(0, 7)}-`));

  return (
    <ViewerFrame
      t={t}
      tabs={tabs}
      onClose={onClose}
      controls={
        <>
          {tab === 'archive' && <MonthDateSelect t={t} locale={locale} days={tabs.days} />}
          {monthButtons && (
            <>
              <ExportButton t={t} ex={ex} kind="month" generating="export_month_generating" idle="export_month_btn" />
              <ExportButton t={t} ex={ex} kind="zip" generating="export_zip_generating" idle="export_zip_btn" />
            </>
          )}
          <FilterAndSearch
            label={t('tools.auditVault.filter.label')}
            value={family}
            options={[[ALL, t('tools.auditVault.filter.all')], ...familyOptions.map((f): [string, string] => [f, `${f}.*`])]}
            onChange={setFamily}
            search={search}
            onSearch={setSearch}
            placeholder={t('tools.auditVault.search.placeholder')}
          />
        </>
      }
      footer={
        <AuditFooter t={t} ex={ex} lists={lists} shown={filtered.length} day={tab === 'archive' && date ? ` — ${date}` : ''} />
      }
    >
      <div className="vault-modal__body">
        <ListBody
          t={t}
          kind="audit"
          list={list}
          shown={filtered.length}
          empty={tab === 'archive' && dates.length === 0 ? t('tools.auditVault.archive_empty') : t('tools.auditVault.empty')}
          emptyFiltered={t('tools.auditVault.empty_filtered')}
        >
          {filtered.map((e, i) => (
            <EntryPill
              key={`${e.sealHash}:${i}`}
              t={t}
              locale={locale}
              entry={e}
              expanded={expanded === e.sealHash}
              onToggle={() => setExpanded((x) => (x === e.sealHash ? null : e.sealHash))}
              metaCache={metaCache.current}
            />
          ))}
        </ListBody>
      </div>
    </ViewerFrame>
  );
}
