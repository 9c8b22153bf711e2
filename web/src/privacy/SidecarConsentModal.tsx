// The consent shown before a sidecar model or a regional NER model is used.
import { formatSizesIn } from '../i18n/format';
import { localeOf, type TFunction } from '../i18n/translate';
import { Dialog } from '../frame/Dialog';
import type { RegionRow } from './regions';

export interface ConsentTarget {
  name: string;
  size: string;
  license: string;
  mode: 'plain' | 'ner';
  scrubber?: string;
  region?: RegionRow;
}

export function SidecarConsentModal({ t, target, onClose, onActivate, onDownload }: { t: TFunction; target: ConsentTarget; onClose: () => void; onActivate: () => void; onDownload: () => void }) {
  const ner = target.mode === 'ner';
  return (
    <Dialog backdropClassName="modal-backdrop" className="sidecar-consent-modal kinetic-modal" aria-label={target.name} onClose={onClose}>
        <p className="eyebrow eyebrow--warning">{t('privacyFilter.sidecarConsent.eyebrow')}</p>
        <h2>{target.name}</h2>
        <p>{t(ner ? 'privacyFilter.sidecarConsent.nerBody' : 'privacyFilter.sidecarConsent.body')}</p>
        <ul className="sidecar-consent-modal__facts">
          <li>
            {t('privacyFilter.sidecarConsent.sizeLabel')} {formatSizesIn(localeOf(t), target.size)}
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
