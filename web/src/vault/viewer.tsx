// What the two vault viewers share: the frame with its tabs, the list that
// reads its newest page and pages back, its states, and the export runs.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Check, Copy, FolderOpen, Loader2, X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { errorText } from '../lib/errors';
import { useCopy } from '../lib/useCopy';
import { Dialog } from '../frame/Dialog';
import { onTabListKeyDown } from '../frame/tabList';
import { revealVaultDir, type UnopenedFolder, type VaultKind } from './api';
import { dayLabel, groupByMonth } from './format';
import { useDayList, type DayList } from './useDayList';
import { createRequestGuard, loadOlder, PAGE_SIZE, type PageRead } from './paging';

export type ViewerTab = 'hot' | 'archive';

// Each viewer's translation prefix (the keys below it share their names) and
// its block name.
const VIEWERS: Record<VaultKind, { texts: string; block: string }> = {
  audit: { texts: 'tools.auditVault', block: 'audit-vault' },
  interaction: { texts: 'interactionLog', block: 'interaction-log' },
};

export const spinner = <Loader2 size={14} className="vault-spin" aria-hidden="true" />;

// False once the viewer has closed: a late answer then changes nothing.
export function useAlive() {
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  return alive;
}

export interface PagedList<T> {
  entries: T[];
  load: 'loading' | 'loaded' | 'error';
  error: string;
  loadingMore: boolean;
  end: boolean;
}

export interface Paging<T> {
  // The page older than the entries shown (newest first), at most this many.
  key: (item: T) => string;
  time: (item: T) => number;
  holdCap: number;
  readCap: number;
}

// A newest-first list: `open` replaces it with a first read, `more` appends
// the page older than what is shown. An answer overtaken by a later `open`
// never lands, nor a page asked for before it.
export function usePagedList<T>(paging: Paging<T>, initial: PagedList<T>['load'] = 'loading') {
  const [list, setList] = useState<PagedList<T>>({ entries: [], load: initial, error: '', loadingMore: false, end: false });
  const openGuard = useRef(createRequestGuard());
  const moreGuard = useRef(createRequestGuard());
  const alive = useAlive();

  // `read` answers the first entries and whether there are no more; resolves
  // to whether they were shown.
  const open = useCallback(
    async (read: () => Promise<{ entries: T[]; end: boolean }>) => {
      const token = openGuard.current.next();
      moreGuard.current.cancel();
      setList({ entries: [], load: 'loading', error: '', loadingMore: false, end: false });
      try {
        const r = await read();
        if (!openGuard.current.isCurrent(token) || !alive.current) return false;
        setList({ entries: r.entries, load: 'loaded', error: '', loadingMore: false, end: r.end });
        return true;
      } catch (e) {
        if (!openGuard.current.isCurrent(token) || !alive.current) return false;
        setList({ entries: [], load: 'error', error: errorText(e), loadingMore: false, end: false });
        return false;
      }
    },
    [alive],
  );

  const canLoadMore = list.load === 'loaded' && !list.end && list.entries.length < paging.holdCap;

  const more = async (read: PageRead<T>) => {
    if (!canLoadMore || list.loadingMore) return;
    const token = moreGuard.current.next();
    setList((s) => ({ ...s, loadingMore: true }));
    try {
      const r = await loadOlder(list.entries, read, paging.key, paging.time, paging.holdCap, PAGE_SIZE, paging.readCap);
      if (!moreGuard.current.isCurrent(token) || !alive.current) return;
      setList((s) => ({ ...s, entries: r.list, end: r.end, loadingMore: false }));
    } catch {
      // The entries shown stay; the button asks again.
      if (!moreGuard.current.isCurrent(token) || !alive.current) return;
      setList((s) => ({ ...s, loadingMore: false }));
    }
  };

  const drop = (gone: (item: T) => boolean) => setList((s) => ({ ...s, entries: s.entries.filter((e) => !gone(e)) }));

  return { list, open, more, canLoadMore, drop };
}

// The body of a viewer: a status while reading, the error, the empty texts,
// else the entries.
export function ListBody<T>({
  t,
  kind,
  list,
  shown,
  empty,
  emptyFiltered,
  children,
}: {
  t: TFunction;
  kind: VaultKind;
  list: PagedList<T>;
  shown: number;
  empty: string;
  emptyFiltered: string;
  children: ReactNode;
}) {
  if (list.load === 'loading') {
    return (
      <div className="vault-modal__status">
        {spinner} {t(`${VIEWERS[kind].texts}.loading`)}
      </div>
    );
  }
  if (list.load === 'error') {
    return (
      <div className="vault-modal__alert" role="alert">
        {list.error}
      </div>
    );
  }
  if (list.entries.length === 0) return <div className="vault-modal__status">{empty}</div>;
  if (shown === 0) return <div className="vault-modal__status">{emptyFiltered}</div>;
  return <ul className="vault-modal__list">{children}</ul>;
}

export function LoadOlder({ t, kind, list, onClick }: { t: TFunction; kind: VaultKind; list: PagedList<unknown>; onClick: () => void }) {
  return (
    <button type="button" className="btn btn--small" data-action="load-older" disabled={list.loadingMore || list.load !== 'loaded'} onClick={onClick}>
      {list.loadingMore && spinner}
      {t(`${VIEWERS[kind].texts}.load_older`)}
    </button>
  );
}

// A choice that narrows the list (a family, a session) and a text search.
export function FilterAndSearch({
  label,
  name,
  value,
  options,
  onChange,
  search,
  onSearch,
  placeholder,
}: {
  label: string;
  name?: string;
  value: string;
  // Value and label, the first for all entries.
  options: [string, string][];
  onChange: (value: string) => void;
  search: string;
  onSearch: (text: string) => void;
  placeholder: string;
}) {
  return (
    <>
      <label className="vault-modal__filter">
        <span>{label}</span>
        <select name={name} value={value} onChange={(e) => onChange(e.target.value)}>
          {options.map(([v, text]) => (
            <option key={v} value={v}>
              {text}
            </option>
          ))}
        </select>
      </label>
      <input
        className="vault-modal__search"
        type="search"
        placeholder={placeholder}
        aria-label={placeholder}
        value={search}
        onChange={(e) => onSearch(e.target.value)}
      />
    </>
  );
}

// The archive's days, grouped by month.
export function MonthDateSelect({ t, locale, days }: { t: TFunction; locale: string; days: DayList }) {
  const { dates, loading, date: value, setDate: onChange } = days;
  const groups = useMemo(() => groupByMonth(dates, locale), [dates, locale]);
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
                {dayLabel(d, locale)}
              </option>
            ))}
          </optgroup>
        ))
      )}
    </select>
  );
}

// The open tab and the archive's days, listed once the archive is shown.
export function useViewerTabs(kind: VaultKind) {
  const [tab, setTab] = useState<ViewerTab>('hot');
  const days = useDayList(kind, tab === 'archive');
  return { kind, tab, setTab, days };
}

export type ViewerTabs = ReturnType<typeof useViewerTabs>;

// Told in the viewer when the file manager did not open the vault folder:
// why, and the folder's path, to be read, selected or copied.
function UnopenedVaultFolder({ t, folder }: { t: TFunction; folder: UnopenedFolder }) {
  const [copied, copy] = useCopy();
  const label = copied ? t('toasts.folder.path_copied') : t('toasts.folder.copy_path');
  return (
    <div className="vault-modal__alert vault-modal__folder" role="alert">
      <p>
        <strong>{t('toasts.failed.vaultFolder')}</strong> — {folder.reason}
      </p>
      {folder.path !== null && (
        <p className="vault-modal__folder-line">
          <span>{t('toasts.folder.path_label')}</span>
          <code className="vault-modal__folder-path" dir="ltr">
            {folder.path}
          </code>
          <button type="button" className="btn btn--small" onClick={() => void copy(folder.path!)}>
            {copied ? <Check size={12} aria-hidden="true" /> : <Copy size={12} aria-hidden="true" />} {label}
          </button>
        </p>
      )}
    </div>
  );
}

// The dialog around a viewer: title, the live and archive tabs, the
// viewer's own controls, the vault folder and close.
export function ViewerFrame({
  t,
  tabs,
  controls,
  footer,
  onClose,
  escape,
  children,
}: {
  t: TFunction;
  tabs: ViewerTabs;
  controls: ReactNode;
  footer: ReactNode;
  onClose: () => void;
  escape?: boolean;
  children: ReactNode;
}) {
  const { kind, tab, setTab: onTab } = tabs;
  const { texts, block } = VIEWERS[kind];
  const id = `${block}-title`;
  const [unopened, setUnopened] = useState<UnopenedFolder | null>(null);
  const alive = useAlive();
  const reveal = async () => {
    const failed = await revealVaultDir(t);
    if (alive.current) setUnopened(failed);
  };
  return (
    <Dialog backdropClassName="vault-modal__backdrop" className={`${block}-modal vault-modal`} aria-labelledby={id} onClose={onClose} escape={escape}>
      <header className="vault-modal__header">
        <h2 id={id}>{t(`${texts}.title`)}</h2>
        <div className="vault-modal__controls">
          <div className="vault-modal__tabs" role="tablist" onKeyDown={onTabListKeyDown}>
            <button type="button" role="tab" aria-selected={tab === 'hot'} className="vault-modal__tab" onClick={() => onTab('hot')}>
              <span className="vault-modal__live-dot" aria-hidden="true" /> {t(`${texts}.tab_hot`)}
            </button>
            <button type="button" role="tab" aria-selected={tab === 'archive'} className="vault-modal__tab" onClick={() => onTab('archive')}>
              {t(`${texts}.tab_archive`)}
            </button>
          </div>
          {controls}
          <button type="button" className="btn btn--small" onClick={() => void reveal()}>
            <FolderOpen size={14} aria-hidden="true" /> {t(`${texts}.reveal_in_explorer`)}
          </button>
          <button type="button" className="icon-button" aria-label={t(`${texts}.close`)} data-dialog-close onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        {unopened !== null && <UnopenedVaultFolder t={t} folder={unopened} />}
      </header>
      {children}
      <footer className="vault-modal__footer">{footer}</footer>
    </Dialog>
  );
}

// One export at a time per kind, its button showing it running. The outcome
// is told even after the viewer closed (a toast), so it is never lost.
export function useExportRuns<K extends string>() {
  const [running, setRunning] = useState<Partial<Record<K, boolean>>>({});
  const run = async <R,>(kind: K, work: () => Promise<R>, done: (r: R) => void, failed: (message: string) => void) => {
    if (running[kind]) return;
    setRunning((r) => ({ ...r, [kind]: true }));
    try {
      const r = await work();
      setRunning((x) => ({ ...x, [kind]: false }));
      done(r);
    } catch (e) {
      setRunning((x) => ({ ...x, [kind]: false }));
      failed(errorText(e));
    }
  };
  return { running: (kind: K) => running[kind] === true, run };
}
