import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { isSupportedLocale } from './locales';
import { tables as bundledTables } from './tables';
import { initialLocale, makeT, rememberLocale, type Tables, type TFunction } from './translate';

export interface I18nValue {
  locale: string;
  setLocale: (code: string) => void;
  t: TFunction;
}

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider({ children, tables = bundledTables }: { children: ReactNode; tables?: Tables }) {
  const [locale, setCurrent] = useState(initialLocale);
  const setLocale = useCallback((code: string) => {
    if (!isSupportedLocale(code)) return;
    rememberLocale(code);
    setCurrent(code);
  }, []);
  const t = useMemo(() => makeT(tables, locale), [tables, locale]);
  const value = useMemo(() => ({ locale, setLocale, t }), [locale, setLocale, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const v = useContext(I18nContext);
  if (!v) throw new Error('useI18n must be used inside I18nProvider');
  return v;
}
