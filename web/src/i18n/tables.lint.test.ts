// The translation tables against the code that uses them: every key the
// interface asks for exists in English, no locale carries keys English lacks,
// translations keep every placeholder, and each language the user can choose
// covers every key.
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
const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();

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
        const en = english.get(key) ?? english.get(pluralBase(key) ?? '');
        // A plural form may leave the number out ("one session" said as a word).
        const own = pluralBase(key) !== null ? placeholders(text).concat('{count}') : placeholders(text);
        if (en !== undefined && [...new Set(placeholders(en))].sort().join() !== [...new Set(own)].sort().join()) {
          wrong.push(`${locale}: ${key} has ${placeholders(text).join() || 'none'}, English ${placeholders(en).join()}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  it.each(activeLocales.filter((l) => l.code !== 'en').map((l) => l.code))('cover every key in %s', (code) => {
    const own = leaves(tables[code] ?? {});
    const missing = [...english.keys()].filter((k) => english.get(k) !== '' && !own.get(k) && pluralBase(k) === null);
    expect(missing).toEqual([]);
  });
});
