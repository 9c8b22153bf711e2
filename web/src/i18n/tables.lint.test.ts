// The translation tables against the code that uses them: every key the
// interface asks for exists in English, no locale carries keys English lacks,
// translations keep every placeholder, each call fills the placeholders of its
// text, and each language the user can choose covers every key and every
// plural form of a counted text.
import { describe, expect, it } from 'vitest';
import { activeLocales } from './locales';
import { tables } from './tables';
import type { TranslationTree } from './translate';

const sources = import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}', '!../test/**'], {
  eager: true,
  query: '?raw',
  import: 'default',
});

function leaves(tree: TranslationTree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === 'string') out.set(prefix + k, v);
    else leaves(v, `${prefix}${k}.`, out);
  }
  return out;
}

const english = leaves(tables.en);
// A plural form ("_one", "_few"…) stands beside its key, whose text is the
// other form; a language has only the forms its own rules use.
const PLURAL_FORM = /_(zero|one|two|few|many)$/;
const pluralBase = (key: string) => {
  const base = key.replace(PLURAL_FORM, '');
  return base !== key && english.has(base) ? base : null;
};
// Texts counted only when there is something to count.
const NEVER_ZERO = new Set(['loquenta.history_left_out', 'toasts.rag.reindex_file_errors_title']);
const formNumbers = new Map<string, number[]>();
// The counts up to 1000 a language's rules give a form.
function numbersOf(locale: string, form: string): number[] {
  const id = `${locale}|${form}`;
  if (!formNumbers.has(id)) {
    const rules = new Intl.PluralRules(locale);
    formNumbers.set(id, [...Array(1001).keys()].filter((n) => rules.select(n) === form));
  }
  return formNumbers.get(id)!;
}
// Whether a language's plural form is chosen for one count alone: French
// "one" is 0 and 1, Polish "many" is 0 and 5 on, Arabic "few" 3 to 10. A
// form chosen for several counts has to say which.
function formForOneNumber(locale: string, form: string, key: string): boolean {
  return numbersOf(locale, form).filter((n) => n > 0 || !NEVER_ZERO.has(key)).length <= 1;
}
// A form a text never shows: one a language keeps for zero alone (Arabic's),
// of a text counted only when there is something to count.
const neverShown = (locale: string, form: string, key: string) => NEVER_ZERO.has(key) && numbersOf(locale, form).join() === '0';
const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();

// A text filled with a number `count` is written in the form its language's
// rules choose for that number ("1 plik", "2 pliki", "5 plików"); a form the
// table lacks falls back to the key's own text, which reads wrong for those
// numbers and shows in no other test. These hold a count as a bare figure,
// beside another, that no word agrees with ("3 / 12").
const FIGURES = new Set(['ai_runtime.catalog_tier_count', 'aiRuntimeProviders.savedKeysHeading']);
// Every text a count picks a form of: its text, or one of its forms, holds
// the count, or some table gives it forms.
function countedTexts(): string[] {
  const counted = new Set<string>();
  for (const [key, text] of english) if (placeholders(text).includes('{count}')) counted.add(pluralBase(key) ?? key);
  for (const table of Object.values(tables)) {
    for (const key of leaves(table).keys()) {
      const base = pluralBase(key);
      if (base !== null) counted.add(base);
    }
  }
  return [...counted].filter((k) => !FIGURES.has(k)).sort();
}
const counted = countedTexts();

// Keys written out in the code: t('a.b'), t("a.b"), t(`a.b`) and the *Key
// properties of the menu and module tables; `t(\`prefix${x}\`)` names a family.
function usedKeys(): { keys: Map<string, string>; prefixes: Map<string, string> } {
  const keys = new Map<string, string>();
  const prefixes = new Map<string, string>();
  for (const [file, text] of Object.entries(sources)) {
    for (const m of text.matchAll(/\bt\(\s*(['"`])([A-Za-z0-9_.]+)\1/g)) keys.set(m[2], file);
    for (const m of text.matchAll(/\b[a-z]*Key:\s*'([A-Za-z0-9_]+\.[A-Za-z0-9_.]+)'/g)) keys.set(m[1], file);
    for (const m of text.matchAll(/\bt\(\s*`([A-Za-z0-9_.]*)\$\{/g)) prefixes.set(m[1], file);
  }
  return { keys, prefixes };
}

// The names a call gives its text's placeholders: t('a.b', { count: n, name })
// gives count and name. Null where the call gives none, or where they cannot
// be read from the call alone (an object built elsewhere, a spread).
function givenNames(text: string, from: number): string[] | null {
  let i = from;
  while (/\s/.test(text[i])) i++;
  if (text[i] !== '{') return null;
  const parts: string[] = [];
  let depth = 0;
  let part = '';
  let quote: string | null = null;
  for (i++; i < text.length; i++) {
    const c = text[i];
    if (quote !== null) {
      if (c === '\\') part += c + text[++i];
      else {
        if (c === quote) quote = null;
        part += c;
      }
      continue;
    }
    if (c === "'" || c === '"' || c === '`') quote = c;
    else if ('([{'.includes(c)) depth++;
    else if (')]}'.includes(c)) {
      if (depth === 0) break;
      depth--;
    } else if (c === ',' && depth === 0) {
      parts.push(part);
      part = '';
      continue;
    }
    part += c;
  }
  if (part.trim() !== '') parts.push(part);
  const names: string[] = [];
  for (const p of parts.map((x) => x.trim())) {
    const m = /^(?:([A-Za-z_$][\w$]*)|'([^']+)'|"([^"]+)")\s*(?::|$)/.exec(p);
    if (!m) return null;
    names.push(m[1] ?? m[2] ?? m[3]);
  }
  return names;
}

// Each call of a key written out in the code, with the names it fills.
function calls(): { key: string; file: string; names: string[] | null }[] {
  const out: { key: string; file: string; names: string[] | null }[] = [];
  for (const [file, text] of Object.entries(sources)) {
    for (const m of text.matchAll(/\bt\(\s*(['"`])([A-Za-z0-9_.]+)\1\s*([,)])/g)) {
      out.push({ key: m[2], file, names: m[3] === ')' ? [] : givenNames(text, m.index + m[0].length) });
    }
  }
  return out;
}

describe('translation tables', () => {
  it('hold every key the interface uses, in English', () => {
    const { keys, prefixes } = usedKeys();
    expect(keys.size).toBeGreaterThan(0);
    const missing = [...keys].filter(([k]) => !english.has(k)).map(([k, f]) => `${k} (${f})`);
    const families = [...prefixes]
      .filter(([p]) => ![...english.keys()].some((k) => k.startsWith(p)))
      .map(([p, f]) => `${p}… (${f})`);
    expect([...missing, ...families]).toEqual([]);
  });

  it('carry no key that English lacks', () => {
    const extra: string[] = [];
    for (const [locale, table] of Object.entries(tables)) {
      for (const key of leaves(table).keys()) {
        const base = pluralBase(key);
        if (!english.has(key) && !(base !== null && english.has(base))) extra.push(`${locale}: ${key}`);
      }
    }
    expect(extra).toEqual([]);
  });

  it('keep the placeholders of every text', () => {
    const wrong: string[] = [];
    for (const [locale, table] of Object.entries(tables)) {
      for (const [key, text] of leaves(table)) {
        const base = pluralBase(key);
        const en = english.get(key) ?? english.get(base ?? '');
        // A plural form may leave the number out ("one session" said as a
        // word) where it stands for one number alone.
        const own = base !== null && formForOneNumber(locale, key.slice(base.length + 1), base) ? placeholders(text).concat('{count}') : placeholders(text);
        if (en !== undefined && [...new Set(placeholders(en))].sort().join() !== [...new Set(own)].sort().join()) {
          wrong.push(`${locale}: ${key} has ${placeholders(text).join() || 'none'}, English ${placeholders(en).join()}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  // A name a call leaves unfilled is shown in its braces ("{count} sessions",
  // and without a count no plural form is chosen); a name it fills that its
  // text lacks is most often that name misspelt.
  it('are given by each call the names their texts hold, and no other', () => {
    const names = (text: string) => (text.match(/\{[A-Za-z_][A-Za-z0-9_]*\}/g) ?? []).map((p) => p.slice(1, -1));
    const wrong: string[] = [];
    for (const c of calls()) {
      if (c.names === null) continue;
      const texts = [...english].filter(([k]) => k === c.key || pluralBase(k) === c.key).map(([, v]) => v);
      const wanted = [...new Set(texts.flatMap(names))].sort().join();
      const given = [...new Set(c.names)].sort().join();
      if (given !== wanted) wrong.push(`${c.key} (${c.file}) fills ${given || 'nothing'}, its text has ${wanted || 'none'}`);
    }
    expect(wrong).toEqual([]);
  });

  // Each form the language's rules use, the other form being the key itself;
  // a form the same as another is written out all the same, so that none is
  // left out unseen.
  it.each(activeLocales.map((l) => l.code))('hold in %s every plural form its rules use, for every counted text', (code) => {
    const own = leaves(tables[code] ?? {});
    const forms = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
    expect(counted).toContain('privacyFilter.disclosure.toggle');
    const missing = counted
      .flatMap((key) => forms.filter((form) => !neverShown(code, form, key)).map((form) => (form === 'other' ? key : `${key}_${form}`)))
      .filter((k) => !own.get(k)?.trim());
    expect(missing).toEqual([]);
  });

  it.each(activeLocales.filter((l) => l.code !== 'en').map((l) => l.code))('cover every key in %s', (code) => {
    const own = leaves(tables[code] ?? {});
    const missing = [...english.keys()].filter((k) => english.get(k) !== '' && !own.get(k) && pluralBase(k) === null);
    expect(missing).toEqual([]);
  });
});
