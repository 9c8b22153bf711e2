// The privacy filter panel (the AI runtime module's privacy tab): scrubber
// choice, country layers with their regional NER downloads, custom patterns,
// the injection guard and the two time-bounded bypass windows. Every choice
// goes through the privacy store, which persists and seals it.
import { useEffect, useRef, useState } from 'react';
import { Check, Loader2, ShieldAlert, Trash2 } from 'lucide-react';
import { invoke, listen } from '../ipc';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { Dialog } from '../shell/Dialog';
import { EMPTY_SIDECAR_STATUS, normalizeSidecarStatus, type SidecarCacheStatus } from '../catalog/logic';
import { CATALOG } from '../catalog/rows';
import { BUILTIN_SCRUBBER, INJECTION_GUARD_OFF } from '../state/appState';
import {
  BYPASS_WINDOWS,
  closeConfirmBypassWindow,
  closePiiOffWindow,
  deleteSidecarCache,
  getSidecarCacheStatus,
  isConfirmBypassActive,
  isPiiOffActive,
  openConfirmBypassWindow,
  openPiiOffWindow,
  privacyStore,
  recordCustomPattern,
  setActiveLayers,
  setCustomPatternCount,
  setInjectionGuard,
  setScrubberModel,
  warmUpInjectionGuard,
} from '../stores/privacyStore';
import {
  downloadFinished,
  durationText,
  GLINER,
  isValidRegex,
  newPatternId,
  PRESIDIO,
  PROTECTAI,
  REGION_ROWS,
  REGIONAL_ESTIMATE_BYTES,
  regexHash,
  selectedScrubberCard,
  shownLayers,
  type CustomPattern,
  type HubProgress,
  type PatternCategory,
  type RegionCode,
  type RegionRow,
} from './regions';
import './privacy.css';

async function fetchStatus(): Promise<SidecarCacheStatus> {
  try {
    return normalizeSidecarStatus(await getSidecarCacheStatus());
  } catch {
    return EMPTY_SIDECAR_STATUS;
  }
}

function useCacheStatus(): [SidecarCacheStatus, () => Promise<SidecarCacheStatus>] {
  const [status, setStatus] = useState<SidecarCacheStatus>(EMPTY_SIDECAR_STATUS);
  const alive = useRef(true);
  const refresh = async () => {
    const s = await fetchStatus();
    if (alive.current) setStatus(s);
    return s;
  };
  useEffect(() => {
    alive.current = true;
    void refresh();
    return () => {
      alive.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return [status, refresh];
}

interface ConsentTarget {
  name: string;
  size: string;
  license: string;
  mode: 'plain' | 'ner';
  scrubber?: string;
  region?: RegionRow;
}

function SidecarConsentModal({ t, target, onClose, onActivate, onDownload }: { t: TFunction; target: ConsentTarget; onClose: () => void; onActivate: () => void; onDownload: () => void }) {
  const ner = target.mode === 'ner';
  return (
    <Dialog backdropClassName="modal-backdrop" className="sidecar-consent-modal kinetic-modal" aria-label={target.name} onClose={onClose}>
        <p className="eyebrow eyebrow--warning">{t('privacyFilter.sidecarConsent.eyebrow')}</p>
        <h2>{target.name}</h2>
        <p>{t(ner ? 'privacyFilter.sidecarConsent.nerBody' : 'privacyFilter.sidecarConsent.body')}</p>
        <ul className="sidecar-consent-modal__facts">
          <li>
            {t('privacyFilter.sidecarConsent.sizeLabel')} {target.size}
          </li>
          <li>
            {t('privacyFilter.sidecarConsent.licenseLabel')} {target.license}
          </li>
        </ul>
        <p className="muted">{t(ner ? 'privacyFilter.sidecarConsent.nerNote' : 'privacyFilter.sidecarConsent.autoDownloadNote')}</p>
        <div className={`dialog-actions${ner ? ' dialog-actions--two' : ''}`}>
          <button
            type="button"
            className="btn btn--primary"
            disabled={!ner}
            title={ner ? undefined : t('privacyFilter.sidecarConsent.downloadNowDisabledTitle')}
            onClick={onDownload}
          >
            {t('privacyFilter.sidecarConsent.downloadNow')}
          </button>
          <button type="button" className="btn" onClick={onClose}>
            {t('common.cancel')}
          </button>
          {!ner ? (
            <button type="button" className="btn" onClick={onActivate}>
              {t('privacyFilter.sidecarConsent.activateAnyway')}
            </button>
          ) : null}
        </div>
    </Dialog>
  );
}

function OptionCard({ selected, onClick, title, body, warning, disabled, testId }: { selected: boolean; onClick: () => void; title: string; body?: string; warning?: boolean; disabled?: boolean; testId: string }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      disabled={disabled}
      data-option={testId}
      className={`privacy-option${selected ? ' privacy-option--selected' : ''}${warning ? ' privacy-option--warning' : ''}`}
      onClick={onClick}
    >
      <strong>{title}</strong>
      {body ? <span className="muted">{body}</span> : null}
    </button>
  );
}

const CONSENT_PLAIN: Record<string, ConsentTarget> = {
  [GLINER]: { name: 'GLiNER Multi PII v1', size: '~1.2 GB (HF cache)', license: 'Apache 2.0', mode: 'plain', scrubber: GLINER },
  [PRESIDIO]: { name: 'Microsoft Presidio', size: '~512 MB (venv packages)', license: 'MIT', mode: 'plain', scrubber: PRESIDIO },
};

function ScrubberSection({ t, status, onDurationModal }: { t: TFunction; status: SidecarCacheStatus; onDurationModal: () => void }) {
  const prefs = useStore(privacyStore, (s) => s.privacyFilter);
  const [consent, setConsent] = useState<ConsentTarget | null>(null);
  const selected = selectedScrubberCard(prefs);
  const confirmBypassOn = isConfirmBypassActive(prefs);
  const chooseNone = () => {
    if (isPiiOffActive(prefs)) closePiiOffWindow();
    setScrubberModel(BUILTIN_SCRUBBER);
  };
  const chooseSidecar = (id: string, cached: boolean) => {
    if (isPiiOffActive(privacyStore.get().privacyFilter)) closePiiOffWindow();
    if (cached) setScrubberModel(id);
    else setConsent(CONSENT_PLAIN[id]);
  };
  return (
    <section className="privacy-filter__panel" aria-labelledby="privacy-scrubber-title">
      <h3 id="privacy-scrubber-title">{t('privacyFilter.scrubber.sectionTitle')}</h3>
      <p className="muted">{t('privacyFilter.scrubber.sectionNote')}</p>
      <div className="privacy-filter__builtin">
        <Check size={14} aria-hidden="true" />
        <div>
          <strong>{t('privacyFilter.scrubber.builtinLabel')}</strong>
          <p className="muted">{t('privacyFilter.scrubber.builtinAlwaysOn')}</p>
        </div>
      </div>
      <h4>{t('privacyFilter.scrubber.upliftSectionTitle')}</h4>
      <p className="muted">{t('privacyFilter.scrubber.upliftSectionNote')}</p>
      <div className="privacy-options" role="radiogroup" aria-label={t('privacyFilter.scrubber.upliftSectionTitle')}>
        <OptionCard testId="none" selected={selected === 'none'} onClick={chooseNone} title={t('privacyFilter.scrubber.upliftNoneLabel')} body={t('privacyFilter.scrubber.builtinDescription')} />
        <OptionCard testId="gliner" selected={selected === 'gliner'} onClick={() => chooseSidecar(GLINER, status.gliner)} title={t('privacyFilter.scrubber.upliftGlinerLabel')} body={t('privacyFilter.scrubber.upliftGlinerDescription')} />
        <OptionCard testId="presidio" selected={selected === 'presidio'} onClick={() => chooseSidecar(PRESIDIO, status.presidio)} title={t('privacyFilter.scrubber.upliftPresidioLabel')} body={t('privacyFilter.scrubber.upliftPresidioDescription')} />
        <OptionCard
          testId="off"
          warning
          selected={selected === 'off'}
          disabled={confirmBypassOn}
          onClick={onDurationModal}
          title={t('privacyFilter.scrubber.offLabel')}
          body={t(confirmBypassOn ? 'privacyFilter.bypass.piiOff.mutexConflict' : 'privacyFilter.scrubber.offWarning')}
        />
      </div>
      {consent ? (
        <SidecarConsentModal
          t={t}
          target={consent}
          onClose={() => setConsent(null)}
          onDownload={() => {}}
          onActivate={() => {
            if (consent.scrubber) setScrubberModel(consent.scrubber);
            setConsent(null);
          }}
        />
      ) : null}
    </section>
  );
}

function RegionSection({ t, status, refresh }: { t: TFunction; status: SidecarCacheStatus; refresh: () => Promise<SidecarCacheStatus> }) {
  const prefs = useStore(privacyStore, (s) => s.privacyFilter);
  const [downloading, setDownloading] = useState<Set<RegionCode>>(new Set());
  const [progress, setProgress] = useState<Partial<Record<RegionCode, number | null>>>({});
  const [errors, setErrors] = useState<Partial<Record<RegionCode, string>>>({});
  const [removing, setRemoving] = useState<RegionCode | null>(null);
  const [consent, setConsent] = useState<RegionRow | null>(null);
  const timers = useRef<number[]>([]);
  const layers = shownLayers(prefs);
  const refetchTwice = () => {
    void refresh();
    timers.current.push(window.setTimeout(() => void refresh(), 1500));
  };
  const unmark = (code: RegionCode) => {
    setDownloading((s) => {
      const n = new Set(s);
      n.delete(code);
      return n;
    });
    setProgress((p) => {
      const n = { ...p };
      delete n[code];
      return n;
    });
  };
  useEffect(() => {
    let gone = false;
    let off: (() => void) | undefined;
    void listen<HubProgress>('ai_runtime:hf_pull_progress', ({ payload }) => {
      const row = REGION_ROWS.find((r) => r.modelId === payload?.modelId);
      if (!row) return;
      if (downloadFinished(payload)) {
        unmark(row.code);
        refetchTwice();
      } else {
        setProgress((p) => ({ ...p, [row.code]: typeof payload.percent === 'number' ? payload.percent : null }));
      }
    }).then((f) => {
      if (gone) f();
      else off = f;
    });
    return () => {
      gone = true;
      off?.();
      for (const id of timers.current) window.clearTimeout(id);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const choose = (row: RegionRow) => {
    if (layers.includes(row.layer)) {
      setActiveLayers(['global']);
      return;
    }
    if (status.regional[row.code]) {
      setActiveLayers(['global', row.layer]);
      if (privacyStore.get().privacyFilter.scrubberModel === BUILTIN_SCRUBBER) setScrubberModel(GLINER);
    } else {
      setConsent(row);
    }
  };
  const download = async (row: RegionRow) => {
    setConsent(null);
    setActiveLayers(['global', row.layer]);
    setDownloading((s) => new Set(s).add(row.code));
    setProgress((p) => ({ ...p, [row.code]: 0 }));
    setErrors((e) => {
      const n = { ...e };
      delete n[row.code];
      return n;
    });
    try {
      await invoke('ai_runtime_hf_pull_model', {
        request: {
          modelId: row.modelId,
          hfRepoId: row.hfRepoId,
          hfToken: '',
          displayName: row.fullName,
          estimatedSizeBytes: REGIONAL_ESTIMATE_BYTES,
          licenseAccepted: true,
          licenseFamily: 'apache_2_0',
        },
      });
      unmark(row.code);
      const s = await refresh();
      if (s.regional[row.code] && privacyStore.get().privacyFilter.scrubberModel === BUILTIN_SCRUBBER) setScrubberModel(GLINER);
      timers.current.push(window.setTimeout(() => void refresh(), 1500));
    } catch (e) {
      unmark(row.code);
      setErrors((x) => ({ ...x, [row.code]: typeof e === 'string' ? e : JSON.stringify(e) }));
    }
  };
  const cancel = (row: RegionRow) => {
    void invoke('ai_runtime_hf_pull_cancel', { modelId: row.modelId }).catch(() => {});
    unmark(row.code);
  };
  const remove = async (row: RegionRow) => {
    try {
      await deleteSidecarCache(`regional:${row.code}`);
    } catch {
      // The next status fetch shows what is really on disk.
    }
    setRemoving(null);
    void refresh();
  };
  const countryActive = REGION_ROWS.some((r) => layers.includes(r.layer));
  return (
    <section className="privacy-filter__panel" aria-labelledby="privacy-region-title">
      <h3 id="privacy-region-title">Region coverage</h3>
      <p className="muted">Choose which country layer can run. Global coverage always stays active.</p>
      <div className="privacy-options" role="radiogroup" aria-label="Region coverage">
        <OptionCard testId="global" selected={!countryActive} onClick={() => setActiveLayers(['global'])} title={t('privacyFilter.regionCoverage.globalLabel')} body={t('privacyFilter.regionCoverage.globalDescription')} />
        {REGION_ROWS.map((row) => {
          const key = row.code.toLowerCase();
          const installed = status.regional[row.code];
          const pct = progress[row.code];
          return (
            <div key={row.code} className={`privacy-region${layers.includes(row.layer) ? ' privacy-region--active' : ''}`} data-region={row.code}>
              <OptionCard testId={`country:${row.code}`} selected={layers.includes(row.layer)} onClick={() => choose(row)} title={t(`privacyFilter.regionCoverage.${key}Label`)} body={t(`privacyFilter.regionCoverage.${key}Description`)} />
              <div className="privacy-region__status">
                {downloading.has(row.code) ? (
                  <>
                    <Loader2 size={13} className="spin" aria-hidden="true" />
                    <span>
                      {t('privacyFilter.regionCoverage.nerDownloading')}
                      {typeof pct === 'number' ? ` ${Math.round(pct)}%` : ''}
                    </span>
                    <button type="button" className="btn btn--small btn--ghost" onClick={() => cancel(row)}>
                      {t('privacyFilter.regionCoverage.nerCancelButton')}
                    </button>
                  </>
                ) : installed && removing !== row.code ? (
                  <>
                    <span className="badge badge--verified">{t('privacyFilter.regionCoverage.nerInstalled')}</span>
                    <button type="button" className="icon-button" title={t('privacyFilter.regionCoverage.nerDeleteButton')} aria-label={t('privacyFilter.regionCoverage.nerDeleteButton')} onClick={() => setRemoving(row.code)}>
                      <Trash2 size={13} />
                    </button>
                  </>
                ) : installed ? (
                  <>
                    <span>{t('privacyFilter.regionCoverage.nerDeleteConfirm', { region: row.displayName })}</span>
                    <button type="button" className="btn btn--small btn--danger" onClick={() => void remove(row)}>
                      {t('privacyFilter.regionCoverage.nerDeleteConfirmYes')}
                    </button>
                    <button type="button" className="btn btn--small" onClick={() => setRemoving(null)}>
                      {t('privacyFilter.regionCoverage.nerDeleteConfirmNo')}
                    </button>
                  </>
                ) : (
                  <button type="button" className="badge badge--dim privacy-region__download" title="Download regional NER model" onClick={() => setConsent(row)}>
                    {errors[row.code] !== undefined ? t('privacyFilter.regionCoverage.nerDownloadError') : t('privacyFilter.regionCoverage.nerNotInstalled')}
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
      <p className="muted privacy-filter__layers">
        {t('privacyFilter.regionCoverage.activeLayersLabel')}: {layers.join(', ')}
      </p>
      {consent ? (
        <SidecarConsentModal
          t={t}
          target={{ name: consent.fullName, size: '~461 MB (HuggingFace cache)', license: 'Apache 2.0', mode: 'ner', region: consent }}
          onClose={() => setConsent(null)}
          onActivate={() => {}}
          onDownload={() => void download(consent)}
        />
      ) : null}
    </section>
  );
}

const CATEGORIES: PatternCategory[] = ['custom_secret', 'custom_identifier', 'custom_other'];
const CATEGORY_LABEL: Record<PatternCategory, string> = {
  custom_secret: 'privacyFilter.customPatterns.modal.categoryCustomSecret',
  custom_identifier: 'privacyFilter.customPatterns.modal.categoryCustomIdentifier',
  custom_other: 'privacyFilter.customPatterns.modal.categoryCustomOther',
};

function PatternModal({ t, editing, onClose, onSave }: { t: TFunction; editing: CustomPattern | null; onClose: () => void; onSave: (p: CustomPattern) => void }) {
  const [name, setName] = useState(editing?.name ?? '');
  const [category, setCategory] = useState<PatternCategory>(editing?.category ?? 'custom_secret');
  const [source, setSource] = useState(editing?.regexSource ?? '');
  const [hash, setHash] = useState(editing?.regexHash ?? '');
  const [invalid, setInvalid] = useState(false);
  const [saving, setSaving] = useState(false);
  const latest = useRef(source);
  const onSource = (text: string) => {
    setSource(text);
    latest.current = text;
    if (text.trim() === '') {
      setHash('');
      setInvalid(false);
      return;
    }
    if (!isValidRegex(text)) {
      setInvalid(true);
      setHash('');
      return;
    }
    setInvalid(false);
    void regexHash(text).then((h) => {
      if (latest.current === text) setHash(h);
    });
  };
  const valid = source.trim() !== '' && isValidRegex(source);
  const save = async () => {
    setSaving(true);
    const h = hash || (await regexHash(source));
    const trimmed = name.trim();
    let pattern: CustomPattern;
    if (editing) {
      pattern = { ...editing, name: trimmed, category, regexSource: source, regexHash: h };
      recordCustomPattern('modified', { patternId: editing.id, name: trimmed, previousRegexHash: editing.regexHash, nextRegexHash: h });
    } else {
      pattern = { id: newPatternId(), name: trimmed, category, regexSource: source, regexHash: h, enabled: true };
      recordCustomPattern('added', { patternId: pattern.id, name: trimmed, category, regexHash: h });
    }
    onSave(pattern);
  };
  return (
    <Dialog backdropClassName="modal-backdrop" className="privacy-pattern-modal kinetic-modal" aria-label={t(editing ? 'privacyFilter.customPatterns.modal.editTitle' : 'privacyFilter.customPatterns.modal.addTitle')} onClose={onClose}>
        <h2>{t(editing ? 'privacyFilter.customPatterns.modal.editTitle' : 'privacyFilter.customPatterns.modal.addTitle')}</h2>
        <label className="field">
          {t('privacyFilter.customPatterns.modal.nameLabel')}
          <input value={name} placeholder={t('privacyFilter.customPatterns.modal.namePlaceholder')} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field">
          {t('privacyFilter.customPatterns.modal.categoryLabel')}
          <select value={category} onChange={(e) => setCategory(e.target.value as PatternCategory)}>
            {CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {t(CATEGORY_LABEL[c])}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          {t('privacyFilter.customPatterns.modal.regexLabel')}
          <input
            className={invalid ? 'privacy-pattern-modal__regex--invalid' : undefined}
            value={source}
            spellCheck={false}
            dir="ltr"
            placeholder={t('privacyFilter.customPatterns.modal.regexPlaceholder')}
            onChange={(e) => onSource(e.target.value)}
          />
        </label>
        {invalid ? <p className="gate-error">{t('privacyFilter.customPatterns.modal.regexInvalid')}</p> : null}
        {hash ? (
          <p className="muted">
            {t('privacyFilter.customPatterns.modal.regexHashRevealLabel')}: <code>{hash}</code>
          </p>
        ) : null}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {t('privacyFilter.customPatterns.modal.cancel')}
          </button>
          <button type="button" className="btn btn--primary" disabled={name.trim() === '' || !valid || saving} onClick={() => void save()}>
            {t('privacyFilter.customPatterns.modal.save')}
          </button>
        </div>
    </Dialog>
  );
}

function CustomPatternsSection({ t }: { t: TFunction }) {
  const [patterns, setPatterns] = useState<CustomPattern[]>([]);
  const [modal, setModal] = useState<{ editing: CustomPattern | null } | null>(null);
  const commit = (next: CustomPattern[]) => {
    setPatterns(next);
    setCustomPatternCount(next.filter((p) => p.enabled).length);
  };
  const active = patterns.filter((p) => p.enabled).length;
  return (
    <section className="privacy-filter__panel" aria-labelledby="privacy-patterns-title">
      <header className="privacy-filter__section-header">
        <h3 id="privacy-patterns-title">{t('privacyFilter.customPatterns.sectionTitle')}</h3>
        <span className="badge">{t('privacyFilter.customPatterns.countLabel', { n: active })}</span>
      </header>
      <p className="muted">{t('privacyFilter.customPatterns.sectionNote')}</p>
      {patterns.length === 0 ? <p className="muted">{t('privacyFilter.customPatterns.empty')}</p> : null}
      <ul className="privacy-patterns">
        {patterns.map((p) => (
          <li key={p.id} className="privacy-patterns__item">
            <strong>{p.name}</strong>
            <span className="badge badge--dim">{t(`privacyFilter.categories.${p.category}`)}</span>
            <button
              type="button"
              className={`toggle${p.enabled ? ' toggle--on' : ''}`}
              aria-pressed={p.enabled}
              aria-label={t(p.enabled ? 'privacyFilter.customPatterns.toggleEnabled' : 'privacyFilter.customPatterns.toggleDisabled')}
              onClick={() => commit(patterns.map((x) => (x.id === p.id ? { ...x, enabled: !x.enabled } : x)))}
            />
            <button type="button" className="btn btn--small" onClick={() => setModal({ editing: p })}>
              {t('privacyFilter.customPatterns.editButton')}
            </button>
            <button
              type="button"
              className="btn btn--small btn--ghost"
              onClick={() => {
                commit(patterns.filter((x) => x.id !== p.id));
                recordCustomPattern('removed', { patternId: p.id, name: p.name, regexHash: p.regexHash });
              }}
            >
              {t('privacyFilter.customPatterns.removeButton')}
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className="btn" onClick={() => setModal({ editing: null })}>
        {t('privacyFilter.customPatterns.addButton')}
      </button>
      {modal ? (
        <PatternModal
          t={t}
          editing={modal.editing}
          onClose={() => setModal(null)}
          onSave={(p) => {
            const exists = patterns.some((x) => x.id === p.id);
            commit(exists ? patterns.map((x) => (x.id === p.id ? p : x)) : [...patterns, p]);
            setModal(null);
          }}
        />
      ) : null}
    </section>
  );
}

const GUARD_AVAILABLE = CATALOG.some(
  (r) => r.id === PROTECTAI && r.connector.runtimeStatus === 'sidecar' && r.connector.licenseStatus === 'commercial_open',
);

function InjectionGuardSection({ t }: { t: TFunction }) {
  const guard = useStore(privacyStore, (s) => s.privacyFilter.injectionGuardModel);
  const warmup = useStore(privacyStore, (s) => s.warmupStatus);
  const warmupError = useStore(privacyStore, (s) => s.warmupError);
  const warming = warmup === 'warming';
  return (
    <section className="privacy-filter__panel" aria-labelledby="privacy-guard-title">
      <h3 id="privacy-guard-title">{t('privacyFilter.injectionGuard.sectionTitle')}</h3>
      <p className="muted">{t('privacyFilter.injectionGuard.sectionNote')}</p>
      <div className="privacy-options" role="radiogroup" aria-label={t('privacyFilter.injectionGuard.sectionTitle')}>
        <OptionCard testId="guard-off" disabled={warming} selected={guard === INJECTION_GUARD_OFF} onClick={() => setInjectionGuard(INJECTION_GUARD_OFF)} title={t('privacyFilter.injectionGuard.offLabel')} />
        <OptionCard
          testId="guard-protectai"
          disabled={warming || !GUARD_AVAILABLE}
          selected={guard === PROTECTAI}
          onClick={() => {
            setInjectionGuard(PROTECTAI);
            void warmUpInjectionGuard();
          }}
          title={t('privacyFilter.injectionGuard.protectaiLabel')}
          body={t(GUARD_AVAILABLE ? 'privacyFilter.injectionGuard.englishOnlyDisclosure' : 'privacyFilter.injectionGuard.notInstalled')}
        />
      </div>
      {warming ? (
        <p className="privacy-filter__guard-status" role="status" aria-live="polite">
          <Loader2 size={13} className="spin" aria-hidden="true" /> {t('privacyFilter.injectionGuard.warming')}
        </p>
      ) : warmup === 'ready' && guard === PROTECTAI ? (
        <p className="privacy-filter__guard-status">{t('privacyFilter.injectionGuard.ready')}</p>
      ) : warmup === 'failed' ? (
        <p className="privacy-filter__guard-status privacy-filter__guard-status--failed">
          {t('privacyFilter.injectionGuard.warmupFailed')} {warmupError ?? ''}{' '}
          <button type="button" className="btn btn--small" onClick={() => void warmUpInjectionGuard()}>
            {t('privacyFilter.injectionGuard.retry')}
          </button>
        </p>
      ) : null}
    </section>
  );
}

type DurationMode = 'pii_off' | 'confirm_bypass';

function DurationModal({ t, mode, days, setDays, onClose }: { t: TFunction; mode: DurationMode; days: number; setDays: (d: number) => void; onClose: () => void }) {
  const apply = () => {
    if (mode === 'pii_off') openPiiOffWindow(days);
    else openConfirmBypassWindow(days);
    onClose();
  };
  return (
    <Dialog
      backdropClassName="modal-backdrop"
      className={`privacy-reconsent-modal privacy-reconsent-modal--${mode} kinetic-modal`}
      aria-label={t('privacyFilter.reconsent.modalTitle')}
      onClose={onClose}
    >
        <h2>{t('privacyFilter.reconsent.modalTitle')}</h2>
        <p className="muted">{t('privacyFilter.reconsent.modalIntro')}</p>
        <div className="privacy-options privacy-options--row" role="radiogroup" aria-label={t('privacyFilter.reconsent.modalTitle')}>
          {BYPASS_WINDOWS.map((d) => (
            <button key={d} type="button" role="radio" aria-checked={days === d} data-days={d} className={`privacy-option${days === d ? ' privacy-option--selected' : ''}`} onClick={() => setDays(d)}>
              {t(`privacyFilter.reconsent.preset${d}`)}
            </button>
          ))}
        </div>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            {t('privacyFilter.reconsent.cancel')}
          </button>
          <button type="button" className="btn btn--primary privacy-reconsent-modal__apply" onClick={apply}>
            {t('privacyFilter.reconsent.confirm')}
          </button>
        </div>
    </Dialog>
  );
}

function BypassSection({ t, onOpen }: { t: TFunction; onOpen: (mode: DurationMode) => void }) {
  const prefs = useStore(privacyStore, (s) => s.privacyFilter);
  const piiOff = isPiiOffActive(prefs);
  const confirmOff = isConfirmBypassActive(prefs);
  return (
    <section className="privacy-filter__panel privacy-filter__bypass" aria-labelledby="privacy-bypass-title">
      <h3 id="privacy-bypass-title">{t('privacyFilter.bypass.sectionTitle')}</h3>
      <p className="muted">{t('privacyFilter.bypass.sectionNote')}</p>
      <div className="privacy-filter__bypass-row" data-window="pii_off">
        <div>
          <strong>{t('privacyFilter.bypass.piiOff.title')}</strong>
          <p className="muted">{t('privacyFilter.bypass.piiOff.description')}</p>
          {piiOff ? (
            <p className="privacy-filter__banner" role="status">
              <ShieldAlert size={13} aria-hidden="true" /> {t('privacyFilter.bypass.piiOff.activeBanner', { duration: durationText(t, prefs.piiBypassExpiresAt) })}
            </p>
          ) : confirmOff ? (
            <p className="muted">{t('privacyFilter.bypass.piiOff.mutexConflict')}</p>
          ) : null}
        </div>
        {piiOff ? (
          <button type="button" className="btn" onClick={closePiiOffWindow}>
            {t('privacyFilter.bypass.piiOff.revokeButton')}
          </button>
        ) : (
          <button type="button" className="btn btn--danger" disabled={confirmOff} onClick={() => onOpen('pii_off')}>
            {t('privacyFilter.bypass.piiOff.enableButton')}
          </button>
        )}
      </div>
      <div className="privacy-filter__bypass-row" data-window="confirm_bypass">
        <div>
          <strong>{t('privacyFilter.bypass.confirm.title')}</strong>
          <p className="muted">{t('privacyFilter.bypass.confirm.description')}</p>
          {confirmOff ? (
            <p className="privacy-filter__banner" role="status">
              {t('privacyFilter.bypass.confirm.activeBanner', { duration: durationText(t, prefs.confirmBypassExpiresAt) })}
            </p>
          ) : piiOff ? (
            <p className="muted">{t('privacyFilter.bypass.confirm.mutexConflict')}</p>
          ) : null}
        </div>
        {confirmOff ? (
          <button type="button" className="btn" onClick={closeConfirmBypassWindow}>
            {t('privacyFilter.bypass.confirm.revokeButton')}
          </button>
        ) : (
          <button type="button" className="btn" disabled={piiOff} onClick={() => onOpen('confirm_bypass')}>
            {t('privacyFilter.bypass.confirm.enableButton')}
          </button>
        )}
      </div>
    </section>
  );
}

export function PrivacyFilterPanel({ t }: { t: TFunction }) {
  const hydrated = useStore(privacyStore, (s) => s.isHydrated);
  const [status, refresh] = useCacheStatus();
  const [durationMode, setDurationMode] = useState<DurationMode | null>(null);
  const [days, setDays] = useState<number>(7);
  return (
    <div className="privacy-filter">
      <header className="privacy-filter__header">
        <h2>{t('privacyFilter.tab.title')}</h2>
        <p className="eyebrow">{t('privacyFilter.tab.subtitle')}</p>
        <p className="muted">{t('privacyFilter.tab.intro')}</p>
        {!hydrated ? <p className="muted">{t('common.loading')}</p> : null}
      </header>
      <ScrubberSection t={t} status={status} onDurationModal={() => setDurationMode('pii_off')} />
      <RegionSection t={t} status={status} refresh={refresh} />
      <CustomPatternsSection t={t} />
      <InjectionGuardSection t={t} />
      <BypassSection t={t} onOpen={setDurationMode} />
      {durationMode ? <DurationModal t={t} mode={durationMode} days={days} setDays={setDays} onClose={() => setDurationMode(null)} /> : null}
    </div>
  );
}
