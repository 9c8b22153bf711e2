// The sessions drawer: the active list, new chat, the archive view with its
// read-only preview, and per-session rename, archive, restore, export and
// delete with a typed confirmation.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactElement } from 'react';
import { ArrowLeft, Check, MoreHorizontal, X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { errorText } from '../lib/errors';
import { useStore } from '../lib/store';
import {
  archiveSession,
  deleteSession,
  exportDocument,
  exportJsonl,
  loadArchivePreview,
  loadSession,
  renameSession,
  restoreSession,
  sessionStore,
  startNewChat,
  type SessionMeta,
  type SessionScope,
  type SessionStoreState,
} from '../stores/sessionStore';
import { attempt } from '../toasts/actionFailed';
import { pushToast } from '../toasts/toastStore';
import { Dialog, Drawer } from '../frame/Dialog';
import { moveInMenu, useFocusFirstItem, useMenu } from '../frame/keyboard';
import { TypeToConfirmDialog } from '../frame/TypeToConfirmDialog';
import { formatAgo } from '../i18n/format';

// When a chat was last changed, as the chosen language says how long ago.
export function relativeTime(iso: string, locale: string, now = Date.now()): string {
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? iso : formatAgo(locale, ms, now);
}

export const lastPathComponent = (p: string) => p.split(/[/\\]/).pop() ?? p;

interface DrawerProps {
  t: TFunction;
  open: boolean;
  locale: string;
  exporterName: string;
  isStreaming: boolean;
  onAbort: () => void;
  onClose: () => void;
}

function toastExport(t: TFunction, format: string, path: string | null) {
  if (path) {
    pushToast({
      variant: 'success',
      message: t('toasts.session.exported_format', { format: format.toUpperCase(), filename: lastPathComponent(path) }),
    });
  }
}

const MENU_OPEN_KEYS = new Set(['Enter', ' ', 'ArrowDown']);

// A row's menu: open state, closing on a click outside or on Escape, and the
// first item taking focus when opened from the keyboard.
function useRowMenu() {
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const menuButton = useRef<HTMLButtonElement>(null);
  // Opened from the keyboard: its first item takes focus, as in the menu bar.
  const focusFirstItem = useFocusFirstItem(menuOpen, menuRef);
  // The open menu is the newest layer: Escape closes it and leaves the drawer.
  useMenu(menuOpen, () => setMenuOpen(false), menuRef);
  return { menuOpen, setMenuOpen, menuRef, menuButton, focusFirstItem };
}

// Renaming a row in place: the field's text, saving and cancelling, and focus
// back on the row when the field closes.
function useRowRename(t: TFunction, meta: SessionMeta, scope: SessionScope) {
  const [renaming, setRenaming] = useState(false);
  const [title, setTitle] = useState(meta.title);
  const inputRef = useRef<HTMLInputElement>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  // A closed title field hands focus back to its row.
  const endRename = () => {
    setRenaming(false);
    requestAnimationFrame(() => rowRef.current?.focus({ preventScroll: true }));
  };
  useEffect(() => {
    if (renaming) inputRef.current?.select();
  }, [renaming]);
  const beginRename = () => {
    setTitle(meta.title);
    setRenaming(true);
  };
  const cancelRename = () => {
    setTitle(meta.title);
    endRename();
  };
  const saveRename = () => {
    const next = title.trim();
    endRename();
    if (next === '' || next === meta.title) {
      setTitle(meta.title);
      return;
    }
    // A refused title leaves the one the core keeps in the field for the next edit.
    void attempt(t, 'rename', () => renameSession(meta.id, scope, next)).then((ok) => ok || setTitle(meta.title));
  };
  return { renaming, title, setTitle, inputRef, rowRef, beginRename, cancelRename, saveRename };
}

// A row's slow actions (archive, restore, export) with the busy flag that
// holds its buttons while one runs.
function useRowActions(t: TFunction, meta: SessionMeta, scope: SessionScope, locale: string, exporterName: string) {
  const [busy, setBusy] = useState(false);
  const run = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await fn();
    } finally {
      setBusy(false);
    }
  };
  const doExport = (format: 'jsonl' | 'txt' | 'pdf') =>
    run(async () => {
      try {
        const title = t(`sessions.save_dialog.${format}`, { title: meta.title });
        const path =
          format === 'jsonl'
            ? await exportJsonl(meta.id, scope, title)
            : await exportDocument(meta.id, scope, format, locale, exporterName, title);
        toastExport(t, format, path);
      } catch (e) {
        pushToast({ variant: 'error', message: t('toasts.session.export_failed', { reason: errorText(e) }) });
      }
    });
  return { busy, run, doExport };
}

// The title field with its save and cancel buttons, shown while renaming.
function RenameField({ t, rename }: { t: TFunction; rename: ReturnType<typeof useRowRename> }) {
  return (
    <div className="session-item__rename" onClick={(e) => e.stopPropagation()}>
      <input
        ref={rename.inputRef}
        className="session-item__rename-input"
        dir="auto"
        maxLength={120}
        value={rename.title}
        autoFocus
        onChange={(e) => rename.setTitle(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') rename.saveRename();
          if (e.key === 'Escape') {
            e.preventDefault();
            rename.cancelRename();
          }
        }}
      />
      <button type="button" className="icon-button" aria-label={t('sessions.item.renaming.save_aria')} onClick={rename.saveRename}>
        <Check size={14} />
      </button>
      <button type="button" className="icon-button" aria-label={t('sessions.item.renaming.cancel_aria')} onClick={rename.cancelRename}>
        <X size={14} />
      </button>
    </div>
  );
}

// The items of an active row's menu, in order; null draws a divider.
type MenuItem = readonly [string, () => void] | null;

// An active row's "…" button and the menu it opens.
function RowMenu({ t, menu, busy, items }: { t: TFunction; menu: ReturnType<typeof useRowMenu>; busy: boolean; items: MenuItem[] }) {
  const { menuOpen, setMenuOpen, menuRef, menuButton, focusFirstItem } = menu;
  return (
    <div className="session-item__menu-anchor" ref={menuRef} onClick={(e) => e.stopPropagation()}>
      <button
        type="button"
        ref={menuButton}
        className="icon-button session-item__menu-button"
        aria-label={t('sessions.item.menu_aria')}
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        disabled={busy}
        onClick={() => setMenuOpen((o) => !o)}
        onKeyDown={(e) => {
          if (!MENU_OPEN_KEYS.has(e.key) || e.ctrlKey || e.altKey || e.metaKey) return;
          e.preventDefault();
          focusFirstItem();
          if (menuOpen) menuRef.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
          else setMenuOpen(true);
        }}
      >
        <MoreHorizontal size={16} />
      </button>
      {menuOpen && (
        <div className="session-item-menu" role="menu" onKeyDown={moveInMenu}>
          {items.map((item, i) =>
            item === null ? (
              <hr key={i} className="session-item-menu__divider" />
            ) : (
              <button
                key={item[0]}
                type="button"
                role="menuitem"
                className={`session-item-menu__item${item[0] === 'delete' ? ' session-item-menu__item--danger' : ''}`}
                data-action={item[0]}
                onClick={() => {
                  setMenuOpen(false);
                  item[1]();
                }}
              >
                {t(`sessions.item.menu.${item[0]}`)}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}

// An archived row's restore, export and permanent delete buttons.
function ArchiveActions({ t, busy, onRestore, onExport, onDelete }: { t: TFunction; busy: boolean; onRestore: () => void; onExport: () => void; onDelete: () => void }) {
  return (
    <div className="session-item__archive-actions" onClick={(e) => e.stopPropagation()}>
      <button type="button" className="btn btn--small" data-action="restore" disabled={busy} onClick={onRestore}>
        {t('sessions.archive.actions.restore')}
      </button>
      <button type="button" className="btn btn--small" data-action="export" disabled={busy} onClick={onExport}>
        {t('sessions.archive.actions.export')}
      </button>
      <button type="button" className="btn btn--small btn--danger" data-action="permanent_delete" disabled={busy} onClick={onDelete}>
        {t('sessions.archive.actions.permanent_delete')}
      </button>
    </div>
  );
}

interface RowProps {
  t: TFunction;
  meta: SessionMeta;
  scope: SessionScope;
  current: boolean;
  locale: string;
  exporterName: string;
  onChoose: () => void;
  onDelete: () => void;
}

function Row({ t, meta, scope, current, locale, exporterName, onChoose, onDelete }: RowProps) {
  const menu = useRowMenu();
  const rename = useRowRename(t, meta, scope);
  const { busy, run, doExport } = useRowActions(t, meta, scope, locale, exporterName);
  const { renaming } = rename;
  const shown = meta.title.trim() === '' ? t('sessions.item.untitled') : meta.title;

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (renaming || e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onChoose();
    }
  };

  const when = scope === 'archive' ? (meta.archivedAt ?? meta.updatedAt) : meta.updatedAt;
  const count = t('sessions.item.messages', { count: meta.messageCount });
  const items: MenuItem[] = [
    ['rename', rename.beginRename],
    ['archive', () => void run(() => attempt(t, 'archive', () => archiveSession(meta.id)))],
    null,
    ['export_jsonl', () => void doExport('jsonl')],
    ['export_txt', () => void doExport('txt')],
    ['export_pdf', () => void doExport('pdf')],
    null,
    ['delete', onDelete],
  ];
  return (
    <div
      ref={rename.rowRef}
      className={`session-item${current ? ' session-item--active' : ''}`}
      role="button"
      tabIndex={0}
      aria-label={t('sessions.item.open_aria', { title: shown })}
      title={shown}
      data-session-id={meta.id}
      onClick={() => {
        if (!renaming && !busy) onChoose();
      }}
      onKeyDown={onKey}
    >
      <div className="session-item__main">
        {renaming ? <RenameField t={t} rename={rename} /> : <span className="session-item__title" dir="auto">{shown}</span>}
        <span className="session-item__meta">
          {relativeTime(when, locale)} · {count}
        </span>
      </div>
      {scope === 'active' ? (
        <RowMenu t={t} menu={menu} busy={busy} items={items} />
      ) : (
        <ArchiveActions
          t={t}
          busy={busy}
          onRestore={() => void run(() => attempt(t, 'restore', () => restoreSession(meta.id)))}
          onExport={() => void doExport('jsonl')}
          onDelete={onDelete}
        />
      )}
    </div>
  );
}

function DeleteDialog({
  t,
  meta,
  scope,
  onClose,
}: {
  t: TFunction;
  meta: SessionMeta;
  scope: SessionScope;
  onClose: () => void;
}) {
  const [withExport, setWithExport] = useState(scope === 'archive');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const v = scope === 'archive' ? 'archive' : 'active';
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      if (withExport) {
        let path: string | null;
        try {
          path = await exportJsonl(meta.id, scope, t('sessions.save_dialog.jsonl', { title: meta.title }));
        } catch {
          // The copy could not be written: the session stays where it was.
          setError('sessions.errors.export_failed');
          return;
        }
        if (!path) return;
      }
      await deleteSession(meta.id, scope);
      onClose();
    } catch {
      setError('sessions.errors.delete_failed');
    } finally {
      setBusy(false);
    }
  };
  return (
    <TypeToConfirmDialog
      id="session-delete-title"
      className="persona-modal persona-modal--delete"
      header={
        <>
          <p className="eyebrow">{t(`sessions.delete.${v}.eyebrow`)}</p>
          <h2 id="session-delete-title">{t(`sessions.delete.${v}.title`)}</h2>
          <span className="badge badge--threat">{t('sessions.delete.risk_label')}</span>
        </>
      }
      body={t(`sessions.delete.${v}.body`, { title: meta.title })}
      expect={{ name: meta.title }}
      label={t('sessions.delete.confirm_label')}
      placeholder={t('sessions.delete.confirm_placeholder', { title: meta.title })}
      inputClassName="session-delete__input"
      error={error && t(error)}
      busy={busy}
      cancelLabel={t('sessions.delete.actions.cancel')}
      confirmLabel={withExport ? t('sessions.delete.actions.export_and_delete') : t(`sessions.delete.${v}.confirm_button`)}
      confirmClassName="session-delete__confirm"
      onCancel={onClose}
      onConfirm={() => void confirm()}
    >
      <label className="persona-modal__check">
        <input type="checkbox" checked={withExport} onChange={(e) => setWithExport(e.target.checked)} />
        {t('sessions.delete.export_toggle')}
      </label>
    </TypeToConfirmDialog>
  );
}

type RenderRow = (m: SessionMeta) => ReactElement;

// The active list: new chat and archive buttons, the sessions and their count.
function ActiveView({ t, s, onNew, onArchive, row }: { t: TFunction; s: SessionStoreState; onNew: () => void; onArchive: () => void; row: RenderRow }) {
  const list = s.active;
  return (
    <>
      <div className="session-drawer__actions">
        <button type="button" className="btn btn--primary session-drawer__new" onClick={onNew}>
          {t('sessions.drawer.new_button')}
        </button>
        <button type="button" className="btn session-drawer__archive" onClick={onArchive}>
          {t('sessions.drawer.archive_button')}
        </button>
      </div>
      <div className="session-drawer__list">
        {s.isHydrating && list.length === 0 ? (
          <p className="muted">{t('sessions.drawer.loading')}</p>
        ) : list.length === 0 ? (
          <div className="session-drawer__empty">
            <h3>{t('sessions.drawer.empty.title')}</h3>
            <p>{t('sessions.drawer.empty.body')}</p>
          </div>
        ) : (
          list.map(row)
        )}
      </div>
      <footer className="session-drawer__footer">
        {t('sessions.drawer.session_count', { count: s.active.length })}
      </footer>
    </>
  );
}

// The archive: a way back to the active list and the archived sessions.
function ArchiveView({ t, list, onBack, row }: { t: TFunction; list: SessionMeta[]; onBack: () => void; row: RenderRow }) {
  return (
    <div className="archive-view">
      <button type="button" className="btn btn--ghost archive-view__back" aria-label={t('sessions.drawer.back_to_active')} onClick={onBack}>
        <ArrowLeft size={14} /> {t('sessions.drawer.back_to_active')}
      </button>
      <h3>{t('sessions.archive.title')}</h3>
      {list.length === 0 ? (
        <div className="session-drawer__empty">
          <h3>{t('sessions.archive.empty.title')}</h3>
          <p>{t('sessions.archive.empty.body')}</p>
        </div>
      ) : (
        list.map(row)
      )}
    </div>
  );
}

// Asks before a new chat stops the answer still being written.
function NewDuringStreamDialog({ t, onCancel, onConfirm }: { t: TFunction; onCancel: () => void; onConfirm: () => void }) {
  return (
    <Dialog
      backdropClassName="dialog-backdrop"
      backdropCloses={false}
      className="confirm-dialog"
      aria-labelledby="new-during-stream-title"
      onClose={onCancel}
    >
      <p className="eyebrow">{t('toasts.session.new_during_stream.eyebrow')}</p>
      <h2 id="new-during-stream-title">{t('toasts.session.new_during_stream.title')}</h2>
      <span className="badge badge--threat">{t('toasts.session.new_during_stream.risk_label')}</span>
      <p>{t('toasts.session.new_during_stream.body')}</p>
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={onCancel}>
          {t('common.cancel')}
        </button>
        <button type="button" className="btn btn--primary" onClick={onConfirm}>
          {t('toasts.session.new_during_stream.confirm')}
        </button>
      </div>
    </Dialog>
  );
}

// The drawer's own state: which list shows (the active one on every opening),
// the session awaiting a delete confirmation, and new chat while an answer streams.
function useSessionDrawer(s: SessionStoreState, open: boolean, isStreaming: boolean, onClose: () => void) {
  const [view, setView] = useState<'active' | 'archive'>('active');
  const [pendingDelete, setPendingDelete] = useState<{ meta: SessionMeta; scope: SessionScope } | null>(null);
  const [confirmNew, setConfirmNew] = useState(false);

  useEffect(() => {
    if (open) setView('active');
  }, [open]);

  const newChat = () => {
    if (isStreaming) {
      setConfirmNew(true);
      return;
    }
    startNewChat();
    onClose();
  };

  const choose = async (meta: SessionMeta, scope: SessionScope) => {
    try {
      if (scope === 'archive') await loadArchivePreview(meta.id);
      else if (s.activeSessionId !== meta.id) await loadSession(meta.id);
      onClose();
    } catch {
      // The drawer stays open; nothing is shown.
    }
  };
  return { view, setView, pendingDelete, setPendingDelete, confirmNew, setConfirmNew, newChat, choose };
}

export function SessionDrawer({ t, open, locale, exporterName, isStreaming, onAbort, onClose }: DrawerProps) {
  const s = useStore(sessionStore, (x) => x);
  const { view, setView, pendingDelete, setPendingDelete, confirmNew, setConfirmNew, newChat, choose } = useSessionDrawer(
    s,
    open,
    isStreaming,
    onClose,
  );

  if (!open) return null;

  const row = (scope: SessionScope) => (m: SessionMeta) => (
    <Row
      key={m.id}
      t={t}
      meta={m}
      scope={scope}
      current={scope === 'active' && m.id === s.activeSessionId}
      locale={locale}
      exporterName={exporterName}
      onChoose={() => void choose(m, scope)}
      onDelete={() => setPendingDelete({ meta: m, scope })}
    />
  );
  return (
    <>
      <Drawer backdropClassName="session-drawer__backdrop" className="session-drawer" aria-label={t('sessions.drawer.title')} onClose={onClose}>
        <header className="session-drawer__header">
          <h2>{t('sessions.drawer.title')}</h2>
          <button type="button" className="icon-button" aria-label={t('sessions.drawer.close_aria')} data-dialog-close onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        {view === 'active' ? (
          <ActiveView t={t} s={s} onNew={newChat} onArchive={() => setView('archive')} row={row('active')} />
        ) : (
          <ArchiveView t={t} list={s.archive} onBack={() => setView('active')} row={row('archive')} />
        )}
      </Drawer>
      {pendingDelete && (
        <DeleteDialog t={t} meta={pendingDelete.meta} scope={pendingDelete.scope} onClose={() => setPendingDelete(null)} />
      )}
      {confirmNew && (
        <NewDuringStreamDialog
          t={t}
          onCancel={() => setConfirmNew(false)}
          onConfirm={() => {
            setConfirmNew(false);
            onAbort();
            startNewChat();
            onClose();
          }}
        />
      )}
    </>
  );
}
