// The privacy filter panel (the AI runtime module's privacy tab): scrubber
// choice, country layers with their regional NER downloads, custom patterns,
// the injection guard and the two time-bounded bypass windows. Every choice
// goes through the privacy store, which persists and seals it.
import { useState } from 'react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { privacyStore } from '../stores/privacyStore';
import { ScrubberSection } from './ScrubberSection';
import { RegionSection } from './RegionSection';
import { CustomPatternsSection } from './CustomPatternsSection';
import { InjectionGuardSection } from './InjectionGuardSection';
import { BypassSection, DurationModal, type DurationMode } from './BypassSection';
import { useCacheStatus } from './useCacheStatus';
import './privacy.css';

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
