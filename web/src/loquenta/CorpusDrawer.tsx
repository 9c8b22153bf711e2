// The docs drawer: the user's corpora with their counts and actions, the
// re-index pill, and the create and delete dialogs.
import { useRef, useState, type KeyboardEvent } from 'react';
import { AlertTriangle, Check, Copy, Loader2, MoreHorizontal, X } from 'lucide-react';
import { formatSizesIn, isolate } from '../i18n/format';
import { localeOf, type TFunction } from '../i18n/translate';
import { moveInMenu, useMenu } from '../frame/keyboard';
import { errorText } from '../lib/errors';
import { openerFailure } from '../lib/folderOpener';
import { useCopy } from '../lib/useCopy';
import { useStore } from '../lib/store';
import {
  corpusById,
  corpusStore,
  createCorpus,
  defaultEmbedModel,
  deleteCorpus,
  EMBED_MODELS,
  MULTILINGUAL_SUBTAGS,
  primarySubtag,
  reindexCorpus,
  renameCorpus,
  revealCorpus,
  selectCorpus,
  type CorpusMeta,
} from '../stores/corpusStore';
import { Dialog, Drawer } from '../frame/Dialog';
import { TypeToConfirmDialog } from '../frame/TypeToConfirmDialog';
import { pushToast } from '../toasts/toastStore';
import { relativeTime } from './SessionDrawer';
import { reportFailure } from '../toasts/actionFailed';
import { auditSealFailureText } from '../stores/appCommands';
import { PullModelPopover, useInstalledNames, usePullPopover } from './RagComposerToggle';

function languageName(t: TFunction, locale: string): string {
  const tag = primarySubtag(locale);
  const key = `rag.languages.${tag}`;
  const name = t(key);
  return name === key ? tag : name;
}

// Opens the corpus's documents folder in the desktop's file manager. When
// that cannot be done, the toast names the folder and then the reason, and
// the folder stays shown in the corpus's row to be copied.
export async function openDocsFolder(t: TFunction, id: string): Promise<void> {
  try {
    await revealCorpus(id);
  } catch (e) {
    const reason = openerFailure(t, e);
    const path = corpusById(id)?.docsPath;
    pushToast({
      variant: 'error',
      title: t('toasts.failed.corpusFolder'),
      message: path ? t('rag.errors.open_folder_failed', { path, reason }) : reason,
    });
  }
}

// Where the corpus's documents go, readable and copied with one click.
function DocsFolder({ t, path }: { t: TFunction; path: string }) {
  const [copied, copy] = useCopy();
  const label = copied ? t('rag.item.docs_folder_copied') : t('rag.item.copy_docs_folder');
  return (
    <div className="corpus-item__folder" onClick={(e) => e.stopPropagation()}>
      <span className="corpus-item__folder-label">{t('rag.item.docs_folder')}</span>
      <code className="corpus-item__folder-path" dir="ltr">{path}</code>
      <button type="button" className="icon-button corpus-item__folder-copy" title={label} aria-label={label} onClick={() => void copy(path)}>
        {copied ? <Check size={12} aria-hidden="true" /> : <Copy size={12} aria-hidden="true" />}
      </button>
    </div>
  );
}

function CreateDialog({ t, locale, onClose }: { t: TFunction; locale: string; onClose: () => void }) {
  const [title, setTitle] = useState('');
  const [model, setModel] = useState(() => defaultEmbedModel(locale));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  const multilingualLocale = MULTILINGUAL_SUBTAGS.has(primarySubtag(locale));
  const close = () => {
    if (!busy) onClose();
  };
  const confirm = async () => {
    setBusy(true);
    setError(false);
    try {
      const id = await createCorpus(title.trim(), model);
      selectCorpus(id);
      await openDocsFolder(t, id);
      onClose();
    } catch {
      setError(true);
      setBusy(false);
    }
  };
  return (
    <Dialog
      backdropClassName="dialog-backdrop"
      className="persona-modal corpus-create-modal"
      aria-labelledby="corpus-create-title"
      onClose={close}
      escape={!busy}
    >
        <h2 id="corpus-create-title">{t('rag.create.title')}</h2>
        <label className="persona-modal__field">
          {t('rag.create.title_label')}
          <input
            autoFocus
            maxLength={120}
            value={title}
            placeholder={t('rag.create.title_placeholder')}
            onChange={(e) => setTitle(e.target.value)}
          />
        </label>
        <fieldset className="corpus-create-modal__models" role="radiogroup">
          <legend>{t('rag.create.embed_model_label')}</legend>
          {EMBED_MODELS.map((m) => (
            <label key={m.id} className="corpus-create-modal__model">
              <input type="radio" name="embed-model" checked={model === m.id} onChange={() => setModel(m.id)} />
              <span>
                <strong>{m.displayName}</strong> <span className="muted">{formatSizesIn(localeOf(t), m.approximateDownload)}</span>
                <br />
                <small className="muted">
                  {!m.multilingual
                    ? t('rag.create.embed_model_default_summary')
                    : multilingualLocale
                      ? t('rag.create.embed_model_multilingual_summary_recommended', { language: languageName(t, locale) })
                      : t('rag.create.embed_model_multilingual_summary_default')}
                </small>
              </span>
            </label>
          ))}
        </fieldset>
        <p className="muted">{t('rag.create.post_create_hint')}</p>
        {error && <p className="persona-modal__error">{t('rag.errors.create_failed')}</p>}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={close}>
            {t('rag.create.cancel')}
          </button>
          <button type="button" className="btn btn--primary corpus-create-modal__confirm" disabled={title.trim() === '' || busy} onClick={() => void confirm()}>
            {t('rag.create.confirm')}
          </button>
        </div>
    </Dialog>
  );
}

function DeleteDialog({ t, corpus, onClose }: { t: TFunction; corpus: CorpusMeta; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  const confirm = async () => {
    setBusy(true);
    setError(false);
    try {
      await deleteCorpus(corpus.id);
      onClose();
    } catch {
      setError(true);
      setBusy(false);
    }
  };
  return (
    <TypeToConfirmDialog
      id="corpus-delete-title"
      className="persona-modal persona-modal--delete"
      header={<h2 id="corpus-delete-title">{t('rag.delete.title')}</h2>}
      body={t('rag.delete.body', { title: corpus.title })}
      expect={{ name: corpus.title }}
      label={t('rag.delete.confirm_label')}
      placeholder={t('rag.delete.confirm_placeholder', { title: corpus.title })}
      error={error ? t('rag.errors.delete_failed') : null}
      busy={busy}
      cancelLabel={t('rag.delete.cancel')}
      confirmLabel={t('rag.delete.confirm_button')}
      onCancel={onClose}
      onConfirm={() => void confirm()}
    />
  );
}

export async function runReindex(t: TFunction, corpus: CorpusMeta): Promise<void> {
  try {
    const summary = await reindexCorpus(corpus.id);
    pushToast({
      variant: 'success',
      title: t('toasts.rag.reindex_complete'),
      message: `"${isolate(corpus.title)}" — ${t('toasts.rag.reindex_complete_detail', { count: summary.chunksAdded })}`,
    });
    if (summary.fileErrors.length > 0) {
      pushToast({
        variant: 'warn',
        title: t('toasts.rag.reindex_file_errors_title', { count: summary.fileErrors.length }),
        message: summary.fileErrors.map((e) => `${isolate(e.relPath)}: ${isolate(e.reason)}`).join('\n'),
      });
    }
    if (summary.metaSaveError !== undefined) reportFailure(t, 'corpusMeta', summary.metaSaveError);
  } catch (e) {
    const text = auditSealFailureText(t, e) ?? errorText(e);
    if (text.startsWith('ollama_unreachable')) {
      pushToast({ variant: 'actionRequired', title: t('toasts.rag.ollama_unreachable_title'), message: t('toasts.rag.ollama_unreachable_detail') });
    } else {
      pushToast({ variant: 'error', title: t('toasts.rag.reindex_failed'), message: t('toasts.rag.reindex_failed_detail', { title: corpus.title, reason: text }) });
    }
  }
}

interface RowProps {
  t: TFunction;
  corpus: CorpusMeta;
  active: boolean;
  needsPull: boolean;
  reindexing: boolean;
  flash: boolean;
  onDelete: () => void;
  onPull: () => void;
}

// A row's menu: open state, closing on a click outside or on Escape.
function useCorpusMenu() {
  const [menu, setMenu] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  // The open menu is the newest layer: Escape closes it and leaves the drawer.
  useMenu(menu, () => setMenu(false), menuRef);
  return { menu, setMenu, menuRef };
}

// A row's actions (re-index, reveal, rename) with the busy flag that holds the
// row while one runs, and the title being typed while renaming.
function useCorpusRowActions(
  t: TFunction,
  corpus: CorpusMeta,
  props: { needsPull: boolean; reindexing: boolean; onPull: () => void },
  setMenu: (open: boolean) => void,
) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const act = async (fn: () => Promise<void>) => {
    setMenu(false);
    setBusy(true);
    try {
      await fn();
    } catch {
      // Rename and reveal failures leave the row as it was.
    } finally {
      setBusy(false);
    }
  };
  const reindex = () => {
    setMenu(false);
    if (props.needsPull) return props.onPull();
    if (busy || props.reindexing) return;
    void act(() => runReindex(t, corpus));
  };
  const saveRename = () => {
    const text = (renaming ?? '').trim();
    setRenaming(null);
    if (text !== '' && text !== corpus.title) void act(() => renameCorpus(corpus.id, text));
  };
  return { renaming, setRenaming, busy, act, reindex, saveRename };
}

type CorpusActions = ReturnType<typeof useCorpusRowActions>;

// The title field with its save and cancel buttons, shown while renaming.
function CorpusRename({ t, value, onChange, onSave, onCancel }: { t: TFunction; value: string; onChange: (v: string) => void; onSave: () => void; onCancel: () => void }) {
  return (
    <div className="session-item__rename" onClick={(e) => e.stopPropagation()}>
      <input
        autoFocus
        className="session-item__rename-input"
        dir="auto"
        maxLength={120}
        aria-label={t('rag.rename.label')}
        value={value}
        onFocus={(e) => e.target.select()}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onSave();
          if (e.key === 'Escape') {
            // The rename takes this Escape; the drawer stays open.
            e.preventDefault();
            onCancel();
          }
        }}
      />
      <button type="button" className="icon-button" aria-label={t('rag.rename.save')} onClick={onSave}>
        <Check size={13} />
      </button>
      <button type="button" className="icon-button" aria-label={t('rag.rename.cancel')} onClick={onCancel}>
        <X size={13} />
      </button>
    </div>
  );
}

// A corpus's model, the pull warning, its counts or re-index progress, the
// first-run hint and its docs folder.
function CorpusDetails({ t, corpus, needsPull, reindexing, pullHint }: { t: TFunction; corpus: CorpusMeta; needsPull: boolean; reindexing: boolean; pullHint: string }) {
  const progress = useStore(corpusStore, (s) => s.reindexProgress[corpus.id] ?? null);
  return (
    <>
      <div className="corpus-item__meta">
        <span className="corpus-item__model" title={corpus.embedModel} dir="ltr">
          {corpus.embedModel}
        </span>
        {needsPull && (
          <span className="corpus-item__needs-pull" title={pullHint}>
            <AlertTriangle size={12} /> {t('rag.item.needs_pull_indicator')}
          </span>
        )}
      </div>
      <div className="corpus-item__counts">
        {reindexing
          ? t('rag.item.reindexing', {
              current: progress?.docIndex ?? 0,
              total: progress?.docCount ?? 0,
              chunks: t('rag.item.chunks', { count: progress?.chunksEmbedded ?? 0 }),
            })
          : `${t('rag.item.docs', { count: corpus.docCount })} · ${t('rag.item.chunks', { count: corpus.chunkCount })} · ${
              corpus.lastIndexedAt ? t('rag.item.last_indexed', { when: relativeTime(corpus.lastIndexedAt, localeOf(t)) }) : t('rag.item.never_indexed')
            }`}
      </div>
      {corpus.docCount === 0 && !reindexing && <p className="corpus-item__hint">{t('rag.item.first_run_hint')}</p>}
      {corpus.docsPath && <DocsFolder t={t} path={corpus.docsPath} />}
    </>
  );
}

// A row's "…" button and the menu it opens: re-index, reveal, rename, delete.
interface CorpusMenuProps {
  t: TFunction;
  corpus: CorpusMeta;
  m: ReturnType<typeof useCorpusMenu>;
  a: CorpusActions;
  disabled: boolean;
  pullHint?: string;
  onDelete: () => void;
}

function CorpusMenu({ t, corpus, m, a, disabled, pullHint, onDelete }: CorpusMenuProps) {
  const { menu, setMenu, menuRef } = m;
  return (
    <div className="session-item__menu-anchor" ref={menuRef} onClick={(e) => e.stopPropagation()}>
      <button
        type="button"
        className="icon-button corpus-item__menu-button"
        aria-label={t('rag.item.menu_aria', { title: corpus.title })}
        aria-haspopup="menu"
        aria-expanded={menu}
        disabled={disabled}
        onClick={() => setMenu(!menu)}
      >
        <MoreHorizontal size={14} />
      </button>
      {menu && (
        <div className="session-item-menu corpus-item-menu" role="menu" onKeyDown={moveInMenu}>
          <button type="button" role="menuitem" className="session-item-menu__item" title={pullHint} onClick={a.reindex}>
            {t('rag.item.menu.reindex')}
          </button>
          <button type="button" role="menuitem" className="session-item-menu__item" onClick={() => void a.act(() => openDocsFolder(t, corpus.id))}>
            {t('rag.item.menu.reveal_in_explorer')}
          </button>
          <button
            type="button"
            role="menuitem"
            className="session-item-menu__item"
            onClick={() => {
              setMenu(false);
              a.setRenaming(corpus.title);
            }}
          >
            {t('rag.item.menu.rename')}
          </button>
          <hr className="session-item-menu__divider" />
          <button
            type="button"
            role="menuitem"
            className="session-item-menu__item session-item-menu__item--danger"
            onClick={() => {
              setMenu(false);
              onDelete();
            }}
          >
            {t('rag.item.menu.delete')}
          </button>
        </div>
      )}
    </div>
  );
}

function CorpusRow({ t, corpus, active, needsPull, reindexing, flash, onDelete, onPull }: RowProps) {
  const m = useCorpusMenu();
  const a = useCorpusRowActions(t, corpus, { needsPull, reindexing, onPull }, m.setMenu);
  const { renaming, busy } = a;
  const pullHint = t('rag.composer.disabled_needs_pull', { model: corpus.embedModel });
  const choose = () => selectCorpus(active ? null : corpus.id);
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (renaming !== null || e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      choose();
    }
  };
  const cls = ['corpus-item', active && 'corpus-item--active', needsPull && 'corpus-item--needs-pull', flash && 'corpus-drawer__row--flash']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={cls}
      role="button"
      tabIndex={0}
      data-corpus-id={corpus.id}
      aria-pressed={active}
      aria-label={t('rag.item.select_aria', { title: corpus.title })}
      title={corpus.title}
      onClick={() => renaming === null && !busy && !reindexing && choose()}
      onKeyDown={onKey}
    >
      <div className="corpus-item__main">
        {renaming !== null ? (
          <CorpusRename t={t} value={renaming} onChange={a.setRenaming} onSave={a.saveRename} onCancel={() => a.setRenaming(null)} />
        ) : (
          <div className="corpus-item__title">
            <span dir="auto">{corpus.title}</span>
            {active && <span className="badge badge--verified">{t('rag.item.active_label')}</span>}
          </div>
        )}
        <CorpusDetails t={t} corpus={corpus} needsPull={needsPull} reindexing={reindexing} pullHint={pullHint} />
      </div>
      {renaming === null && (
        <CorpusMenu t={t} corpus={corpus} m={m} a={a} disabled={busy || reindexing} pullHint={needsPull ? pullHint : undefined} onDelete={onDelete} />
      )}
    </div>
  );
}

function ReindexPill({ t, onJump }: { t: TFunction; onJump: (id: string) => void }) {
  const st = useStore(corpusStore, (s) => s);
  const id = st.reindexingIds[0];
  const corpus = id !== undefined ? corpusById(id) : undefined;
  if (!corpus) return null;
  const p = st.reindexProgress[corpus.id] ?? null;
  const done = p?.docIndex ?? 0;
  const total = p?.docCount ?? 0;
  const chunks = p?.chunksEmbedded ?? 0;
  const label = t('rag.reindex_pill.label', { title: corpus.title });
  const width = total > 0 ? Math.max(0, Math.min(100, Math.round((done / total) * 100))) : null;
  return (
    <button type="button" className="reindex-pill" title={t('rag.reindex_pill.click_hint')} aria-label={label} onClick={() => onJump(corpus.id)}>
      <span className="reindex-pill__label">
        <Loader2 size={12} className="spin" /> {label}
      </span>
      <span className="reindex-pill__counter">
        {total > 0 ? t('rag.reindex_pill.counter', { done, total }) : t('rag.reindex_pill.counter_unknown', { done })}
        {chunks > 0 && ` · ${t('rag.reindex_pill.chunks', { count: chunks })}`}
      </span>
      <span className={`reindex-pill__bar${width === null ? ' reindex-pill__bar--indeterminate' : ''}`}>
        <span style={width === null ? undefined : { width: `${width}%` }} />
      </span>
    </button>
  );
}

export function CorpusDrawer({ t, open, locale, onClose }: { t: TFunction; open: boolean; locale: string; onClose: () => void }) {
  const st = useStore(corpusStore, (s) => s);
  const installed = useInstalledNames();
  const [creating, setCreating] = useState(false);
  const [deleting, setDeleting] = useState<CorpusMeta | null>(null);
  const [flashId, setFlashId] = useState<string | null>(null);
  const [pullModel, setPullModel] = usePullPopover(installed);
  const bodyRef = useRef<HTMLDivElement>(null);
  if (!open) return null;
  const jump = (id: string) => {
    const row = bodyRef.current?.querySelector(`[data-corpus-id="${id}"]`);
    row?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    setFlashId(id);
    setTimeout(() => setFlashId((x) => (x === id ? null : x)), 1000);
  };
  const tag = primarySubtag(locale);
  const count = st.corpora.length;
  return (
    <>
      <Drawer backdropClassName="corpus-drawer__backdrop" className="corpus-drawer" aria-label={t('rag.drawer.title')} onClose={onClose}>
        <header className="corpus-drawer__header">
          <h2>{t('rag.drawer.title')}</h2>
          <div className="corpus-drawer__header-actions">
            <button type="button" className="btn btn--small corpus-drawer__new" onClick={() => setCreating(true)}>
              {t('rag.drawer.new_button')}
            </button>
            <button type="button" className="icon-button" aria-label={t('rag.drawer.close_aria')} data-dialog-close onClick={onClose}>
              <X size={16} />
            </button>
          </div>
        </header>
        <div className="corpus-drawer__pill-slot">
          <ReindexPill t={t} onJump={jump} />
        </div>
        <div className="corpus-drawer__body" ref={bodyRef}>
          {st.isHydrating && count === 0 ? (
            <p className="muted">…</p>
          ) : count === 0 ? (
            <div className="session-drawer__empty">
              <h3>{t('rag.drawer.empty.title')}</h3>
              <p>{t('rag.drawer.empty.body')}</p>
              {MULTILINGUAL_SUBTAGS.has(tag) && <p>{t('rag.drawer.empty_multilingual_hint', { language: languageName(t, locale) })}</p>}
            </div>
          ) : (
            st.corpora.map((c) => (
              <CorpusRow
                key={c.id}
                t={t}
                corpus={c}
                active={c.id === st.activeCorpusId}
                needsPull={!installed.has(c.embedModel)}
                reindexing={st.reindexingIds.includes(c.id)}
                flash={flashId === c.id}
                onDelete={() => setDeleting(c)}
                onPull={() => setPullModel(c.embedModel)}
              />
            ))
          )}
          {pullModel !== null && <PullModelPopover t={t} model={pullModel} onClose={() => setPullModel(null)} />}
        </div>
        <footer className="corpus-drawer__footer">
          <span>{t('rag.drawer.corpus_count', { count })}</span>
          {count > 0 && st.activeCorpusId === null && <span>{t('rag.drawer.pick_a_corpus_hint')}</span>}
        </footer>
      </Drawer>
      {creating && <CreateDialog t={t} locale={locale} onClose={() => setCreating(false)} />}
      {deleting && <DeleteDialog t={t} corpus={deleting} onClose={() => setDeleting(null)} />}
    </>
  );
}
