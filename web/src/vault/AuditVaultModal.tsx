import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, Copy, FolderOpen, Loader2, X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { errorText } from '../lib/errors';
import { Dialog } from '../shell/Dialog';
import { revealVaultDir } from './api';
import { useDayList } from './useDayList';
import { onTabListKeyDown } from '../shell/tabList';
import { invoke } from '../ipc';
import { digestJson, sealAuditEvent } from '../state/commands';
import { COPIED_MS, families, groupByMonth, isoTime, localTime, shortHash, utcDate } from './format';
import { createRequestGuard, loadOlder, PAGE_SIZE } from './paging';
import './vault.css';

export const AUDIT_HOLD_CAP = 1000;
// The most entries the core answers in one read.
const AUDIT_READ_CAP = 1000;
const ALL = '__ALL__';

export interface AuditEntry {
  schemaVersion: number;
  eventType: string;
  timestampMs: number;
  deviceHash: string;
  authenticatorHash: string;
  activeModelHash: string;
  routeModelHash: string;
  timestampHash: string;
  payloadHash: string;
  previousHash: string;
  riskTier: string;
  approved: boolean;
  sealHash: string;
}

type LoadState = 'loading' | 'loaded' | 'error';

interface ListState {
  entries: AuditEntry[];
  load: LoadState;
  loadingMore: boolean;
  end: boolean;
}

const emptyList = (load: LoadState): ListState => ({ entries: [], load, loadingMore: false, end: false });

function readPage(date: string | null) {
  return (beforeTimestampMs: number | null, limit: number) =>
    date === null
      ? invoke<AuditEntry[]>('audit_vault_read_tail', { limit, beforeTimestampMs })
      : invoke<AuditEntry[]>('vault_read_audit_tail_for_date', { date, limit, beforeTimestampMs });
}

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
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const text = copied ? copiedLabel : label;
  return (
    <button
      type="button"
      className="vault-copy"
      title={text}
      aria-label={text}
      onClick={async () => {
        try {
          await navigator.clipboard.writeText(value);
        } catch {
          // Nothing to report: the full value is in the tooltip as well.
        }
        setCopied(true);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
      }}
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
    p = invoke<{ sealHash?: unknown; payload?: unknown }[]>('vault_read_meta_for_date', { date })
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
  entry,
  expanded,
  onToggle,
  metaCache,
}: {
  t: TFunction;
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
  const local = localTime(entry.timestampMs);
  const iso = isoTime(entry.timestampMs);
  return (
    <li className={`audit-entry-pill${expanded ? ' audit-entry-pill--expanded' : ''}`} data-event-type={entry.eventType}>
      <button type="button" className="audit-entry-pill__head" aria-expanded={expanded} onClick={onToggle}>
        {expanded ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span className="audit-entry-pill__time" title={iso} dir="ltr">
          {local}
        </span>
        <span className="audit-entry-pill__type" dir="ltr">{entry.eventType}</span>
        <span className={`audit-entry-pill__risk audit-entry-pill__risk--${tier}`}>{entry.riskTier || 'low'}</span>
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
              <dd dir="auto">
                {local} · {iso}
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

export function MonthDateSelect({
  t,
  dates,
  loading,
  value,
  onChange,
}: {
  t: TFunction;
  dates: string[];
  loading: boolean;
  value: string;
  onChange: (d: string) => void;
}) {
  const groups = useMemo(() => groupByMonth(dates), [dates]);
  return (
    <select className="vault-modal__date" value={value} disabled={loading} onChange={(e) => onChange(e.target.value)}>
      {loading ? (
        <option value="">{t('tools.auditVault.archive_loading')}</option>
      ) : dates.length === 0 ? (
        <option value="">{t('tools.auditVault.archive_empty')}</option>
      ) : (
        groups.map((g) => (
          <optgroup key={g.key} label={g.label}>
            {g.dates.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </optgroup>
        ))
      )}
    </select>
  );
}

type ExportKind = 'pdf' | 'month' | 'zip';
type Notice = { ok: boolean; text: string } | null;

export function AuditVaultModal({ t, onClose }: { t: TFunction; onClose: () => void }) {
  const [tab, setTab] = useState<'hot' | 'archive'>('hot');
  const [hot, setHot] = useState<ListState>(emptyList('loading'));
  const [archive, setArchive] = useState<ListState>(emptyList('loaded'));
  const [errorTextShown, setErrorText] = useState('');
  const { dates, loading: datesLoading, date, setDate } = useDayList('audit', tab === 'archive');
  const [family, setFamily] = useState(ALL);
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const [running, setRunning] = useState<Record<ExportKind, boolean>>({ pdf: false, month: false, zip: false });
  const [notices, setNotices] = useState<Record<ExportKind, Notice>>({ pdf: null, month: null, zip: null });
  const metaCache = useRef<MetaCache>(new Map());
  const dayGuard = useRef(createRequestGuard());
  const moreGuards = useRef({ hot: createRequestGuard(), archive: createRequestGuard() });
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  // Opening: today's newest page, then the opening is sealed.
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const entries = await readPage(null)(null, PAGE_SIZE);
        if (!live) return;
        setHot({ entries, load: 'loaded', loadingMore: false, end: entries.length < PAGE_SIZE });
        void sealAuditEvent({
          eventType: 'audit.tools.opened',
          payloadHash: await digestJson({ tool: 'vault' }),
          riskTier: 'low',
          approved: true,
        });
      } catch (e) {
        if (!live) return;
        setHot(emptyList('error'));
        setErrorText(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!date) return;
    const token = dayGuard.current.next();
    moreGuards.current.archive.cancel();
    setArchive(emptyList('loading'));
    readPage(date)(null, PAGE_SIZE)
      .then((entries) => {
        if (!dayGuard.current.isCurrent(token) || !alive.current) return;
        setArchive({ entries, load: 'loaded', loadingMore: false, end: entries.length < PAGE_SIZE });
      })
      .catch((e) => {
        if (!dayGuard.current.isCurrent(token) || !alive.current) return;
        setArchive(emptyList('error'));
        setErrorText(errorText(e));
      });
  }, [date]);

  const list = tab === 'hot' ? hot : archive;
  const setList = tab === 'hot' ? setHot : setArchive;

  const loadMore = useCallback(async () => {
    if (list.loadingMore || list.end || list.entries.length >= AUDIT_HOLD_CAP || list.load !== 'loaded') return;
    if (tab === 'archive' && !date) return;
    // A page asked for one day never lands in the list of a day chosen after it.
    const guard = moreGuards.current[tab];
    const token = guard.next();
    setList((s) => ({ ...s, loadingMore: true }));
    const dayAtStart = date;
    try {
      const r = await loadOlder(
        list.entries,
        (before, limit) => readPage(tab === 'hot' ? null : dayAtStart)(before, limit),
        (e) => e.sealHash,
        (e) => e.timestampMs,
        AUDIT_HOLD_CAP,
        PAGE_SIZE,
        AUDIT_READ_CAP,
      );
      if (!guard.isCurrent(token) || !alive.current) return;
      setList((s) => ({ ...s, entries: r.list, end: r.end, loadingMore: false }));
    } catch {
      if (!guard.isCurrent(token) || !alive.current) return;
      setList((s) => ({ ...s, loadingMore: false }));
    }
  }, [list, tab, date, setList]);

  const familyOptions = useMemo(() => families(list.entries.map((e) => e.eventType)), [list.entries]);
  const needle = search.trim().toLowerCase();
  const filtered = list.entries.filter(
    (e) =>
      (family === ALL || e.eventType.startsWith(`${family}.`)) && (needle === '' || e.eventType.toLowerCase().includes(needle)),
  );

  const runExport = async (kind: ExportKind) => {
    if (running[kind]) return;
    setRunning((r) => ({ ...r, [kind]: true }));
    setNotices((n) => ({ ...n, [kind]: null }));
    const monthKey = date.slice(0, 7);
    let notice: Notice = null;
    try {
      if (kind === 'pdf') {
        const r = await invoke<{ entry_count: number }>('export_audit_vault_pdf');
        notice = { ok: true, text: t('tools.auditVault.export_success', { count: r.entry_count }) };
      } else if (kind === 'month') {
        const r = await invoke<{ entry_count: number; day_count: number }>('export_audit_vault_batch_pdf', { monthKey });
        notice = { ok: true, text: t('tools.auditVault.export_month_success', { days: r.day_count, count: r.entry_count }) };
      } else {
        const r = await invoke<{ vault_a_entries: number; vault_b_entries: number }>('export_vault_zip', { monthKey });
        notice = { ok: true, text: t('tools.auditVault.export_zip_success', { vaultA: r.vault_a_entries, vaultB: r.vault_b_entries }) };
      }
    } catch (e) {
      const msg = errorText(e);
      const label = { pdf: 'export_error', month: 'export_month_error', zip: 'export_zip_error' }[kind];
      notice = msg === 'cancelled' ? null : { ok: false, text: `${t(`tools.auditVault.${label}`)}: ${msg}` };
    }
    if (!alive.current) return;
    setRunning((r) => ({ ...r, [kind]: false }));
    setNotices((n) => ({ ...n, [kind]: notice }));
  };

  const monthButtons = tab === 'archive' && date !== '' && dates.some((d) => d.startsWith(`${date.slice(0, 7)}-`));

  let body: React.ReactNode;
  if (list.load === 'loading') {
    body = (
      <div className="vault-modal__status">
        <Loader2 size={16} className="vault-spin" aria-hidden="true" /> {t('tools.auditVault.loading')}
      </div>
    );
  } else if (list.load === 'error') {
    body = (
      <div className="vault-modal__alert" role="alert">
        {errorTextShown}
      </div>
    );
  } else if (list.entries.length === 0) {
    body = (
      <div className="vault-modal__status">
        {tab === 'archive' && dates.length === 0 ? t('tools.auditVault.archive_empty') : t('tools.auditVault.empty')}
      </div>
    );
  } else if (filtered.length === 0) {
    body = <div className="vault-modal__status">{t('tools.auditVault.empty_filtered')}</div>;
  } else {
    body = (
      <ul className="vault-modal__list">
        {filtered.map((e, i) => (
          <EntryPill
            key={`${e.sealHash}:${i}`}
            t={t}
            entry={e}
            expanded={expanded === e.sealHash}
            onToggle={() => setExpanded((x) => (x === e.sealHash ? null : e.sealHash))}
            metaCache={metaCache.current}
          />
        ))}
      </ul>
    );
  }

  const spinner = <Loader2 size={14} className="vault-spin" aria-hidden="true" />;
  return (
    <Dialog backdropClassName="vault-modal__backdrop" className="audit-vault-modal vault-modal" aria-labelledby="audit-vault-title" onClose={onClose}>
        <header className="vault-modal__header">
          <h2 id="audit-vault-title">{t('tools.auditVault.title')}</h2>
          <div className="vault-modal__controls">
            <div className="vault-modal__tabs" role="tablist" onKeyDown={onTabListKeyDown}>
              <button type="button" role="tab" aria-selected={tab === 'hot'} className="vault-modal__tab" onClick={() => setTab('hot')}>
                <span className="vault-modal__live-dot" aria-hidden="true" /> {t('tools.auditVault.tab_hot')}
              </button>
              <button type="button" role="tab" aria-selected={tab === 'archive'} className="vault-modal__tab" onClick={() => setTab('archive')}>
                {t('tools.auditVault.tab_archive')}
              </button>
            </div>
            {tab === 'archive' && <MonthDateSelect t={t} dates={dates} loading={datesLoading} value={date} onChange={setDate} />}
            {monthButtons && (
              <>
                <button type="button" className="btn btn--small" data-export="month" disabled={running.month} onClick={() => void runExport('month')}>
                  {running.month && spinner}
                  {running.month ? t('tools.auditVault.export_month_generating') : t('tools.auditVault.export_month_btn')}
                </button>
                <button type="button" className="btn btn--small" data-export="zip" disabled={running.zip} onClick={() => void runExport('zip')}>
                  {running.zip && spinner}
                  {running.zip ? t('tools.auditVault.export_zip_generating') : t('tools.auditVault.export_zip_btn')}
                </button>
              </>
            )}
            <label className="vault-modal__filter">
              <span>{t('tools.auditVault.filter.label')}</span>
              <select value={family} onChange={(e) => setFamily(e.target.value)}>
                <option value={ALL}>{t('tools.auditVault.filter.all')}</option>
                {familyOptions.map((f) => (
                  <option key={f} value={f}>
                    {f}.*
                  </option>
                ))}
              </select>
            </label>
            <input
              className="vault-modal__search"
              type="search"
              placeholder={t('tools.auditVault.search.placeholder')}
              aria-label={t('tools.auditVault.search.placeholder')}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <button type="button" className="btn btn--small" onClick={() => void revealVaultDir(t)}>
              <FolderOpen size={14} aria-hidden="true" /> {t('tools.auditVault.reveal_in_explorer')}
            </button>
            <button type="button" className="icon-button" aria-label={t('tools.auditVault.close')} data-dialog-close onClick={onClose}>
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        </header>
        <div className="vault-modal__body">{body}</div>
        <footer className="vault-modal__footer">
          <span className="vault-modal__showing">
            {t('tools.auditVault.showing', { shown: filtered.length, total: list.entries.length })}
            {tab === 'archive' && date ? ` — ${date}` : ''}
          </span>
          {!list.end && list.entries.length < AUDIT_HOLD_CAP && (
            <button type="button" className="btn btn--small" data-action="load-older" disabled={list.loadingMore || list.load !== 'loaded'} onClick={() => void loadMore()}>
              {list.loadingMore && spinner}
              {t('tools.auditVault.load_older')}
            </button>
          )}
          <button type="button" className="btn btn--small" data-export="pdf" disabled={running.pdf || list.load !== 'loaded'} onClick={() => void runExport('pdf')}>
            {running.pdf && spinner}
            {running.pdf ? t('tools.auditVault.export_generating') : t('tools.auditVault.export_btn')}
          </button>
          {(['pdf', 'month', 'zip'] as const).map((k) =>
            notices[k] ? (
              <span key={k} className={notices[k]!.ok ? 'audit-vault-modal__export-ok' : 'audit-vault-modal__export-err'}>
                {notices[k]!.text}
              </span>
            ) : null,
          )}
        </footer>
    </Dialog>
  );
}
