import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, FolderOpen, Loader2, X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { errorText } from '../lib/errors';
import { invoke } from '../ipc';
import { useStore } from '../lib/store';
import { sealWithPayload } from '../state/commands';
import { sessionStore, type SessionStoreState } from '../stores/sessionStore';
import { Dialog } from '../shell/Dialog';
import { readInteractionDay, readInteractionTail, revealVaultDir } from './api';
import { useDayList } from './useDayList';
import { onTabListKeyDown } from '../shell/tabList';
import { pushToast } from '../toasts/toastStore';
import { CopyHash, MonthDateSelect } from './AuditVaultModal';
import { fileNameOf, isoTime, localTime, preview, shortHash } from './format';
import { createRequestGuard, loadOlder, PAGE_SIZE } from './paging';
import './vault.css';

export const ROW_HOLD_CAP = 5000;
// The most rows the core answers in one read.
const ROW_READ_CAP = 5000;
const ALL = '__ALL__';

export interface InteractionRow {
  schemaVersion: number;
  interactionId: string;
  sessionId: string;
  timestampMs: number;
  direction: string;
  actor: string;
  model: { name?: string; route?: string; version?: string } | null;
  content: string;
  contentClass?: string;
  tokensIn?: number | null;
  tokensOut?: number | null;
  latencyMs?: number | null;
  linkedAuditSeal?: string;
}

// Today's rows must carry the fields the viewer relies on; anything else is
// dropped without notice.
export function acceptTodayRow(line: string): InteractionRow | null {
  let v: unknown;
  try {
    v = JSON.parse(line);
  } catch {
    return null;
  }
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  const ok =
    r.schemaVersion === 1 &&
    typeof r.interactionId === 'string' &&
    typeof r.sessionId === 'string' &&
    typeof r.timestampMs === 'number' &&
    typeof r.direction === 'string' &&
    typeof r.actor === 'string' &&
    typeof r.content === 'string';
  return ok ? (r as unknown as InteractionRow) : null;
}

function acceptArchiveRow(line: string): InteractionRow | null {
  try {
    const v = JSON.parse(line) as unknown;
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as InteractionRow) : null;
  } catch {
    return null;
  }
}

const parseRows = (lines: unknown, accept: (l: string) => InteractionRow | null) =>
  (Array.isArray(lines) ? lines : []).flatMap((l) => {
    const r = typeof l === 'string' ? accept(l) : null;
    return r ? [r] : [];
  });

interface SessionInfo {
  title: string;
  createdAt: string | null;
}

// Every session the store knows, active and archived.
export function sessionIndex(s: SessionStoreState): Map<string, SessionInfo> {
  const out = new Map<string, SessionInfo>();
  const lists = [(s as { active?: unknown }).active, (s as { archive?: unknown }).archive];
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    for (const e of list as Record<string, unknown>[]) {
      let meta: Record<string, unknown> | null = null;
      if (typeof e.metaRaw === 'string') {
        try {
          meta = JSON.parse(e.metaRaw) as Record<string, unknown>;
        } catch {
          meta = null;
        }
      } else if (typeof e.title === 'string') {
        meta = e;
      }
      const id = typeof e.id === 'string' ? e.id : typeof meta?.id === 'string' ? (meta.id as string) : null;
      if (!id || !meta || typeof meta.title !== 'string') continue;
      out.set(id, { title: meta.title, createdAt: typeof meta.createdAt === 'string' ? meta.createdAt : null });
    }
  }
  return out;
}

function two(n: number) {
  return String(n).padStart(2, '0');
}

export function exportFileName(sessionId: string, format: 'txt' | 'pdf', now = new Date()): string {
  const d = `${now.getUTCFullYear()}${two(now.getUTCMonth() + 1)}${two(now.getUTCDate())}`;
  const t = `${two(now.getUTCHours())}${two(now.getUTCMinutes())}${two(now.getUTCSeconds())}`;
  return `zarn_vantor_interaction_log_${sessionId}_${d}_${t}.${format}`;
}

function RowPill({
  t,
  row,
  expanded,
  onToggle,
}: {
  t: TFunction;
  row: InteractionRow;
  expanded: boolean;
  onToggle: () => void;
}) {
  const local = localTime(row.timestampMs);
  const iso = isoTime(row.timestampMs);
  const field = (key: string, value: React.ReactNode) => (
    <div className="vault-fields__row">
      <dt>{t(`interactionLog.field.${key}`)}</dt>
      <dd dir="auto">{value}</dd>
    </div>
  );
  const seal = typeof row.linkedAuditSeal === 'string' ? row.linkedAuditSeal : '';
  return (
    <li
      className={`interaction-log-entry-pill interaction-log-entry-pill--${row.direction}${expanded ? ' interaction-log-entry-pill--expanded' : ''}`}
      data-session-id={row.sessionId}
    >
      <button type="button" className="audit-entry-pill__head" aria-expanded={expanded} onClick={onToggle}>
        {expanded ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span className="audit-entry-pill__time" title={iso} dir="ltr">
          {local}
        </span>
        <span className={`interaction-log-entry-pill__direction interaction-log-entry-pill__direction--${row.direction}`}>{row.direction}</span>
        <span className="interaction-log-entry-pill__preview" dir="auto">{preview(String(row.content ?? ''))}</span>
      </button>
      {expanded && (
        <div className="audit-entry-pill__body">
          <dl className="vault-fields">
            {field('direction', row.direction)}
            {field('actor', row.actor)}
            {field('timestamp', `${local} · ${iso}`)}
            {row.model && field('model', `${row.model.name ?? ''}${row.model.route === 'api' ? ' (api)' : ''}`)}
            {field('content_class', row.contentClass ?? '')}
            {row.tokensIn !== null && row.tokensIn !== undefined && field('tokens_in', String(row.tokensIn))}
            {row.tokensOut !== null && row.tokensOut !== undefined && field('tokens_out', String(row.tokensOut))}
            {row.latencyMs !== null && row.latencyMs !== undefined && field('latency_ms', String(row.latencyMs))}
            {field(
              'linked_audit_seal',
              seal === '' ? (
                <span className="vault-muted">{t('interactionLog.no_audit_xref')}</span>
              ) : (
                <>
                  <code title={seal}>{shortHash(seal)}</code>
                  <CopyHash value={seal} label={t('interactionLog.copy')} copiedLabel={t('interactionLog.copied')} />
                </>
              ),
            )}
            {field('interaction_id', <code>{row.interactionId}</code>)}
            {field('session_id', <code>{row.sessionId}</code>)}
          </dl>
          <h4 className="vault-meta__heading">{t('interactionLog.field.content')}</h4>
          <pre className="interaction-log-entry-pill__content">{String(row.content ?? '')}</pre>
          <p className="vault-schema">
            {t('interactionLog.field.schema_version')} v{String(row.schemaVersion)}
          </p>
        </div>
      )}
    </li>
  );
}

type DeleteFlow =
  | { kind: 'idle' }
  | { kind: 'confirm'; sessionId: string; title: string; rowCount: number }
  | { kind: 'in_progress'; sessionId: string; title: string; rowCount: number };

function DeleteModal({
  t,
  flow,
  typed,
  onType,
  onCancel,
  onConfirm,
}: {
  t: TFunction;
  flow: Exclude<DeleteFlow, { kind: 'idle' }>;
  typed: string;
  onType: (v: string) => void;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const word = t('interactionLog.delete.type_to_confirm_value');
  const busy = flow.kind === 'in_progress';
  return (
    <Dialog
      backdropClassName="vault-modal__backdrop vault-modal__backdrop--top"
      className="interaction-log-delete-modal"
      role="alertdialog"
      aria-labelledby="interaction-log-delete-title"
      onClose={onCancel}
      escape={!busy}
    >
        <h2 id="interaction-log-delete-title">{t('interactionLog.delete.modal_title')}</h2>
        <p>{t('interactionLog.delete.modal_body', { rowCount: flow.rowCount, sessionTitle: flow.title })}</p>
        <label className="field">
          <span>{t('interactionLog.delete.type_to_confirm_label')}</span>
          <input
            autoFocus
            spellCheck={false}
            autoComplete="off"
            placeholder={word}
            value={typed}
            disabled={busy}
            onChange={(e) => onType(e.target.value.toUpperCase())}
          />
        </label>
        <footer className="persona-modal__footer">
          <button type="button" className="btn" disabled={busy} onClick={onCancel}>
            {t('interactionLog.delete.cancel')}
          </button>
          <button type="button" className="btn btn--danger" disabled={flow.kind !== 'confirm' || typed !== word} onClick={onConfirm}>
            {busy && <Loader2 size={14} className="vault-spin" aria-hidden="true" />}
            {busy ? t('interactionLog.delete.in_progress') : t('interactionLog.delete.confirm')}
          </button>
        </footer>
    </Dialog>
  );
}

export function InteractionLogModal({
  t,
  locale,
  exporterName,
  onClose,
}: {
  t: TFunction;
  locale: string;
  exporterName: string;
  onClose: () => void;
}) {
  const sessions = useStore(sessionStore, (s) => s);
  const titles = useMemo(() => sessionIndex(sessions), [sessions]);
  const [tab, setTab] = useState<'hot' | 'archive'>('hot');
  const [rows, setRows] = useState<InteractionRow[]>([]);
  const [load, setLoad] = useState<'loading' | 'loaded' | 'error'>('loading');
  const [error, setError] = useState('');
  const [loadingMore, setLoadingMore] = useState(false);
  const [end, setEnd] = useState(false);
  const [filter, setFilter] = useState(ALL);
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const { dates, loading: datesLoading, date, setDate } = useDayList('interaction', tab === 'archive');
  const [archiveRows, setArchiveRows] = useState<InteractionRow[]>([]);
  const [archiveLoading, setArchiveLoading] = useState(false);
  const [archiveError, setArchiveError] = useState('');
  const [archiveExpanded, setArchiveExpanded] = useState<string | null>(null);
  const [flow, setFlow] = useState<DeleteFlow>({ kind: 'idle' });
  const [typed, setTyped] = useState('');
  const reloadGuard = useRef(createRequestGuard());
  const moreGuard = useRef(createRequestGuard());
  const dayGuard = useRef(createRequestGuard());
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const reload = useCallback(async (which: string, initial = false) => {
    const token = reloadGuard.current.next();
    moreGuard.current.cancel();
    setLoad('loading');
    setError('');
    setExpanded(null);
    setEnd(false);
    setLoadingMore(false);
    try {
      const lines =
        which === ALL
          ? await readInteractionTail(PAGE_SIZE, null)
          : await invoke<string[]>('interaction_log_read_session', { sessionId: which, limit: null });
      if (!reloadGuard.current.isCurrent(token) || !alive.current) return;
      const got = parseRows(lines, acceptTodayRow);
      setRows(got);
      setEnd(which !== ALL || (Array.isArray(lines) ? lines.length : 0) < PAGE_SIZE);
      setLoad('loaded');
      if (initial) {
        void sealWithPayload('audit.interaction_log.opened', {}, 'low');
      }
    } catch (e) {
      if (!reloadGuard.current.isCurrent(token) || !alive.current) return;
      setLoad('error');
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void reload(ALL, true);
  }, [reload]);

  const changeFilter = (next: string) => {
    setFilter(next);
    void reload(next);
  };


  useEffect(() => {
    if (!date) return;
    const token = dayGuard.current.next();
    setArchiveLoading(true);
    setArchiveError('');
    readInteractionDay(date, PAGE_SIZE)
      .then((lines) => {
        if (!dayGuard.current.isCurrent(token) || !alive.current) return;
        setArchiveRows(parseRows(lines, acceptArchiveRow));
        setArchiveLoading(false);
      })
      .catch((e) => {
        if (!dayGuard.current.isCurrent(token) || !alive.current) return;
        setArchiveRows([]);
        setArchiveError(errorText(e));
        setArchiveLoading(false);
      });
  }, [date]);

  const loadMore = async () => {
    if (filter !== ALL || loadingMore || end || rows.length >= ROW_HOLD_CAP || load !== 'loaded') return;
    const token = moreGuard.current.next();
    setLoadingMore(true);
    try {
      const r = await loadOlder(
        rows,
        async (before, limit) =>
          parseRows(await readInteractionTail(limit, before), acceptTodayRow),
        (row) => row.interactionId,
        (row) => row.timestampMs,
        ROW_HOLD_CAP,
        PAGE_SIZE,
        ROW_READ_CAP,
      );
      if (!moreGuard.current.isCurrent(token) || !alive.current) return;
      setRows(r.list);
      setEnd(r.end);
    } catch (e) {
      if (!moreGuard.current.isCurrent(token) || !alive.current) return;
      setError(errorText(e));
    }
    setLoadingMore(false);
  };

  const sessionsInRows = useMemo(() => {
    const seen: string[] = [];
    for (const r of rows) if (!seen.includes(r.sessionId)) seen.push(r.sessionId);
    if (filter !== ALL && !seen.includes(filter)) seen.push(filter);
    return seen;
  }, [rows, filter]);
  const titleOf = (id: string) => titles.get(id)?.title ?? id;
  const optionLabel = (id: string) => titles.get(id)?.title ?? `${id} (deleted)`;
  const needle = search.trim().toLowerCase();
  const shown = needle === '' ? rows : rows.filter((r) => String(r.content).toLowerCase().includes(needle));

  const exportSession = async (format: 'txt' | 'pdf') => {
    const sessionId = filter;
    const name = exportFileName(sessionId, format);
    let destPath: string | null;
    try {
      destPath = await invoke<string | null>('plugin:dialog|save', {
        defaultPath: name,
        filters: [{ name: format === 'pdf' ? 'PDF Document' : 'Text Transcript', extensions: [format] }],
      });
    } catch (e) {
      pushToast({ variant: 'error', message: t('interactionLog.export.failure', { message: errorText(e) }) });
      return;
    }
    if (!destPath) return;
    const info = titles.get(sessionId);
    const created = info?.createdAt ? Date.parse(info.createdAt) : NaN;
    try {
      const r = await invoke<{ format: string; bytesWritten: number; rowCount: number }>('interaction_log_export_session', {
        request: {
          sessionId,
          sessionTitle: titleOf(sessionId),
          sessionCreatedMs: Number.isFinite(created) ? created : Date.now(),
          format,
          locale,
          exporterName,
          destPath,
        },
      });
      void sealWithPayload(
        'audit.interaction_log.session_exported',
        { session_id: sessionId, format: r.format, row_count: r.rowCount, bytes_written: r.bytesWritten },
        'low',
      );
      pushToast({
        variant: 'success',
        message: t('interactionLog.export.success', { format: String(r.format).toUpperCase(), filename: fileNameOf(destPath) }),
      });
    } catch (e) {
      pushToast({ variant: 'error', message: t('interactionLog.export.failure', { message: errorText(e) }) });
    }
  };

  const confirmDelete = async () => {
    if (flow.kind !== 'confirm' || typed !== t('interactionLog.delete.type_to_confirm_value')) return;
    const { sessionId, rowCount } = flow;
    setFlow({ ...flow, kind: 'in_progress' });
    // The deletion is on the record before any row goes.
    await sealWithPayload('audit.interaction_log.session_deleted', { session_id: sessionId, row_count: rowCount }, 'medium');
    try {
      const removed = await invoke<number>('interaction_log_delete_session', { sessionId });
      if (!alive.current) return;
      setRows((rs) => rs.filter((r) => r.sessionId !== sessionId));
      if (filter === sessionId) {
        setFilter(ALL);
        void reload(ALL);
      }
      pushToast({ variant: 'success', message: t('interactionLog.delete.success', { rowCount: removed }) });
    } catch (e) {
      pushToast({ variant: 'error', message: t('interactionLog.delete.failure', { message: errorText(e) }) });
    }
    if (!alive.current) return;
    setFlow({ kind: 'idle' });
    setTyped('');
  };

  const spinner = <Loader2 size={14} className="vault-spin" aria-hidden="true" />;
  let body: React.ReactNode;
  if (tab === 'hot') {
    if (load === 'loading') body = <div className="vault-modal__status">{spinner} {t('interactionLog.loading')}</div>;
    else if (load === 'error') body = <div className="vault-modal__alert" role="alert">{error}</div>;
    else if (rows.length === 0) body = <div className="vault-modal__status">{t('interactionLog.empty')}</div>;
    else if (shown.length === 0) body = <div className="vault-modal__status">{t('interactionLog.empty_filtered')}</div>;
    else
      body = (
        <ul className="vault-modal__list">
          {shown.map((r) => (
            <RowPill
              key={r.interactionId}
              t={t}
              row={r}
              expanded={expanded === r.interactionId}
              onToggle={() => setExpanded((x) => (x === r.interactionId ? null : r.interactionId))}
            />
          ))}
        </ul>
      );
  } else if (archiveLoading) {
    body = <div className="vault-modal__status">{spinner} {t('interactionLog.loading')}</div>;
  } else if (archiveError) {
    body = <div className="vault-modal__alert" role="alert">{archiveError}</div>;
  } else if (archiveRows.length === 0) {
    body = <div className="vault-modal__status">{date ? t('interactionLog.empty_archive') : t('tools.auditVault.archive_empty')}</div>;
  } else {
    body = (
      <ul className="vault-modal__list">
        {archiveRows.map((r, i) => {
          const key = typeof r.interactionId === 'string' ? r.interactionId : `row-${i}`;
          return (
            <RowPill
              key={`${key}:${i}`}
              t={t}
              row={r}
              expanded={archiveExpanded === key}
              onToggle={() => setArchiveExpanded((x) => (x === key ? null : key))}
            />
          );
        })}
      </ul>
    );
  }

  return (
    // A running deletion keeps the viewer open until it reports.
    <Dialog
      backdropClassName="vault-modal__backdrop"
      className="interaction-log-modal vault-modal"
      aria-labelledby="interaction-log-title"
      onClose={onClose}
      escape={flow.kind !== 'in_progress'}
    >
        <header className="vault-modal__header">
          <h2 id="interaction-log-title">{t('interactionLog.title')}</h2>
          <div className="vault-modal__controls">
            <div className="vault-modal__tabs" role="tablist" onKeyDown={onTabListKeyDown}>
              <button type="button" role="tab" aria-selected={tab === 'hot'} className="vault-modal__tab" onClick={() => setTab('hot')}>
                <span className="vault-modal__live-dot" aria-hidden="true" /> {t('interactionLog.tab_hot')}
              </button>
              <button type="button" role="tab" aria-selected={tab === 'archive'} className="vault-modal__tab" onClick={() => setTab('archive')}>
                {t('interactionLog.tab_archive')}
              </button>
            </div>
            {tab === 'hot' ? (
              <>
                <label className="vault-modal__filter">
                  <span>{t('interactionLog.filter.session_label')}</span>
                  <select name="session" value={filter} onChange={(e) => changeFilter(e.target.value)}>
                    <option value={ALL}>{t('interactionLog.filter.all_sessions')}</option>
                    {sessionsInRows.map((id) => (
                      <option key={id} value={id}>
                        {optionLabel(id)}
                      </option>
                    ))}
                  </select>
                </label>
                <input
                  className="vault-modal__search"
                  type="search"
                  placeholder={t('interactionLog.search.placeholder')}
                  aria-label={t('interactionLog.search.placeholder')}
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                />
              </>
            ) : (
              <MonthDateSelect t={t} dates={dates} loading={datesLoading} value={date} onChange={setDate} />
            )}
            <button type="button" className="btn btn--small" onClick={() => void revealVaultDir(t)}>
              <FolderOpen size={14} aria-hidden="true" /> {t('interactionLog.reveal_in_explorer')}
            </button>
            <button type="button" className="icon-button" aria-label={t('interactionLog.close')} data-dialog-close onClick={onClose}>
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        </header>
        {tab === 'hot' && filter !== ALL && (
          <div className="interaction-log-modal__toolbar">
            <span className="interaction-log-modal__session-title">{titleOf(filter)}</span>
            <button type="button" className="btn btn--small" data-export="txt" disabled={load !== 'loaded'} onClick={() => void exportSession('txt')}>
              {t('interactionLog.actions.export_session')} · TXT
            </button>
            <button type="button" className="btn btn--small" data-export="pdf" disabled={load !== 'loaded'} onClick={() => void exportSession('pdf')}>
              {t('interactionLog.actions.export_session')} · PDF
            </button>
            <button
              type="button"
              className="btn btn--small btn--danger"
              data-action="delete-session"
              disabled={load !== 'loaded' || rows.length === 0}
              onClick={() => {
                setFlow({
                  kind: 'confirm',
                  sessionId: filter,
                  title: titleOf(filter),
                  rowCount: rows.filter((r) => r.sessionId === filter).length,
                });
                setTyped('');
              }}
            >
              {t('interactionLog.actions.delete_session')}
            </button>
          </div>
        )}
        <div className="vault-modal__body">{body}</div>
        <footer className="vault-modal__footer">
          {tab === 'hot' ? (
            <>
              <span className="vault-modal__showing">{t('interactionLog.showing', { shown: shown.length, total: rows.length })}</span>
              {filter === ALL && !end && rows.length < ROW_HOLD_CAP && (
                <button type="button" className="btn btn--small" data-action="load-older" disabled={loadingMore || load !== 'loaded'} onClick={() => void loadMore()}>
                  {loadingMore && spinner}
                  {t('interactionLog.load_older')}
                </button>
              )}
            </>
          ) : (
            <span className="vault-modal__showing">
              {t('interactionLog.showing', { shown: archiveRows.length, total: archiveRows.length })}
              {date ? `  —  ${date}` : ''}
            </span>
          )}
        </footer>
      {flow.kind !== 'idle' && (
        <DeleteModal
          t={t}
          flow={flow}
          typed={typed}
          onType={setTyped}
          onCancel={() => {
            setFlow({ kind: 'idle' });
            setTyped('');
          }}
          onConfirm={() => void confirmDelete()}
        />
      )}
    </Dialog>
  );
}
