// The AI runtime module: its frame with the four tabs and the Local tab
// (setup guidance, status cards, the Sync Brain dialog and overlay).
import { useEffect, useState, type ReactNode } from 'react';
import { Cpu, Loader2, RefreshCw } from 'lucide-react';
import { freeSpaceNearest, storagePath } from './aiRuntime';
import { sameFolder } from '../catalog/logic';
import { openLink } from './links';
import { useRuntimeWatch } from './runtimeWatch';
import { vitalsText } from './vitalsText';
import { formatBytes, formatParameterCount } from '../i18n/format';
import { localeOf, type TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { Dialog } from '../frame/Dialog';
import { onTabListKeyDown } from '../frame/tabList';
import {
  chatModels,
  chooseLocalModel,
  confirmSyncSelectedBrain,
  refreshRuntimeWithNotice,
  refreshSystemVitals,
  runtimeNeedsSetup,
  runtimeStatusVariant,
  runtimeStore,
  selectedLoadedModel,
  selectedModelMeta,
  setLocalModelSyncKeepAlive,
  setLocalModelSyncOnBoot,
  setSyncConfirmOpen,
  syncSelectedBrain,
  type AiRuntimeTab,
  type RuntimeNotice,
} from './aiRuntime';

const TABS: AiRuntimeTab[] = ['local', 'providers', 'catalog', 'privacy'];

export interface RuntimePanelProps {
  t: TFunction;
  profileId: string;
  onNotice: RuntimeNotice;
  tab: AiRuntimeTab;
  onTab: (tab: AiRuntimeTab) => void;
  // Views of the other tabs, supplied by the panels that own them.
  tabViews?: Partial<Record<AiRuntimeTab, ReactNode>>;
}

// The models' folder and the space free there; a folder not made yet is
// measured at its nearest existing parent, which the line then names.
function StorageLine({ t }: { t: TFunction }) {
  const [line, setLine] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    void (async () => {
      try {
        const path = await storagePath();
        let free = '';
        let elsewhere: string | null = null;
        try {
          const r = await freeSpaceNearest(path);
          if (r && typeof r.bytes === 'number' && typeof r.folder === 'string') {
            free = formatBytes(localeOf(t), r.bytes);
            if (!sameFolder(r.folder, path)) elsewhere = r.folder;
          }
        } catch {
          // The path is still worth showing without its free space.
        }
        const text = free ? t('ai_runtime.storage_line', { path, free }) : t('ai_runtime.storage_path', { path });
        if (!gone) setLine(elsewhere === null ? text : `${text} ${t('aiRuntime.pull.preflight.diskMeasuredAt', { folder: elsewhere })}`);
      } catch {
        if (!gone) setLine(null);
      }
    })();
    return () => {
      gone = true;
    };
  }, [t]);
  return line ? <p className="muted runtime-storage">{line}</p> : null;
}

const SETUP_SYSTEMS = ['windows', 'macos', 'linux'] as const;

function SetupBlock({ t, onNotice }: { t: TFunction; onNotice: RuntimeNotice }) {
  return (
    <section className="runtime-setup">
      <div className="provider-card provider-card--wide">
        <h3>{t('ai_runtime.setup_title')}</h3>
        <p>{t('ai_runtime.setup_note')}</p>
        <p className="muted">{t('ai_runtime.setup_no_silent_install')}</p>
        <button type="button" className="btn" onClick={() => void refreshRuntimeWithNotice(onNotice)}>
          {t('ai_runtime.setup_refresh')}
        </button>
      </div>
      <div className="provider-grid">
        {SETUP_SYSTEMS.map((sys) => {
          const url = t(`ai_runtime.setup_${sys}_url`);
          return (
            <div key={sys} className="provider-card">
              <h4>{t(`ai_runtime.setup_${sys}_title`)}</h4>
              <p>{t(`ai_runtime.setup_${sys}_note`)}</p>
              <button
                type="button"
                className="url-link"
                onClick={() => openLink(t, url)}
              >
                {url}
              </button>
            </div>
          );
        })}
        <div className="provider-card provider-card--planned">
          <h4>
            {t('ai_runtime.setup_managed_title')} <span className="badge">{t('common.pending')}</span>
          </h4>
          <p>{t('ai_runtime.setup_managed_note')}</p>
          <button type="button" className="btn" disabled>
            {t('ai_runtime.setup_managed_action')}
          </button>
        </div>
      </div>
    </section>
  );
}

function LocalTab({ t, profileId, onNotice }: RuntimePanelProps) {
  const s = useStore(runtimeStore, (x) => x);
  const report = s.localAiRuntime;
  const loaded = selectedLoadedModel(s);
  const meta = selectedModelMeta(s);
  const size = meta?.details?.parameter_size;
  const modelLine = size ? t('ai_runtime.model_warning', { size: formatParameterCount(localeOf(t), size) }) : t('ai_runtime.model_warning_unknown');
  const runtimeDown = runtimeNeedsSetup(report.status);
  const storedOnly = s.selectedLocalModel !== null && s.selectedLocalModel !== '' && !report.models.some((m) => m.name === s.selectedLocalModel);
  const vitals = vitalsText(t, s.systemVitals);
  return (
    <>
      {runtimeNeedsSetup(report.status) && <SetupBlock t={t} onNotice={onNotice} />}
      <div className="status-grid">
        <div className="status-card">
          <h3>{t('ai_runtime.title')}</h3>
          <p>{t(`ai_runtime.status.${report.status}`)}</p>
          <p className="muted">
            {report.models.length > 0
              ? t('ai_runtime.model_count', { count: report.models.length })
              : t(`ai_runtime.status.${report.status}`)}
          </p>
          <StorageLine t={t} />
        </div>
        <div className="status-card">
          <h3>{t('ai_runtime.preferred_brain')}</h3>
          <select
            className="runtime-select"
            value={s.selectedLocalModel ?? ''}
            disabled={report.models.length === 0}
            onChange={(e) => chooseLocalModel(e.target.value, profileId, onNotice)}
            aria-label={t('ai_runtime.preferred_brain')}
          >
            <option value="">{t('ai_runtime.no_model_selected')}</option>
            {/* The stored preference stays shown while the runtime cannot list it. */}
            {storedOnly && <option value={s.selectedLocalModel!}>{s.selectedLocalModel}</option>}
            {chatModels(report).map((m) => (
              <option key={m.name} value={m.name}>
                {m.name}
              </option>
            ))}
          </select>
          <p className="muted">
            {s.selectedLocalModel
              ? t('ai_runtime.selected_model', { model: s.selectedLocalModel })
              : t('ai_runtime.no_model_selected')}
          </p>
        </div>
        <div className="status-card">
          <h3>{t('ai_runtime.loaded_brains')}</h3>
          <p>
            {loaded
              ? t('ai_runtime.loaded_selected', { model: loaded.name })
              : t('ai_runtime.loaded_count', { count: report.loaded_models.length })}
          </p>
          <p className="muted">{modelLine}</p>
          <p className="muted" dir="auto">{vitals.warnings}</p>
          {vitals.unsupported !== null && <p className="muted">{vitals.unsupported}</p>}
          {vitals.hint !== null && <p className="muted" dir="auto">{vitals.hint}</p>}
          <button
            type="button"
            className="btn btn--primary runtime-sync"
            disabled={!s.selectedLocalModel || s.syncingModel !== null || runtimeDown}
            onClick={() => syncSelectedBrain(onNotice)}
          >
            {s.syncingModel !== null ? t('ai_runtime.syncing') : t('ai_runtime.sync_brain')}
          </button>
        </div>
      </div>
    </>
  );
}

function SyncDialog({ t, onNotice }: { t: TFunction; onNotice: RuntimeNotice }) {
  const s = useStore(runtimeStore, (x) => x);
  if (!s.syncConfirmOpen) return null;
  const model = s.selectedLocalModel ?? '--';
  const vitals = vitalsText(t, s.systemVitals);
  const detail = [
    t('ai_runtime.confirm_sync_model', { model }),
    t('system_vitals.provider_status_line', { provider: s.systemVitals.provider_key, status: vitals.status }),
    vitals.warnings,
  ]
    .filter((l) => l !== '')
    .join('\n');
  return (
    <Dialog
      backdropClassName="dialog-backdrop"
      backdropCloses={false}
      className="sync-confirm"
      aria-labelledby="sync-confirm-title"
      onClose={() => setSyncConfirmOpen(false)}
    >
        <p className="eyebrow">{t('ai_runtime.sync_modal.eyebrow')}</p>
        <h2 id="sync-confirm-title">{t('ai_runtime.sync_modal.title', { model })}</h2>
        <p>{t('ai_runtime.sync_modal.body', { model })}</p>
        <fieldset className="sync-confirm__keep-alive">
          <legend>{t('ai_runtime.sync_modal.keepAliveLabel')}</legend>
          {(['10m', 'session'] as const).map((v) => (
            <label key={v}>
              <input
                type="radio"
                name="sync-confirm-keep-alive"
                value={v}
                checked={s.localModelSyncKeepAlive === v}
                onChange={() => setLocalModelSyncKeepAlive(v)}
              />
              {t(`ai_runtime.sync_modal.keepAlive_${v}`)}
            </label>
          ))}
        </fieldset>
        <label className="sync-confirm__boot">
          <input
            type="checkbox"
            checked={s.localModelSyncOnBoot}
            onChange={(e) => setLocalModelSyncOnBoot(e.target.checked)}
          />
          {t('ai_runtime.sync_modal.syncOnBootLabel')}
        </label>
        <p className="muted">{t('ai_runtime.sync_modal.syncOnBootHint')}</p>
        <pre className="sync-confirm__detail">{detail}</pre>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={() => setSyncConfirmOpen(false)}>
            {t('ai_runtime.sync_modal.cancel')}
          </button>
          <button type="button" className="btn btn--primary" data-autofocus onClick={() => void confirmSyncSelectedBrain(onNotice)}>
            {t('ai_runtime.sync_modal.confirm')}
          </button>
        </div>
    </Dialog>
  );
}

function SyncOverlay({ t }: { t: TFunction }) {
  const model = useStore(runtimeStore, (x) => x.syncingModel);
  if (model === null) return null;
  return (
    <div className="brain-sync-overlay" role="status" aria-live="polite">
      <div className="brain-sync-overlay__glyph">
        <Cpu size={28} />
        <Loader2 size={44} className="spin" />
      </div>
      <h3>{t('ai_runtime.syncing_title')}</h3>
      <p>{t('ai_runtime.syncing_body', { model })}</p>
      <small>{t('ai_runtime.syncing_note')}</small>
    </div>
  );
}

export function RuntimePanel(props: RuntimePanelProps) {
  const { t, onNotice, tabViews, tab, onTab } = props;
  const status = useStore(runtimeStore, (x) => x.localAiRuntime.status);
  const variant = runtimeStatusVariant(status);
  // Every tab shows what the runtime has (the catalog its installed and
  // loaded models): the module follows it while it is shown.
  useRuntimeWatch();
  // Opening the module checks the runtime.
  useEffect(() => {
    void refreshRuntimeWithNotice(onNotice);
    // Once per opening of the module.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const refresh = () => {
    void refreshRuntimeWithNotice(onNotice);
    void refreshSystemVitals();
  };
  return (
    <div className="settings-panel runtime-foundry">
      <header className="runtime-foundry__header">
        <div>
          <p className={`eyebrow eyebrow--${variant === 'threat' ? 'accent' : variant}`}>{t('ai_runtime.foundry_eyebrow')}</p>
          <h2>{t('ai_runtime.foundry_title')}</h2>
          <p className="muted">{t('ai_runtime.foundry_note')}</p>
        </div>
        <div className="runtime-foundry__status">
          <span className={`badge badge--${variant} runtime-status-badge`}>{t(`ai_runtime.runtime_status_badge.${status}`)}</span>
          <button type="button" className="icon-button" title={t('ai_runtime.refresh')} aria-label={t('ai_runtime.refresh')} onClick={refresh}>
            <RefreshCw size={16} />
          </button>
        </div>
      </header>
      <div className="runtime-tabs" role="group" aria-label={t('ai_runtime.title')} onKeyDown={onTabListKeyDown}>
        {TABS.map((id) => (
          <button
            key={id}
            type="button"
            className={`runtime-tabs__tab${tab === id ? ' runtime-tabs__tab--active' : ''}`}
            aria-pressed={tab === id}
            tabIndex={tab === id ? 0 : -1}
            data-tab={id}
            onClick={() => onTab(id)}
          >
            {t(`ai_runtime.tabs.${id}`)}
          </button>
        ))}
      </div>
      <div className="runtime-foundry__body">
        {tab === 'local' ? (
          <LocalTab {...props} />
        ) : (
          (tabViews?.[tab] ?? <p className="muted">{t('shell.module_unavailable', { module: t(`ai_runtime.tabs.${tab}`) })}</p>)
        )}
        <SyncOverlay t={t} />
      </div>
      <SyncDialog t={t} onNotice={onNotice} />
    </div>
  );
}
