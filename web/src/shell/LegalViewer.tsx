import { useEffect, useState } from 'react';
import { X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { assetUrl, invoke } from '../ipc';
import { errorText } from '../lib/errors';
import { Dialog } from './Dialog';

export type LegalDocKey = 'ai_disclosure' | 'privacy_policy' | 'terms' | 'oss_licenses' | 'about';

// The documents' own titles; they are not translated.
export const LEGAL_TITLES: Record<LegalDocKey, string> = {
  ai_disclosure: 'AI Disclosure',
  privacy_policy: 'Privacy Policy',
  terms: 'Terms of Service',
  oss_licenses: 'Open Source Licenses',
  about: 'About Zarn Vantor',
};

interface Props {
  t: TFunction;
  doc: LegalDocKey;
  onClose: () => void;
}

export function LegalViewer({ t, doc, onClose }: Props) {
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const title = LEGAL_TITLES[doc];

  // Each opening resolves the path afresh; a late answer for a replaced key is dropped.
  useEffect(() => {
    let current = true;
    setUrl(null);
    setError(null);
    invoke<string>('get_legal_asset_url', { doc }).then(
      (path) => current && setUrl(assetUrl(path)),
      (e) => current && setError(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [doc]);

  return (
    <Dialog backdropClassName="legal-modal__backdrop" className="legal-modal" aria-label={title} onClose={onClose}>
        <header className="legal-modal__header">
          <h2>{title}</h2>
          <button type="button" className="icon-button" aria-label={t('shell.close')} data-autofocus onClick={onClose}>
            <X size={14} aria-hidden="true" />
          </button>
        </header>
        <div className="legal-modal__body">
          {error !== null ? (
            <div className="legal-modal__error" role="alert">
              <p>{t('legal.load_error')}</p>
              <code>{error}</code>
            </div>
          ) : url === null ? (
            <p>{t('legal.loading')}</p>
          ) : (
            <iframe className="legal-modal__iframe" title={title} src={url} />
          )}
        </div>
    </Dialog>
  );
}
