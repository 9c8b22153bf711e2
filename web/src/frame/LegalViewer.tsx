import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { assetUrl } from '../ipc';
import { legalAssetUrl } from '../stores/appCommands';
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
  const closeRef = useRef<HTMLButtonElement>(null);
  const frameRef = useRef<HTMLIFrameElement>(null);
  const pointerInFrame = useRef(false);

  // Keys pressed while the document's frame holds focus go to the document,
  // not to this page, so Escape would no longer close the viewer. The frame
  // is left out of the Tab order, and focus it takes on its own (the document
  // viewer focuses itself as it loads) goes back to the close button unless
  // the user pointed into the frame.
  useEffect(() => {
    const onWindowBlur = () => {
      window.setTimeout(() => {
        if (document.activeElement === frameRef.current && !pointerInFrame.current) closeRef.current?.focus();
      }, 0);
    };
    window.addEventListener('blur', onWindowBlur);
    return () => window.removeEventListener('blur', onWindowBlur);
  }, []);

  // Each opening resolves the path afresh; a late answer for a replaced key is dropped.
  useEffect(() => {
    let current = true;
    setUrl(null);
    setError(null);
    legalAssetUrl(doc).then(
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
          <button ref={closeRef} type="button" className="icon-button" aria-label={t('shell.close')} data-autofocus onClick={onClose}>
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
            <iframe
              ref={frameRef}
              className="legal-modal__iframe"
              title={title}
              src={url}
              tabIndex={-1}
              onMouseEnter={() => { pointerInFrame.current = true; }}
              onMouseLeave={() => { pointerInFrame.current = false; }}
            />
          )}
        </div>
    </Dialog>
  );
}
