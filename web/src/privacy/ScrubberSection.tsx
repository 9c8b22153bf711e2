// The Scrubber section: the built-in regex layer and the uplift choice.
import { useState } from 'react';
import { Check } from 'lucide-react';
import { formatSizesIn } from '../i18n/format';
import { localeOf, type TFunction } from '../i18n/translate';
import type { SidecarCacheStatus } from '../catalog/logic';
import { BUILTIN_SCRUBBER } from '../stores/appState';
import { closePiiOffWindow, isConfirmBypassActive, isPiiOffActive, privacyStore, setScrubberModel } from '../stores/privacyStore';
import { GLINER, PRESIDIO, selectedScrubberCard } from './regions';
import { type ConsentTarget, SidecarConsentModal } from './SidecarConsentModal';
import { OptionCard } from './OptionCard';
import { usePrivacyNow } from './usePrivacyNow';

const CONSENT_PLAIN: Record<string, ConsentTarget> = {
  [GLINER]: { name: 'GLiNER Multi PII v1', size: '~1.2 GB (HF cache)', license: 'Apache 2.0', mode: 'plain', scrubber: GLINER },
  [PRESIDIO]: { name: 'Microsoft Presidio', size: '~512 MB (venv packages)', license: 'MIT', mode: 'plain', scrubber: PRESIDIO },
};

export function ScrubberSection({ t, status, onDurationModal }: { t: TFunction; status: SidecarCacheStatus; onDurationModal: () => void }) {
  const { prefs, now } = usePrivacyNow();
  const [consent, setConsent] = useState<ConsentTarget | null>(null);
  const selected = selectedScrubberCard(prefs, now);
  const confirmBypassOn = isConfirmBypassActive(prefs, now);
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
        <OptionCard testId="gliner" selected={selected === 'gliner'} onClick={() => chooseSidecar(GLINER, status.gliner)} title={t('privacyFilter.scrubber.upliftGlinerLabel')} body={formatSizesIn(localeOf(t), t('privacyFilter.scrubber.upliftGlinerDescription'))} />
        <OptionCard testId="presidio" selected={selected === 'presidio'} onClick={() => chooseSidecar(PRESIDIO, status.presidio)} title={t('privacyFilter.scrubber.upliftPresidioLabel')} body={formatSizesIn(localeOf(t), t('privacyFilter.scrubber.upliftPresidioDescription'))} />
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
