// The Bypass windows section and the duration dialog of both windows.
import { ShieldAlert } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { Dialog } from '../frame/Dialog';
import { BYPASS_WINDOWS, closeConfirmBypassWindow, closePiiOffWindow, isConfirmBypassActive, isPiiOffActive, openConfirmBypassWindow, openPiiOffWindow } from '../stores/privacyStore';
import { durationText } from './regions';
import { usePrivacyNow } from './usePrivacyNow';

export type DurationMode = 'pii_off' | 'confirm_bypass';

export function DurationModal({ t, mode, days, setDays, onClose }: { t: TFunction; mode: DurationMode; days: number; setDays: (d: number) => void; onClose: () => void }) {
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
              {t('privacyFilter.durations.days', { count: d })}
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

export function BypassSection({ t, onOpen }: { t: TFunction; onOpen: (mode: DurationMode) => void }) {
  const { prefs, now } = usePrivacyNow();
  const piiOff = isPiiOffActive(prefs, now);
  const confirmOff = isConfirmBypassActive(prefs, now);
  return (
    <section className="privacy-filter__panel privacy-filter__bypass" aria-labelledby="privacy-bypass-title">
      <h3 id="privacy-bypass-title">{t('privacyFilter.bypass.sectionTitle')}</h3>
      <p className="muted">{t('privacyFilter.bypass.sectionNote', { count: BYPASS_WINDOWS[BYPASS_WINDOWS.length - 1] })}</p>
      <div className="privacy-filter__bypass-row" data-window="pii_off">
        <div>
          <strong>{t('privacyFilter.bypass.piiOff.title')}</strong>
          <p className="muted">{t('privacyFilter.bypass.piiOff.description')}</p>
          {piiOff ? (
            <p className="privacy-filter__banner" role="status">
              <ShieldAlert size={13} aria-hidden="true" /> {t('privacyFilter.bypass.piiOff.activeBanner', { duration: durationText(t, prefs.piiBypassExpiresAt, now) })}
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
              {t('privacyFilter.bypass.confirm.activeBanner', { duration: durationText(t, prefs.confirmBypassExpiresAt, now) })}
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
