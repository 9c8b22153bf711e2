import type { TFunction } from '../i18n/translate';
import { isConfirmBypassActive, isPiiOffActive, privacyPill } from '../stores/privacyStore';
import { OPEN_PRIVACY_FILTER_EVENT } from '../privacy/openEvent';
import { durationText, filterName } from '../privacy/regions';
import { usePrivacyNow } from '../privacy/usePrivacyNow';

export function PrivacyFilterSummary({ t }: { t: TFunction }) {
  // The scrubber named is the one the next turn runs: once an off window has
  // ended while the app runs, the built-in filter.
  const { prefs: p, now } = usePrivacyNow();
  const bypasses: number[] = [];
  if (isPiiOffActive(p, now)) bypasses.push(p.piiBypassExpiresAt!);
  if (isConfirmBypassActive(p, now)) bypasses.push(p.confirmBypassExpiresAt!);
  return (
    <section className="settings-section settings-section--privacy-filter">
      <h3>{t('privacyFilter.settingsMirror.sectionTitle')}</h3>
      <p>{t('privacyFilter.settingsMirror.summaryLine', { label: filterName(t, privacyPill(p, now)) })}</p>
      {bypasses.map((end, i) => (
        <p key={i} className="settings-note settings-note--warning">
          {t('privacyFilter.settingsMirror.bypassActiveSummary', { duration: durationText(t, end, now) })}
        </p>
      ))}
      <button type="button" className="btn" onClick={() => window.dispatchEvent(new Event(OPEN_PRIVACY_FILTER_EVENT))}>
        {t('privacyFilter.settingsMirror.manageButton')}
      </button>
    </section>
  );
}
