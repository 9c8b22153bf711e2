import { useCallback, useEffect, useMemo, useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { errorText } from '../lib/errors';
import { pad2 } from '../lib/dates';
import { askSavePath } from '../lib/saveDialog';
import { useStore } from '../lib/store';
import { auditSealFailureText, digestJson, sealAhead, sealAheadFailed, sealWithPayload } from '../stores/appCommands';
import { sessionStore, type SessionStoreState } from '../stores/sessionStore';
import { TypeToConfirmDialog } from '../frame/TypeToConfirmDialog';
import { deleteInteractionSession, exportInteractionSession, readInteractionDay, readInteractionSession, readInteractionTail } from './api';
import { pushToast } from '../toasts/toastStore';
import { CopyHash } from './AuditVaultModal';
import { formatNumber, formatTimestamp } from '../i18n/format';
import { fileNameOf, isoTime, preview, sessionStartMs, shortHash } from './format';
import { PAGE_SIZE } from './paging';
import { FilterAndSearch, ListBody, LoadOlder, MonthDateSelect, useAlive, useExportRuns, usePagedList, useViewerTabs, ViewerFrame, type ViewerTab } from './viewer';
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

// The deletion is on the record before any row goes, and no row goes when
// it cannot be; one that fails is recorded as failed after it. Answers how
// many rows went.
async function deleteOnRecord(sessionId: string, rowCount: number): Promise<number> {
  const facts = { session_id: sessionId, row_count: rowCount };
  const ahead = { eventType: 'audit.interaction_log.session_deleted', riskTier: 'medium' } as const;
  const sealed = await sealAhead({ ...ahead, payloadHash: await digestJson(facts), approved: true });
  try {
    return await deleteInteractionSession(sessionId);
  } catch (e) {
    await sealAheadFailed(ahead, sealed, facts, e);
    throw e;
  }
}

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

export function exportFileName(sessionId: string, format: 'txt' | 'pdf', now = new Date()): string {
  const d = `${now.getUTCFullYear()}${pad2(now.getUTCMonth() + 1)}${pad2(now.getUTCDate())}`;
  const t = `${pad2(now.getUTCHours())}${pad2(now.getUTCMinutes())}${pad2(now.getUTCSeconds())}`;
  return `zarn_vantor_interaction_log_${sessionId}_${d}_${t}.${format}`;
}

// Which way a row went, who wrote it and what kind of text it holds, in
// words; a value this viewer does not know is shown as it is.
const DIRECTIONS = new Set(['user_to_local', 'local_to_user', 'user_to_api', 'api_to_local', 'rag_retrieval']);
const ACTORS = new Set(['user', 'rag', 'local_model', 'api_model']);
const CONTENT_CLASSES = new Set(['raw_user', 'raw_assistant', 'rag_chunk']);
const inWords = (known: Set<string>, ns: string) => (t: TFunction, v: string) => (known.has(v) ? t(`interactionLog.${ns}.${v}`) : v);
const directionText = inWords(DIRECTIONS, 'directions');
const actorText = inWords(ACTORS, 'actors');
const contentClassText = inWords(CONTENT_CLASSES, 'content_classes');

function RowPill({
  t,
  locale,
  row,
  expanded,
  onToggle,
}: {
  t: TFunction;
  locale: string;
  row: InteractionRow;
  expanded: boolean;
  onToggle: () => void;
}) {
  const local = formatTimestamp(locale, row.timestampMs);
  const count = (n: number) => formatNumber(locale, n);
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
        <span className="audit-entry-pill__time" title={iso}>
          {local}
        </span>
        <span className={`interaction-log-entry-pill__direction interaction-log-entry-pill__direction--${row.direction}`}>{directionText(t, row.direction)}</span>
        <span className="interaction-log-entry-pill__preview" dir="auto">{preview(String(row.content ?? ''))}</span>
      </button>
      {expanded && (
        <div className="audit-entry-pill__body">
          <dl className="vault-fields">
            {field('direction', directionText(t, row.direction))}
            {field('actor', <span title={row.actor}>{actorText(t, row.actor)}</span>)}
            {field('timestamp', <>{local} · <span dir="ltr">{iso}</span></>)}
            {row.model && field('model', `${row.model.name ?? ''}${row.model.route === 'api' ? ' (api)' : ''}`)}
            {field('content_class', <span title={row.contentClass}>{contentClassText(t, row.contentClass ?? '')}</span>)}
            {row.tokensIn !== null && row.tokensIn !== undefined && field('tokens_in', count(row.tokensIn))}
            {row.tokensOut !== null && row.tokensOut !== undefined && field('tokens_out', count(row.tokensOut))}
            {row.latencyMs !== null && row.latencyMs !== undefined && field('latency_ms', count(row.latencyMs))}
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
          <pre className="interaction-log-entry-pill__content" dir="auto">{String(row.content ?? '')}</pre>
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
  onCancel,
  onConfirm,
}: {
  t: TFunction;
  flow: Exclude<DeleteFlow, { kind: 'idle' }>;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const word = t('interactionLog.delete.type_to_confirm_value');
  return (
    <TypeToConfirmDialog
      id="interaction-log-delete-title"
      className="interaction-log-delete-modal"
      backdropClassName="vault-modal__backdrop vault-modal__backdrop--top"
      header={<h2 id="interaction-log-delete-title">{t('interactionLog.delete.modal_title')}</h2>}
      body={t('interactionLog.delete.modal_body', { count: flow.rowCount, sessionTitle: flow.title })}
      expect={{ word }}
      label={t('interactionLog.delete.type_to_confirm_label')}
      placeholder={word}
      busy={flow.kind === 'in_progress'}
      busyLabel={t('interactionLog.delete.in_progress')}
      cancelLabel={t('interactionLog.delete.cancel')}
      confirmLabel={t('interactionLog.delete.confirm')}
      onCancel={onCancel}
      onConfirm={onConfirm}
    />
  );
}

const ROW_PAGING = { key: (r: InteractionRow) => r.interactionId, time: (r: InteractionRow) => r.timestampMs, holdCap: ROW_HOLD_CAP, readCap: ROW_READ_CAP };

type Paged = ReturnType<typeof usePagedList<InteractionRow>>;

// Today's rows, read for all sessions or for one, and the chosen day's
// archive: opening today's newest rows (and sealing that the viewer was
// opened), the archive day's rows, and older pages of all sessions. Which
// row of each list is open is kept here, so a tab switch leaves it open.
function useInteractionLists(date: string) {
  const hot = usePagedList(ROW_PAGING);
  const archive = usePagedList(ROW_PAGING, 'loaded');
  const [filter, setFilter] = useState(ALL);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [archiveExpanded, setArchiveExpanded] = useState<string | null>(null);
  const { open: openHot } = hot;
  const { open: openArchive } = archive;

  // All sessions page back from the newest rows; one session is read whole.
  const reload = useCallback(
    (which: string) => {
      setExpanded(null);
      return openHot(async () => {
        const lines = which === ALL ? await readInteractionTail(PAGE_SIZE, null) : await readInteractionSession(which);
        return { entries: parseRows(lines, acceptTodayRow), end: which !== ALL || (Array.isArray(lines) ? lines.length : 0) < PAGE_SIZE };
      });
    },
    [openHot],
  );

  useEffect(() => {
    void reload(ALL).then((shown) => {
      if (shown) void sealWithPayload('audit.interaction_log.opened', {}, 'low');
    });
  }, [reload]);

  const changeFilter = (next: string) => {
    setFilter(next);
    void reload(next);
  };

  useEffect(() => {
    if (!date) return;
    void openArchive(async () => ({ entries: parseRows(await readInteractionDay(date, PAGE_SIZE), acceptArchiveRow), end: true }));
  }, [date, openArchive]);

  const loadMore = () => {
    if (filter !== ALL) return;
    void hot.more(async (before, limit) => parseRows(await readInteractionTail(limit, before), acceptTodayRow));
  };
  const openRows = { expanded, setExpanded, archiveExpanded, setArchiveExpanded };
  return { hot, archive, filter, changeFilter, loadMore, openRows };
}

type Lists = ReturnType<typeof useInteractionLists>;

// The sessions the filter offers (those in today's rows, and the one chosen),
// the text searched for, and the rows that hold it.
function useRowSearch(rows: InteractionRow[], filter: string) {
  const [search, setSearch] = useState('');
  const sessionsInRows = useMemo(() => {
    const seen: string[] = [];
    for (const r of rows) if (!seen.includes(r.sessionId)) seen.push(r.sessionId);
    if (filter !== ALL && !seen.includes(filter)) seen.push(filter);
    return seen;
  }, [rows, filter]);
  const needle = search.trim().toLowerCase();
  const shown = needle === '' ? rows : rows.filter((r) => String(r.content).toLowerCase().includes(needle));
  return { search, setSearch, sessionsInRows, shown };
}

// A session's titles as the session store knows them; an id the store no
// longer holds stands for itself.
function useSessionTitles() {
  const sessions = useStore(sessionStore, (s) => s);
  const titles = useMemo(() => sessionIndex(sessions), [sessions]);
  const titleOf = (id: string) => titles.get(id)?.title ?? id;
  const optionLabel = (id: string) => titles.get(id)?.title ?? `${id} (deleted)`;
  const createdAt = (id: string) => titles.get(id)?.createdAt;
  return { titleOf, optionLabel, createdAt };
}

type Titles = ReturnType<typeof useSessionTitles>;

interface ExportContext {
  t: TFunction;
  locale: string;
  exporterName: string;
  titles: Titles;
  rows: InteractionRow[];
}

// The chosen session's export as text or PDF, to a path the user picks; the
// outcome is sealed and told in a toast.
function useSessionExport({ t, locale, exporterName, titles, rows }: ExportContext) {
  const exports = useExportRuns<'txt' | 'pdf'>();
  const { titleOf } = titles;
  const exportSession = (sessionId: string, format: 'txt' | 'pdf') => {
    const work = async () => {
      const destPath = await askSavePath({
        title: t(`interactionLog.save_dialog.${format}`, { title: titleOf(sessionId) }),
        defaultPath: exportFileName(sessionId, format),
        filters: [{ name: format === 'pdf' ? 'PDF Document' : 'Text Transcript', extensions: [format] }],
      });
      if (!destPath) return null;
      const r = await exportInteractionSession({
        sessionId,
        sessionTitle: titleOf(sessionId),
        sessionCreatedMs: sessionStartMs(titles.createdAt(sessionId), rows, sessionId, Date.now()),
        format,
        locale,
        exporterName,
        destPath,
      });
      return { r, destPath };
    };
    void exports.run(
      format,
      work,
      (done) => {
        if (!done) return;
        const { r, destPath } = done;
        void sealWithPayload(
          'audit.interaction_log.session_exported',
          { session_id: sessionId, format: r.format, row_count: r.rowCount, bytes_written: r.bytesWritten },
          'low',
        );
        pushToast({
          variant: 'success',
          message: t('interactionLog.export.success', { format: String(r.format).toUpperCase(), filename: fileNameOf(destPath) }),
        });
      },
      (message) => pushToast({ variant: 'error', message: t('interactionLog.export.failure', { message }) }),
    );
  };
  return { running: exports.running, exportSession };
}

// Deleting a session's rows: the typed question, the deletion on the record,
// and back to all sessions when the deleted one was shown.
function useSessionDelete(t: TFunction, lists: Lists) {
  const [flow, setFlow] = useState<DeleteFlow>({ kind: 'idle' });
  const alive = useAlive();
  const { hot, filter, changeFilter } = lists;
  const ask = (sessionId: string, title: string, rowCount: number) => setFlow({ kind: 'confirm', sessionId, title, rowCount });
  const cancel = () => setFlow({ kind: 'idle' });
  const confirm = async () => {
    if (flow.kind !== 'confirm') return;
    const { sessionId, rowCount } = flow;
    setFlow({ ...flow, kind: 'in_progress' });
    try {
      const removed = await deleteOnRecord(sessionId, rowCount);
      if (!alive.current) return;
      hot.drop((r) => r.sessionId === sessionId);
      if (filter === sessionId) changeFilter(ALL);
      pushToast({ variant: 'success', message: t('interactionLog.delete.success', { count: removed }) });
    } catch (e) {
      pushToast({ variant: 'error', message: t('interactionLog.delete.failure', { message: auditSealFailureText(t, e) ?? errorText(e) }) });
    }
    if (!alive.current) return;
    setFlow({ kind: 'idle' });
  };
  return { flow, ask, cancel, confirm };
}

// The chosen session's title, its two exports and its deletion.
function SessionToolbar({
  t,
  title,
  list,
  running,
  onExport,
  onDelete,
}: {
  t: TFunction;
  title: string;
  list: Paged['list'];
  running: (format: 'txt' | 'pdf') => boolean;
  onExport: (format: 'txt' | 'pdf') => void;
  onDelete: () => void;
}) {
  return (
    <div className="interaction-log-modal__toolbar">
      <span className="interaction-log-modal__session-title">{title}</span>
      {(['txt', 'pdf'] as const).map((format) => (
        <button
          key={format}
          type="button"
          className="btn btn--small"
          data-export={format}
          disabled={list.load !== 'loaded' || running(format)}
          onClick={() => onExport(format)}
        >
          {t('interactionLog.actions.export_session')} · {format.toUpperCase()}
        </button>
      ))}
      <button type="button" className="btn btn--small btn--danger" data-action="delete-session" disabled={list.load !== 'loaded' || list.entries.length === 0} onClick={onDelete}>
        {t('interactionLog.actions.delete_session')}
      </button>
    </div>
  );
}

// The footer: how many of today's rows show and older pages, or how many of
// the archive day's rows.
function InteractionFooter({ t, tab, lists, shown, date }: { t: TFunction; tab: ViewerTab; lists: Lists; shown: number; date: string }) {
  const { hot, archive, filter, loadMore } = lists;
  if (tab === 'hot') {
    return (
      <>
        <span className="vault-modal__showing">{t('interactionLog.showing', { count: shown, total: hot.list.entries.length })}</span>
        {filter === ALL && hot.canLoadMore && <LoadOlder t={t} kind="interaction" list={hot.list} onClick={loadMore} />}
      </>
    );
  }
  return (
    <span className="vault-modal__showing">
      {t('interactionLog.showing', { count: archive.list.entries.length, total: archive.list.entries.length })}
      {date ? `  —  ${date}` : ''}
    </span>
  );
}

// Today's rows that match, one open at a time.
function HotRows({ t, locale, lists, shown }: { t: TFunction; locale: string; lists: Lists; shown: InteractionRow[] }) {
  const { expanded, setExpanded } = lists.openRows;
  return (
    <ListBody t={t} kind="interaction" list={lists.hot.list} shown={shown.length} empty={t('interactionLog.empty')} emptyFiltered={t('interactionLog.empty_filtered')}>
      {shown.map((r) => (
        <RowPill
          key={r.interactionId}
          t={t}
          locale={locale}
          row={r}
          expanded={expanded === r.interactionId}
          onToggle={() => setExpanded((x) => (x === r.interactionId ? null : r.interactionId))}
        />
      ))}
    </ListBody>
  );
}

// The archive day's rows, one open at a time; a row without an id is keyed
// by its place.
function ArchiveRows({ t, locale, lists, date }: { t: TFunction; locale: string; lists: Lists; date: string }) {
  const { list } = lists.archive;
  const { archiveExpanded, setArchiveExpanded } = lists.openRows;
  return (
    <ListBody
      t={t}
      kind="interaction"
      list={list}
      shown={list.entries.length}
      empty={date ? t('interactionLog.empty_archive') : t('tools.auditVault.archive_empty')}
      emptyFiltered=""
    >
      {list.entries.map((r, i) => {
        const key = typeof r.interactionId === 'string' ? r.interactionId : `row-${i}`;
        return (
          <RowPill
            key={`${key}:${i}`}
            t={t}
            locale={locale}
            row={r}
            expanded={archiveExpanded === key}
            onToggle={() => setArchiveExpanded((x) => (x === key ? null : key))}
          />
        );
      })}
    </ListBody>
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
  const titles = useSessionTitles();
  const tabs = useViewerTabs('interaction');
  const { tab } = tabs;
  const { date } = tabs.days;
  const lists = useInteractionLists(date);
  const { hot, filter, changeFilter } = lists;
  const rows = hot.list.entries;
  const { search, setSearch, sessionsInRows, shown } = useRowSearch(rows, filter);
  const ex = useSessionExport({ t, locale, exporterName, titles, rows });
  const del = useSessionDelete(t, lists);
  const { titleOf, optionLabel } = titles;
  const sessionRows = () => rows.filter((r) => r.sessionId === filter).length;

  return (
    // A running deletion keeps the viewer open until it reports.
    <ViewerFrame
      t={t}
      tabs={tabs}
      onClose={onClose}
      escape={del.flow.kind !== 'in_progress'}
      controls={
        tab === 'hot' ? (
          <FilterAndSearch
            label={t('interactionLog.filter.session_label')}
            name="session"
            value={filter}
            options={[[ALL, t('interactionLog.filter.all_sessions')], ...sessionsInRows.map((id): [string, string] => [id, optionLabel(id)])]}
            onChange={changeFilter}
            search={search}
            onSearch={setSearch}
            placeholder={t('interactionLog.search.placeholder')}
          />
        ) : (
          <MonthDateSelect t={t} locale={locale} days={tabs.days} />
        )
      }
      footer={<InteractionFooter t={t} tab={tab} lists={lists} shown={shown.length} date={date} />}
    >
      {tab === 'hot' && filter !== ALL && (
        <SessionToolbar
          t={t}
          title={titleOf(filter)}
          list={hot.list}
          running={ex.running}
          onExport={(format) => ex.exportSession(filter, format)}
          onDelete={() => del.ask(filter, titleOf(filter), sessionRows())}
        />
      )}
      <div className="vault-modal__body">{tab === 'hot' ? <HotRows t={t} locale={locale} lists={lists} shown={shown} /> : <ArchiveRows t={t} locale={locale} lists={lists} date={date} />}</div>
      {del.flow.kind !== 'idle' && <DeleteModal t={t} flow={del.flow} onCancel={del.cancel} onConfirm={() => void del.confirm()} />}
    </ViewerFrame>
  );
}
