// The Injection guard section: off, or the sidecar's guard with its warm-up.
import { Loader2 } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { CATALOG } from '../catalog/rows';
import { INJECTION_GUARD_OFF } from '../stores/appState';
import { privacyStore, setInjectionGuard, warmUpInjectionGuard } from '../stores/privacyStore';
import { PROTECTAI } from './regions';
import { OptionCard } from './OptionCard';

const GUARD_AVAILABLE = CATALOG.some(
  (r) => r.id === PROTECTAI && r.connector.runtimeStatus === 'sidecar' && r.connector.licenseStatus === 'commercial_open',
);

export function InjectionGuardSection({ t }: { t: TFunction }) {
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
