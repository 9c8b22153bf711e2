import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { isLoaded, loadedTables, loadLocales } from './localeTables';
import { FALLBACK_LOCALE, isSupportedLocale, showDocumentLanguage } from './locales';
import { initialLocale, makeT, rememberLocale, type Tables, type TFunction } from './translate';

export interface I18nValue {
  locale: string;
  setLocale: (code: string) => void;
  t: TFunction;
}

const I18nContext = createContext<I18nValue | null>(null);

// With `tables` given, those are the texts; otherwise each language's texts
// are fetched when it is first chosen, and a new choice applies once they are
// in (nothing is drawn before the first language's texts are: the page loads
// them before it starts drawing). `initial` is the language to start in, when
// the page knows it already; otherwise the remembered one.
export function I18nProvider({ children, tables: given, initial }: { children: ReactNode; tables?: Tables; initial?: string }) {
  const [locale, setCurrent] = useState(() => (initial !== undefined && isSupportedLocale(initial) ? initial : initialLocale()));
  const [loaded, setLoaded] = useState<Tables | null>(() =>
    given === undefined && isLoaded([locale, FALLBACK_LOCALE]) ? loadedTables() : null,
  );
  // The last language asked for: a slower load of an earlier choice does not override it.
  const wanted = useRef(locale);
  useEffect(() => {
    if (given !== undefined || loaded !== null) return;
    void loadLocales([wanted.current, FALLBACK_LOCALE]).then(setLoaded);
  }, [given, loaded]);
  const setLocale = useCallback(
    (code: string) => {
      if (!isSupportedLocale(code)) return;
      rememberLocale(code);
      wanted.current = code;
      if (given !== undefined || isLoaded([code, FALLBACK_LOCALE])) {
        if (given === undefined) setLoaded(loadedTables());
        setCurrent(code);
        return;
      }
      void loadLocales([code, FALLBACK_LOCALE]).then((tables) => {
        if (wanted.current !== code) return;
        setLoaded(tables);
        setCurrent(code);
      });
    },
    [given],
  );
  useLayoutEffect(() => showDocumentLanguage(locale), [locale]);
  const tables = given ?? loaded;
  const t = useMemo(() => makeT(tables ?? {}, locale), [tables, locale]);
  const value = useMemo(() => ({ locale, setLocale, t }), [locale, setLocale, t]);
  if (tables === null) return null;
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const v = useContext(I18nContext);
  if (!v) throw new Error('useI18n must be used inside I18nProvider');
  return v;
}
