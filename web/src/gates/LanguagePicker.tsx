import { useState } from 'react';
import { Search } from 'lucide-react';
import { isRtl } from '../i18n/locales';
import type { TFunction } from '../i18n/translate';
import { Dialog } from '../frame/Dialog';
import { filterLocales } from './logic';

interface Props {
  locale: string;
  setLocale: (code: string) => void;
  t: TFunction;
  onContinue: () => void;
}

export function LanguagePicker({ locale, setLocale, t, onContinue }: Props) {
  const [query, setQuery] = useState('');
  const options = filterLocales(query);
  return (
    <div className="modal-backdrop" dir={isRtl(locale) ? 'rtl' : 'ltr'}>
      <Dialog className="language-picker-modal" aria-labelledby="language-picker-title">
        <header className="gate-header">
          <span className="accent-mark" aria-hidden="true" />
          <div>
            <h2 id="language-picker-title">{t('auth.language_picker.title')}</h2>
            <p className="gate-subtitle">{t('auth.language_picker.subtitle')}</p>
          </div>
        </header>
        <label className="language-picker-search">
          <Search size={14} aria-hidden="true" />
          <input
            type="search"
            value={query}
            placeholder={t('auth.language_picker.search_placeholder')}
            aria-label={t('auth.language_picker.search_placeholder')}
            onChange={(e) => setQuery(e.target.value)}
          />
        </label>
        <div className="language-picker-grid" role="listbox" aria-labelledby="language-picker-title">
          {options.map((o) => (
            <button
              key={o.code}
              type="button"
              role="option"
              lang={o.code}
              data-locale={o.code}
              aria-selected={o.code === locale}
              className={`language-picker-option${o.code === locale ? ' language-picker-option--active' : ''}`}
              onClick={() => setLocale(o.code)}
            >
              {o.native}
            </button>
          ))}
        </div>
        <footer className="gate-footer">
          <button type="button" className="btn btn--primary language-picker-continue" onClick={onContinue}>
            {t('auth.language_picker.continue')}
          </button>
        </footer>
      </Dialog>
    </div>
  );
}
