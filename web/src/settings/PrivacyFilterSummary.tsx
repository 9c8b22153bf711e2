import { useStore } from '../lib/store';
import type { TFunction } from '../i18n/translate';
import { BUILTIN_SCRUBBER, type PrivacyFilterPreferences } from '../stores/appState';
import { privacyStore } from '../stores/privacyStore';
import { OPEN_PRIVACY_FILTER_EVENT } from '../privacy/openEvent';

const DAY_MS = 86_400_000;

export function daysRemaining(end: number | null, now: number): number | null {
  if (end === null || end === 0) return null;
  const d = end - now;
  return d <= 0 ? 0 : Math.ceil(d / DAY_MS);
}

export function durationText(t: TFunction, days: number | null): string {
  if (days === null) return '';
  if (days <= 0) return t('privacyFilter.durations.expired');
  if (days === 1) return t('privacyFilter.durations.oneDay');
  return t('privacyFilter.durations.days', { count: days });
}

function windowOpen(enabled: boolean, end: number | null, now: number): boolean {
  return enabled && end !== null && end > now;
}

// The scrubber as the chat header's pill names it, "PII off" while it is off.
export function scrubberLabel(t: TFunction, p: PrivacyFilterPreferences, now: number): string {
  if (windowOpen(p.piiBypassEnabled, p.piiBypassExpiresAt, now)) return t('privacyFilter.common.offSentinel');
  if (p.scrubberModel === BUILTIN_SCRUBBER) return t('privacyFilter.pill.zarnPii');
  if (p.scrubberModel.startsWith(`${BUILTIN_SCRUBBER}+custom@`)) return t('privacyFilter.pill.customPii');
  if (p.scrubberModel === 'PII_OFF') return t('privacyFilter.common.offSentinel');
  return t('privacyFilter.pill.pulledPii', { model: p.scrubberModel });
}

export function PrivacyFilterSummary({ t, now = Date.now() }: { t: TFunction; now?: number }) {
  const p = useStore(privacyStore, (s) => s.privacyFilter);
  const bypasses: number[] = [];
  if (windowOpen(p.piiBypassEnabled, p.piiBypassExpiresAt, now)) bypasses.push(p.piiBypassExpiresAt!);
  if (windowOpen(p.confirmBypassEnabled, p.confirmBypassExpiresAt, now)) bypasses.push(p.confirmBypassExpiresAt!);
  return (
    <section className="settings-section settings-section--privacy-filter">
      <h3>{t('privacyFilter.settingsMirror.sectionTitle')}</h3>
      <p>{t('privacyFilter.settingsMirror.summaryLine', { label: scrubberLabel(t, p, now) })}</p>
      {bypasses.map((end, i) => (
        <p key={i} className="settings-note settings-note--warning">
          {t('privacyFilter.settingsMirror.bypassActiveSummary', { duration: durationText(t, daysRemaining(end, now)) })}
        </p>
      ))}
      <button type="button" className="btn" onClick={() => window.dispatchEvent(new Event(OPEN_PRIVACY_FILTER_EVENT))}>
        {t('privacyFilter.settingsMirror.manageButton')}
      </button>
    </section>
  );
}
