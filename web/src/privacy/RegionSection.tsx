// The Region coverage section: one country layer at a time, with its regional
// NER download, cancel and inline-confirmed removal.
import { useEffect, useRef, useState } from 'react';
import { Loader2, Trash2 } from 'lucide-react';
import { listen } from '../ipc';
import { formatUnit } from '../i18n/format';
import { localeOf, type TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import type { SidecarCacheStatus } from '../catalog/logic';
import { BUILTIN_SCRUBBER } from '../stores/appState';
import { deleteSidecarCache, privacyStore, setActiveLayers, setScrubberModel } from '../stores/privacyStore';
import { cancelRegionalPull, downloadFinished, GLINER, pullCancelled, pullRegionalModel, REGION_ROWS, shownLayers, type HubProgress, type RegionCode, type RegionRow } from './regions';
import { SidecarConsentModal } from './SidecarConsentModal';
import { OptionCard } from './OptionCard';
import { attempt } from '../toasts/actionFailed';

// The regional models' downloads: which are running and how far, which
// failed, and the hub's progress events that move them along. A finished
// download refreshes the cache status at once and once more a moment later.
function useRegionalPulls(t: TFunction, refresh: () => Promise<SidecarCacheStatus>) {
  const [downloading, setDownloading] = useState<Set<RegionCode>>(new Set());
  const [progress, setProgress] = useState<Partial<Record<RegionCode, number | null>>>({});
  const [errors, setErrors] = useState<Partial<Record<RegionCode, string>>>({});
  const timers = useRef<number[]>([]);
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
    const pending = timers.current;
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
      for (const id of pending) window.clearTimeout(id);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const download = async (row: RegionRow) => {
    setActiveLayers(['global', row.layer]);
    setDownloading((s) => new Set(s).add(row.code));
    setProgress((p) => ({ ...p, [row.code]: 0 }));
    setErrors((e) => {
      const n = { ...e };
      delete n[row.code];
      return n;
    });
    try {
      await pullRegionalModel(row);
      unmark(row.code);
      const s = await refresh();
      if (s.regional[row.code] && privacyStore.get().privacyFilter.scrubberModel === BUILTIN_SCRUBBER) setScrubberModel(GLINER);
      timers.current.push(window.setTimeout(() => void refresh(), 1500));
    } catch (e) {
      unmark(row.code);
      // A cancel is the user's choice, not a failure: the row reads as not
      // installed again, from what is really on disk.
      if (pullCancelled(e)) void refresh();
      else setErrors((x) => ({ ...x, [row.code]: typeof e === 'string' ? e : JSON.stringify(e) }));
    }
  };
  const cancel = (row: RegionRow) => {
    void attempt(t, 'cancelDownload', () => cancelRegionalPull(row));
    unmark(row.code);
  };
  return { downloading, progress, errors, download, cancel };
}

export function RegionSection({ t, status, refresh }: { t: TFunction; status: SidecarCacheStatus; refresh: () => Promise<SidecarCacheStatus> }) {
  const prefs = useStore(privacyStore, (s) => s.privacyFilter);
  const [removing, setRemoving] = useState<RegionCode | null>(null);
  const [consent, setConsent] = useState<RegionRow | null>(null);
  const pulls = useRegionalPulls(t, refresh);
  const layers = shownLayers(prefs);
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
          return (
            <div key={row.code} className={`privacy-region${layers.includes(row.layer) ? ' privacy-region--active' : ''}`} data-region={row.code}>
              <OptionCard testId={`country:${row.code}`} selected={layers.includes(row.layer)} onClick={() => choose(row)} title={t(`privacyFilter.regionCoverage.${key}Label`)} body={t(`privacyFilter.regionCoverage.${key}Description`)} />
              <RegionStatus
                t={t}
                row={row}
                installed={status.regional[row.code]}
                pulls={pulls}
                removing={removing === row.code}
                onRemoving={(on) => setRemoving(on ? row.code : null)}
                onRemove={() => void remove(row)}
                onConsent={() => setConsent(row)}
              />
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
          onDownload={() => {
            setConsent(null);
            void pulls.download(consent);
          }}
        />
      ) : null}
    </section>
  );
}

interface RegionStatusProps {
  t: TFunction;
  row: RegionRow;
  installed: boolean | undefined;
  pulls: ReturnType<typeof useRegionalPulls>;
  // The removal asks once, inline.
  removing: boolean;
  onRemoving: (on: boolean) => void;
  onRemove: () => void;
  onConsent: () => void;
}

// A region's model: downloading (with cancel), installed (with removal), or to download.
function RegionStatus({ t, row, installed, pulls, removing, onRemoving, onRemove, onConsent }: RegionStatusProps) {
  const pct = pulls.progress[row.code];
  return (
    <div className="privacy-region__status">
      {pulls.downloading.has(row.code) ? (
        <>
          <Loader2 size={13} className="spin" aria-hidden="true" />
          <span>
            {t('privacyFilter.regionCoverage.nerDownloading')}
            {typeof pct === 'number' ? ` ${formatUnit(localeOf(t), Math.round(pct), 'percent')}` : ''}
          </span>
          <button type="button" className="btn btn--small btn--ghost" onClick={() => pulls.cancel(row)}>
            {t('privacyFilter.regionCoverage.nerCancelButton')}
          </button>
        </>
      ) : installed && !removing ? (
        <>
          <span className="badge badge--verified">{t('privacyFilter.regionCoverage.nerInstalled')}</span>
          <button type="button" className="icon-button" title={t('privacyFilter.regionCoverage.nerDeleteButton')} aria-label={t('privacyFilter.regionCoverage.nerDeleteButton')} onClick={() => onRemoving(true)}>
            <Trash2 size={13} />
          </button>
        </>
      ) : installed ? (
        <>
          <span>{t('privacyFilter.regionCoverage.nerDeleteConfirm', { region: row.displayName })}</span>
          <button type="button" className="btn btn--small btn--danger" onClick={onRemove}>
            {t('privacyFilter.regionCoverage.nerDeleteConfirmYes')}
          </button>
          <button type="button" className="btn btn--small" onClick={() => onRemoving(false)}>
            {t('privacyFilter.regionCoverage.nerDeleteConfirmNo')}
          </button>
        </>
      ) : (
        <button type="button" className="badge badge--dim privacy-region__download" title="Download regional NER model" onClick={onConsent}>
          {pulls.errors[row.code] !== undefined ? t('privacyFilter.regionCoverage.nerDownloadError') : t('privacyFilter.regionCoverage.nerNotInstalled')}
        </button>
      )}
    </div>
  );
}
