import { formatNumber, isolate } from './format';
import { FALLBACK_LOCALE, isSupportedLocale } from './locales';

export type TranslationTree = { [key: string]: string | TranslationTree };
export type Tables = Record<string, TranslationTree>;
export type Values = Record<string, unknown>;
// A language's texts; `locale` is that language, in which whatever a component
// writes beside the texts (a size, a count, a date) is written too.
export type TFunction = ((key: string, values?: Values) => string) & { readonly locale?: string };

// The language `t` speaks; English for a stand-in without one.
export function localeOf(t: TFunction): string {
  return t.locale ?? FALLBACK_LOCALE;
}

export const LOCALE_STORAGE_KEY = 'zarn_vantor_locale';

// Builds one table per supported locale from files keyed by their path
// ".../<code>/<file>.json"; a later file's namespace replaces an earlier one.
// A file is its parsed content or its JSON text. A locale's files are read
// when its table is first used: a page shows one or two of the seventy-odd
// languages, and turning all of them into objects held up every start.
export function mergeTables(files: Record<string, unknown>): Tables {
  const byLocale = new Map<string, unknown[]>();
  for (const path of Object.keys(files).sort()) {
    const parts = path.split('/');
    const code = parts[parts.length - 2];
    if (!isSupportedLocale(code)) continue;
    if (!byLocale.has(code)) byLocale.set(code, []);
    byLocale.get(code)!.push(files[path]);
  }
  const tables: Tables = {};
  for (const [code, contents] of byLocale) {
    Object.defineProperty(tables, code, {
      enumerable: true,
      configurable: true,
      get() {
        const table = mergeLocale(contents);
        Object.defineProperty(tables, code, { value: table, enumerable: true, configurable: true, writable: true });
        return table;
      },
    });
  }
  return tables;
}

function parsedContent(content: unknown): unknown {
  if (typeof content !== 'string') return content;
  try {
    return JSON.parse(content);
  } catch {
    return null;
  }
}

function mergeLocale(contents: unknown[]): TranslationTree {
  const table: TranslationTree = {};
  for (const raw of contents) {
    const content = parsedContent(raw);
    if (content === null || typeof content !== 'object') continue;
    for (const [ns, tree] of Object.entries(content as Record<string, unknown>)) {
      if (tree !== null && typeof tree === 'object') table[ns] = tree as TranslationTree;
    }
  }
  return table;
}

function lookup(table: TranslationTree | undefined, key: string): string | null {
  let node: unknown = table;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || !Object.prototype.hasOwnProperty.call(node, part)) return null;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string' && node !== '' ? node : null;
}

// The values a text may be given that the user or the system wrote, not the
// interface: a path or folder, a file's name, a title or name someone gave, a
// model's name, a link, the words or code of a reason or error. Each is set into the
// sentence between isolate marks, so it keeps its own direction and leaves
// the sentence's alone whatever language either is in: a path in an Arabic
// notice otherwise draws its leading "/" at the sentence's far end. A text
// names such a value by one of these names, and by no other.
export const GIVEN_TEXTS: ReadonlySet<string> = new Set([
  'path', 'folder', 'file', 'filename', 'name', 'title', 'sessionTitle', 'keyName',
  'model', 'modelDisplayName', 'intended', 'loaded', 'license', 'url', 'reason', 'message', 'detail', 'code',
]);

// A number put into a text is written in the text's language (its digits,
// its separators); with no language, as it is. A value someone wrote
// (GIVEN_TEXTS) keeps its own direction.
export function interpolate(text: string, values?: Values, locale?: string): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const v = values[name];
    if (v === undefined) return whole;
    if (typeof v === 'number' && locale !== undefined) return formatNumber(locale, v);
    return GIVEN_TEXTS.has(name) && v !== '' ? isolate(String(v)) : String(v);
  });
}

export function makeT(tables: Tables, locale: string): TFunction {
  const current = tables[locale];
  const english = tables[FALLBACK_LOCALE];
  const plural = pluralOf(locale);
  const englishPlural = pluralOf(FALLBACK_LOCALE);
  const t = (key: string, values?: Values) => {
    // A count picks its language's plural form of the text, written as the
    // key with "_one", "_two", "_few"… after it; the key itself is the other form.
    const count = values?.count;
    if (typeof count === 'number') {
      const text = lookup(current, `${key}_${plural(count)}`) ?? lookup(current, key) ?? lookup(english, `${key}_${englishPlural(count)}`);
      if (text !== null) return interpolate(text, values, locale);
    }
    return interpolate(lookup(current, key) ?? lookup(english, key) ?? key, values, locale);
  };
  return Object.assign(t, { locale });
}

function pluralOf(locale: string): (n: number) => string {
  const rules = safe(() => new Intl.PluralRules(locale)) ?? new Intl.PluralRules(FALLBACK_LOCALE);
  return (n) => rules.select(n);
}

function safe<T>(fn: () => T): T | null {
  try {
    return fn();
  } catch {
    return null;
  }
}

// The code remembered in local storage, when it is a supported one.
export function storedLocale(): string | null {
  const stored = safe(() => window.localStorage.getItem(LOCALE_STORAGE_KEY));
  return isSupportedLocale(stored) ? stored : null;
}

// The webview's language cut at the first "-" (pt-BR gives pt, zh-TW gives zh),
// when that is a supported code.
export function webviewLocale(): string | null {
  const lang = safe(() => navigator.language);
  if (typeof lang !== 'string') return null;
  const base = lang.split('-')[0].toLowerCase();
  return isSupportedLocale(base) ? base : null;
}

// The stored choice, else the webview's language, else English.
export function initialLocale(): string {
  return storedLocale() ?? webviewLocale() ?? FALLBACK_LOCALE;
}

export function rememberLocale(code: string): void {
  safe(() => window.localStorage.setItem(LOCALE_STORAGE_KEY, code));
}
