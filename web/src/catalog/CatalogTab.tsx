// The Model Catalog tab: tiers of model cards, each with its row action, the
// active-pull pin, the pull preflight dialog and the typed delete dialog.
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { ChevronDown, ChevronRight, Loader2, Lock } from 'lucide-react';
import { formatBytes, formatDateTime, formatSizesIn, formatUnit } from '../i18n/format';
import { localeOf, type TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { freeSpaceNearest, runtimeStore, storagePath } from '../runtime/aiRuntime';
import { openExternalLink } from '../runtime/links';
import { Dialog } from '../frame/Dialog';
import { TypeToConfirmDialog } from '../frame/TypeToConfirmDialog';
import { pushToast } from '../toasts/toastStore';
import {
  canPull,
  contextText,
  diskCheck,
  isGated,
  isPulled,
  neededBytes,
  parseSizeEstimate,
  PERMISSIVE_FAMILIES,
  rowAction,
  rowState,
  sameFolder,
  type CatalogContext,
  type MeasuredSpace,
} from './logic';
import { CATALOG, HUB_WEB, TIERS, type CatalogRow, type Tier } from './rows';
import {
  cancelDelete,
  cancelPull,
  catalogContext,
  catalogView,
  closePreflight,
  confirmDelete,
  deleteSidecarRow,
  openCatalogView,
  openPreflight,
  requestDelete,
  sealCatalogOpened,
  startPull,
  type CatalogViewState,
} from './view';
import './catalog.css';

export interface PullPillProps {
  block: string;
  title: string;
  percent: number | null;
  counter?: string;
  chunk?: string;
  onClick?: () => void;
  hoverTitle?: string;
}

export function PullPill({ block, title, percent, counter, chunk, onClick, hoverTitle }: PullPillProps) {
  const width = percent === null ? null : Math.max(0, Math.min(100, percent));
  const body = (
    <>
      <Loader2 size={13} className="spin" aria-hidden="true" />
      <span className={`${block}__title`}>{title}</span>
      {counter ? <span className={`${block}__counter`}>{counter}</span> : null}
      {chunk ? <span className={`${block}__chunk`}>{chunk}</span> : null}
      <span className={`${block}__bar${width === null ? ` ${block}__bar--indeterminate` : ''}`}>
        <span className={`${block}__fill`} style={width === null ? undefined : { width: `${width}%` }} />
      </span>
    </>
  );
  return onClick ? (
    <button type="button" className={block} title={hoverTitle} aria-label={title} onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className={block} role="status" aria-live="polite" title={hoverTitle}>
      {body}
    </div>
  );
}

const CARD_ACTION_VARIANT: Record<string, string> = {
  show_download_ready_locked: 'accent',
  show_download_ready_heavy_locked: 'accent',
  show_installed_runtime_detected: 'verified',
  show_artifact_unavailable: 'warning',
  show_provider_connector: 'neutral',
};
const STATUS_VARIANT: Record<string, string> = {
  runtime_proven: 'verified',
  runtime_pending: 'neutral',
  coming_in_v1_1: 'warning',
  review_required: 'warning',
  research_required: 'neutral',
};
const SIZE_TIER_BADGES = new Set(['light', 'medium', 'heavy', 'regional', 'superheavy']);

function badgeVariant(map: Record<string, string>, key: string): string {
  return map[key] ?? 'dim';
}

interface ViewCtx {
  t: TFunction;
  ctx: CatalogContext;
  profileId?: string;
}

function RowActionView({ t, ctx, row }: ViewCtx & { row: CatalogRow }) {
  const action = rowAction(row, ctx);
  switch (action.kind) {
    case 'sidecar_delete':
      return (
        <div className="ai-runtime-row-action">
          <span className="ai-runtime-row-action__status">{t('aiRuntime.catalogAction.available')}</span>
          <button type="button" className="btn btn--small btn--danger" onClick={() => void deleteSidecarRow(t, row)}>
            {t('aiRuntime.catalogAction.delete')}
          </button>
        </div>
      );
    case 'locked':
      return (
        <div className="ai-runtime-row-action ai-runtime-row-action--locked">
          <Lock size={13} aria-hidden="true" /> {t('ai_runtime.catalog_download_locked')}
        </div>
      );
    case 'cancel':
      return (
        <div className="ai-runtime-row-action">
          <PullPill
            block="ai-runtime-pull-pill"
            title={t('aiRuntime.catalogAction.pullingTitle', { model: row.displayName })}
            percent={action.percent}
            hoverTitle={t('aiRuntime.catalogAction.pullingHint')}
          />
          <button type="button" className="btn btn--small btn--ghost" onClick={() => cancelPull(t, row)}>
            {t('aiRuntime.catalogAction.cancel')}
          </button>
        </div>
      );
    case 'delete':
      return (
        <div className="ai-runtime-row-action">
          <span className={`ai-runtime-row-action__status${action.loaded ? ' ai-runtime-row-action__status--loaded' : ''}`}>
            {t(action.loaded ? 'aiRuntime.catalogAction.loaded' : 'aiRuntime.catalogAction.available')}
          </span>
          <button type="button" className="btn btn--small btn--danger" onClick={() => requestDelete(row)}>
            {t('aiRuntime.catalogAction.delete')}
          </button>
        </div>
      );
    case 'synced':
      return <div className="ai-runtime-row-action">{t('aiRuntime.catalogAction.syncedToOllama')}</div>;
    case 'sync':
      return (
        <div className="ai-runtime-row-action">
          <button type="button" className="btn btn--small" onClick={() => openPreflight(row, row.connector.ggufRepoId ?? null)}>
            {t('aiRuntime.catalogAction.syncToOllama')}
          </button>
        </div>
      );
    default:
      return (
        <div className="ai-runtime-row-action">
          <button type="button" className="btn btn--small btn--primary" onClick={() => openPreflight(row)}>
            {t('aiRuntime.catalogAction.pull')}
          </button>
        </div>
      );
  }
}

const langShort = (t: TFunction, code: string) => t(`ai_runtime.catalog_language_short.${code}`);

function LanguageRow({ t, row }: { t: TFunction; row: CatalogRow }) {
  const [open, setOpen] = useState(false);
  if (row.primaryLanguages[0] === 'not_applicable') return null;
  const prim = open ? row.primaryLanguages : row.primaryLanguages.slice(0, 6);
  const sec = open ? row.secondaryLanguages : row.secondaryLanguages.slice(0, 3);
  const hiddenPrim = row.primaryLanguages.length - 6;
  const hiddenSec = row.secondaryLanguages.length - 3;
  return (
    <div className="model-card__languages">
      {prim.map((c) => (
        <span key={`p-${c}`} className="badge badge--accent">{langShort(t, c)}</span>
      ))}
      {!open && hiddenPrim > 0 ? (
        <button type="button" className="model-card__lang-toggle" aria-label={`Show ${hiddenPrim} more languages`} onClick={() => setOpen(true)}>
          +{hiddenPrim}
        </button>
      ) : null}
      {sec.map((c) => (
        <span key={`s-${c}`} className="badge badge--dim">{langShort(t, c)}</span>
      ))}
      {!open && hiddenSec > 0 ? (
        <button type="button" className="model-card__lang-toggle" aria-label={`Show ${hiddenSec} more secondary languages`} onClick={() => setOpen(true)}>
          +{hiddenSec}
        </button>
      ) : null}
      {open && (hiddenPrim > 0 || hiddenSec > 0) ? (
        <button type="button" className="model-card__lang-toggle" aria-label="Collapse language list" onClick={() => setOpen(false)}>
          −
        </button>
      ) : null}
    </div>
  );
}

function stateBadge(t: TFunction, row: CatalogRow, ctx: CatalogContext) {
  const st = rowState(row, ctx);
  if (st.kind === 'pulling') return <span className="badge badge--accent">{st.percent === null ? '…' : formatUnit(localeOf(t), Math.round(st.percent), 'percent')}</span>;
  if (st.kind === 'installed' || st.kind === 'sidecar_cached') {
    return <span className="badge badge--verified">{t(st.kind === 'installed' && st.loaded ? 'aiRuntime.catalogAction.loaded' : 'aiRuntime.catalogAction.available')}</span>;
  }
  return <span className={`badge badge--${badgeVariant(STATUS_VARIANT, statusOf(row))}`}>{t(row.statusKey)}</span>;
}

function statusOf(row: CatalogRow): string {
  return row.statusKey.slice('ai_runtime.catalog_status.'.length);
}

function ModelCard({ t, ctx, row, expanded, flashing, onToggle }: ViewCtx & { row: CatalogRow; expanded: boolean; flashing: boolean; onToggle: () => void }) {
  const c = row.connector;
  const proof = t(`ai_runtime.catalog_proof_status.${c.proofStatus}`);
  return (
    <article
      id={`model-card-${row.id}`}
      data-model-id={row.id}
      className={`model-card${expanded ? ' model-card--expanded' : ' model-card--collapsed'}${flashing ? ' model-card--flash' : ''}`}
    >
      <button type="button" className="model-card__header" aria-expanded={expanded} aria-controls={`model-card-body-${row.id}`} onClick={onToggle}>
        <span className="model-card__titles">
          <strong className="model-card__name">{row.displayName}</strong>
          <span className="model-card__summary muted">{t(row.summaryKey)}</span>
        </span>
        {stateBadge(t, row, ctx)}
        {expanded ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
      </button>
      <div className="model-card__badges">
        <span className={`badge badge--${badgeVariant(CARD_ACTION_VARIANT, c.cardAction)}`}>{t(`ai_runtime.catalog_action.${c.cardAction}`)}</span>
        {SIZE_TIER_BADGES.has(c.sizeTier) ? <span className={`badge badge--tier-${c.sizeTier}`}>{t(`ai_runtime.catalog_size_tier.${c.sizeTier}`)}</span> : null}
        <span className={`badge badge--${c.runtimeStatus === 'ollama_ready' ? 'neutral' : 'dim'}`}>{t(`ai_runtime.catalog_runtime.${c.runtimeStatus}`)}</span>
        {c.disabledReasons.slice(0, 3).map((r) => (
          <span key={r} className="badge badge--dim">{t(`ai_runtime.catalog_disabled_reason.${r}`)}</span>
        ))}
      </div>
      <LanguageRow t={t} row={row} />
      {expanded ? (
        <div className="model-card__body" id={`model-card-body-${row.id}`}>
          <dl className="model-card__facts">
            <dt>{t('ai_runtime.catalog_size')}</dt>
            <dd>{formatSizesIn(localeOf(t), row.approximateDownload)}</dd>
            <dt>{t('ai_runtime.catalog_memory')}</dt>
            <dd>{t(row.hardwareKey)}</dd>
            <dt>{t('ai_runtime.catalog_context')}</dt>
            <dd>{contextText(t, row.contextLength)}</dd>
            <dt>{t('ai_runtime.catalog_license')}</dt>
            <dd>{t(`ai_runtime.catalog_license_family.${row.licenseProvenance.family}`)}</dd>
            <dt>{t('ai_runtime.catalog_proof')}</dt>
            <dd>{c.lastProofDate ? `${proof} · ${formatDateTime(localeOf(t), new Date(`${c.lastProofDate}T00:00`), { dateStyle: 'medium' })}` : proof}</dd>
          </dl>
          <p className="muted model-card__use">{t(row.intendedUseKey)}</p>
          <RowActionView t={t} ctx={ctx} row={row} />
        </div>
      ) : null}
    </article>
  );
}

interface Storage {
  path: string | null;
  free: MeasuredSpace;
}

// Where the runtime keeps its models ("unknown" when it cannot be told) and
// the space free there, measured where the folder is or is to be made.
async function measureStorage(): Promise<Storage> {
  let path = 'unknown';
  try {
    const r = await storagePath();
    if (typeof r === 'string') path = r;
  } catch {
    path = 'unknown';
  }
  if (path === 'unknown') return { path, free: 'unreadable' };
  try {
    const r = await freeSpaceNearest(path);
    if (r && typeof r.bytes === 'number' && typeof r.folder === 'string') return { path, free: { folder: r.folder, bytes: r.bytes } };
  } catch {
    // Told as unreadable, below.
  }
  return { path, free: 'unreadable' };
}

// The storage, asked anew for each row the pull dialog opens on.
function useStorage(row: CatalogRow | null): Storage {
  const [storage, setStorage] = useState<Storage>({ path: null, free: null });
  useEffect(() => {
    if (!row) return;
    let gone = false;
    setStorage({ path: null, free: null });
    void measureStorage().then((s) => {
      if (!gone) setStorage(s);
    });
    return () => {
      gone = true;
    };
  }, [row]);
  return storage;
}

// What the dialog tells of the space a pull needs: the download's estimate,
// the check against the space free, that space, and the folder it was
// measured in when that is not the models folder (one not made yet is
// measured where it will be made).
function diskFacts(locale: string, row: CatalogRow, { path, free }: Storage) {
  const estimate = parseSizeEstimate(row.approximateDownload);
  const check = path === null ? 'loading' : diskCheck(estimate, free);
  const measured = free !== null && free !== 'unreadable' ? free : null;
  const available = formatBytes(locale, measured?.bytes ?? 0);
  const elsewhere = measured !== null && path !== null && !sameFolder(measured.folder, path) ? measured.folder : null;
  return { estimate, check, available, elsewhere };
}

type DiskFacts = ReturnType<typeof diskFacts>;

// The user's answers in the dialog (the licence accepted, the access
// token), cleared for each row it opens on.
function usePullAnswers(row: CatalogRow | null) {
  const [accepted, setAccepted] = useState(false);
  const [token, setToken] = useState('');
  useEffect(() => {
    setAccepted(false);
    setToken('');
  }, [row]);
  return { accepted, setAccepted, token, setToken };
}

// Opening a page outside the app, its links held while it opens; a failure
// is told in a toast.
function useLinkOpener(t: TFunction) {
  const [opening, setOpening] = useState(false);
  const open = async (url: string) => {
    setOpening(true);
    try {
      await openExternalLink(url);
    } catch {
      pushToast({ variant: 'error', message: t('aiRuntime.pull.preflight.openUrlFailed') });
    } finally {
      setOpening(false);
    }
  };
  return { opening, open };
}

type LinkOpener = ReturnType<typeof useLinkOpener>;

// The model pulled, its size, its licence with a link to it, and where it goes.
function PullFacts({ t, row, name, disk, path, link }: { t: TFunction; row: CatalogRow; name: string; disk: DiskFacts; path: string | null; link: LinkOpener }) {
  return (
    <dl className="ai-runtime-pull-modal__facts">
      <dt>{t('aiRuntime.pull.preflight.modelDisplayName')}</dt>
      <dd><code>{name}</code></dd>
      <dt>{t('aiRuntime.pull.preflight.estimatedSize')}</dt>
      <dd>{formatBytes(localeOf(t), disk.estimate)}</dd>
      <dt>{t('aiRuntime.pull.preflight.licenseFamily')}</dt>
      <dd>
        {t(`ai_runtime.catalog_license_family.${row.licenseProvenance.family}`)}{' '}
        <button type="button" className="url-link" title={row.licenseUrl} disabled={link.opening} onClick={() => void link.open(row.licenseUrl)}>
          {t('aiRuntime.pull.preflight.licenseUrl')}
        </button>
      </dd>
      <dt>{t('aiRuntime.pull.preflight.storagePath')}</dt>
      <dd><code>{path ?? '…'}</code></dd>
    </dl>
  );
}

// The disk check's outcome, and the folder the space was measured in.
function DiskCheckNote({ t, disk }: { t: TFunction; disk: DiskFacts }) {
  const { estimate, check, available, elsewhere } = disk;
  return (
    <>
      <p className={`ai-runtime-pull-modal__disk ai-runtime-pull-modal__disk--${check}`} data-disk-check={check}>
        {check === 'loading' ? (
          <>
            <Loader2 size={13} className="spin" aria-hidden="true" /> {t('aiRuntime.pull.preflight.diskCheckLoading')}
          </>
        ) : check === 'insufficient' ? (
          t('aiRuntime.pull.preflight.diskInsufficient', { needed: formatBytes(localeOf(t), neededBytes(estimate)), available })
        ) : check === 'unavailable' ? (
          t('aiRuntime.pull.preflight.diskCheckUnavailable')
        ) : (
          t('aiRuntime.pull.preflight.diskCheckPass', { available })
        )}
      </p>
      {elsewhere !== null && (
        <p className="muted ai-runtime-pull-modal__measured-at">{t('aiRuntime.pull.preflight.diskMeasuredAt', { folder: elsewhere })}</p>
      )}
    </>
  );
}

// A gated model's steps: its page to ask for access, and the token to pull with.
function GatedAccess({ t, row, link, token, onToken }: { t: TFunction; row: CatalogRow; link: LinkOpener; token: string; onToken: (token: string) => void }) {
  return (
    <div className="ai-runtime-pull-modal__gated">
      <h3>{t('ai_runtime.catalog_pull_preflight.gated_title')}</h3>
      <p>{t('ai_runtime.catalog_pull_preflight.gated_instructions')}</p>
      {row.connector.hfRepoId ? (
        <button type="button" className="btn btn--small" disabled={link.opening} onClick={() => void link.open(`${HUB_WEB}/${row.connector.hfRepoId}`)}>
          {t('ai_runtime.catalog_pull_preflight.gated_open_page')}
        </button>
      ) : null}
      <p className="ai-runtime-pull-modal__steps">{t('ai_runtime.catalog_pull_preflight.gated_steps', { url: `${HUB_WEB}/settings/tokens` })}</p>
      <label htmlFor="hf-token-input">{t('ai_runtime.catalog_pull_preflight.gated_token_label')}</label>
      <input
        id="hf-token-input"
        type="password"
        autoComplete="off"
        spellCheck={false}
        placeholder="hf_..."
        value={token}
        onChange={(e) => onToken(e.target.value)}
      />
      <p className="muted">{t('ai_runtime.catalog_pull_preflight.gated_token_privacy')}</p>
    </div>
  );
}

function PullDialog({ t }: { t: TFunction }) {
  const target = useStore(catalogView, (s) => s.preflight);
  const row = target?.row ?? null;
  const storage = useStorage(row);
  const answers = usePullAnswers(row);
  const { accepted, token } = answers;
  const link = useLinkOpener(t);
  if (!target || !row) return null;
  const disk = diskFacts(localeOf(t), row, storage);
  const family = row.licenseProvenance.family;
  const gated = isGated(row);
  const enabled = canPull({ disk: disk.check, family, accepted, gated, token });
  return (
    <Dialog
      backdropClassName="modal-backdrop modal-backdrop--ai-runtime-pull"
      className="ai-runtime-pull-modal"
      aria-labelledby="ai-runtime-pull-title"
      onClose={closePreflight}
    >
        <header className="ai-runtime-pull-modal__header">
          <div>
            <p className="eyebrow">{t('aiRuntime.pull.preflight.title')}</p>
            <h2 id="ai-runtime-pull-title">{row.displayName}</h2>
          </div>
          <button type="button" className="icon-button" aria-label={t('aiRuntime.pull.preflight.cancel')} data-dialog-close onClick={closePreflight}>
            ×
          </button>
        </header>
        <PullFacts t={t} row={row} name={target.gguf ?? row.registryId} disk={disk} path={storage.path} link={link} />
        <DiskCheckNote t={t} disk={disk} />
        {gated ? <GatedAccess t={t} row={row} link={link} token={token} onToken={answers.setToken} /> : null}
        {!PERMISSIVE_FAMILIES.has(family) ? (
          <label className="consent-checkbox">
            <input type="checkbox" checked={accepted} onChange={(e) => answers.setAccepted(e.target.checked)} />
            {t('aiRuntime.pull.preflight.restrictedAccept', { license: t(`ai_runtime.catalog_license_family.${family}`) })}
          </label>
        ) : null}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={closePreflight}>
            {t('aiRuntime.pull.preflight.cancel')}
          </button>
          <button type="button" className="btn btn--primary ai-runtime-pull-modal__confirm" disabled={!enabled} data-autofocus onClick={() => void startPull(t, accepted, token)}>
            {t('aiRuntime.pull.preflight.confirm')}
          </button>
        </div>
    </Dialog>
  );
}

function DeleteDialog({ t, profileId }: { t: TFunction; profileId?: string }) {
  const flow = useStore(catalogView, (s) => s.deleteFlow);
  if (!flow) return null;
  const token = t('aiRuntime.delete.confirmTypeToConfirm');
  return (
    <TypeToConfirmDialog
      id="ai-runtime-delete-title"
      className="ai-runtime-delete-modal"
      backdropClassName="modal-backdrop modal-backdrop--delete-confirm"
      header={<h2 id="ai-runtime-delete-title">{t('aiRuntime.delete.confirmTitle')}</h2>}
      body={t('aiRuntime.delete.confirmBody', { modelDisplayName: flow.card.displayName })}
      expect={{ word: token }}
      label={t('aiRuntime.delete.confirmTypeToConfirmLabel')}
      placeholder={token}
      inputId="ai-runtime-delete-input"
      inputClassName="ai-runtime-delete-modal__input"
      busy={flow.stage === 'in_progress'}
      busyLabel={t('aiRuntime.delete.inProgress')}
      cancelLabel={t('aiRuntime.delete.cancelButton')}
      confirmLabel={t('aiRuntime.delete.confirmButton')}
      confirmClassName="ai-runtime-delete-modal__confirm"
      onCancel={cancelDelete}
      onConfirm={() => void confirmDelete(t, profileId)}
    />
  );
}

const ROWS_BY_TIER: [Tier, CatalogRow[]][] = TIERS.map((tier) => [tier, CATALOG.filter((r) => r.tier === tier)] as [Tier, CatalogRow[]]).filter(([, rows]) => rows.length > 0);

// The catalog's view opened (its caches scanned, pulls' progress heard) and
// its opening sealed, once per showing; closed when it goes.
function useCatalogShowing(profileId: string | undefined, stopFlash: () => void) {
  useEffect(() => {
    const close = openCatalogView();
    void sealCatalogOpened(profileId);
    return () => {
      close();
      stopFlash();
    };
    // Once per showing of the catalog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

const toggled = (set: Set<string>, id: string) => {
  const next = new Set(set);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
};

// Which tiers and cards are open, and a jump to a card: its tier and the
// card opened, scrolled to, and flashed for a moment.
function useOpenCards() {
  const [openTiers, setOpenTiers] = useState<Set<string>>(new Set());
  const [openCards, setOpenCards] = useState<Set<string>>(new Set());
  const [flash, setFlash] = useState<string | null>(null);
  const flashTimer = useRef<number | undefined>(undefined);
  const jump = (row: CatalogRow) => {
    setOpenTiers((s) => new Set(s).add(row.tier));
    setOpenCards((s) => new Set(s).add(row.id));
    requestAnimationFrame(() => {
      document.getElementById(`model-card-${row.id}`)?.scrollIntoView({ behavior: 'smooth', block: 'center' });
      setFlash(row.id);
      window.clearTimeout(flashTimer.current);
      flashTimer.current = window.setTimeout(() => setFlash((cur) => (cur === row.id ? null : cur)), 1400);
    });
  };
  return {
    openTiers,
    toggleTier: (tier: string) => setOpenTiers((s) => toggled(s, tier)),
    openCards,
    toggleCard: (id: string) => setOpenCards((s) => toggled(s, id)),
    flash,
    jump,
    stopFlash: () => window.clearTimeout(flashTimer.current),
  };
}

type OpenCards = ReturnType<typeof useOpenCards>;

// The first running pull, pinned above the tiers; a click jumps to its card.
function ActivePullPin({ t, view, onJump }: { t: TFunction; view: CatalogViewState; onJump: (row: CatalogRow) => void }) {
  const firstPulling = view.pullingIds.length > 0 ? CATALOG.find((r) => r.id === view.pullingIds[0]) : undefined;
  if (!firstPulling) return null;
  return (
    <div className="catalog-active-pull-pin">
      <PullPill
        block="ai-runtime-pull-pill"
        title={t('aiRuntime.catalogAction.pullingTitle', { model: firstPulling.displayName })}
        percent={view.pullProgress[firstPulling.id] ?? null}
        hoverTitle={t('ai_runtime.catalog_active_pull_hint')}
        onClick={() => onJump(firstPulling)}
      />
      {view.pullingIds.length > 1 ? <span className="badge badge--dim">+{view.pullingIds.length - 1}</span> : null}
    </div>
  );
}

// One tier: its header with how many of its rows are pulled, and its cards when open.
function TierSection({ t, ctx, tier, rows, cards }: ViewCtx & { tier: Tier; rows: CatalogRow[]; cards: OpenCards }) {
  const open = cards.openTiers.has(tier);
  const pulled = rows.filter((r) => isPulled(r, ctx)).length;
  return (
    <section className={`catalog-tier${open ? ' catalog-tier--expanded' : ' catalog-tier--collapsed'}`} data-tier={tier}>
      <button type="button" className="catalog-tier__header" aria-expanded={open} aria-controls={`catalog-tier-grid-${tier}`} onClick={() => cards.toggleTier(tier)}>
        {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
        <span className="catalog-tier__titles">
          <strong>{t(`ai_runtime.catalog_${tier}`)}</strong>
          <span className="muted">{t(`ai_runtime.catalog_${tier}_note`)}</span>
        </span>
        <span className="badge badge--neutral">{t('ai_runtime.catalog_tier_count', { pulled, count: rows.length })}</span>
      </button>
      {open ? (
        <div className="model-catalog-grid" id={`catalog-tier-grid-${tier}`}>
          {rows.map((row) => (
            <ModelCard
              key={row.id}
              t={t}
              ctx={ctx}
              row={row}
              expanded={cards.openCards.has(row.id)}
              flashing={cards.flash === row.id}
              onToggle={() => cards.toggleCard(row.id)}
            />
          ))}
        </div>
      ) : null}
    </section>
  );
}

export function CatalogTab({ t, profileId }: { t: TFunction; profileId?: string }) {
  const view = useStore(catalogView, (s) => s);
  const report = useStore(runtimeStore, (s) => s.localAiRuntime);
  const cards = useOpenCards();
  useCatalogShowing(profileId, cards.stopFlash);
  const ctx = catalogContext(view, report.models, report.loaded_models);
  return (
    <div className="runtime-tab-panel model-catalog">
      <div className="provider-card provider-card--wide">
        <h3>{t('ai_runtime.catalog_title')}</h3>
        <p>{t('ai_runtime.catalog_note')}</p>
        <p className="muted">{t('ai_runtime.catalog_license_note')}</p>
      </div>
      <ActivePullPin t={t} view={view} onJump={cards.jump} />
      {ROWS_BY_TIER.map(([tier, rows]) => (
        <TierSection key={tier} t={t} ctx={ctx} tier={tier} rows={rows} cards={cards} />
      ))}
      <PullDialog t={t} />
      <DeleteDialog t={t} profileId={profileId} />
    </div>
  );
}
