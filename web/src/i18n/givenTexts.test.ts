// A value the user or the system wrote (a path, a file's name, a title, a
// model's name, an error's words), set into a sentence of the interface,
// keeps its own direction: between isolate marks, in every text of every
// language, so "/home/ana/audit-ar.pdf" in an Arabic notice starts with its
// "/" and not at the sentence's far end.
import { describe, expect, it } from 'vitest';
import { activeLocales } from './locales';
import { tables } from './tables';
import { GIVEN_TEXTS, makeT, type TranslationTree } from './translate';

const I = '\u2068';
const P = '\u2069';

function leaves(tree: TranslationTree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === 'string') out.set(prefix + k, v);
    else leaves(v, `${prefix}${k}.`, out);
  }
  return out;
}
const names = (text: string) => [...new Set((text.match(/\{[A-Za-z0-9_]+\}/g) ?? []).map((p) => p.slice(1, -1)))];

// The names of the values the interface writes itself: numbers, sizes,
// times, counts, its own words and the names of its providers, regions,
// languages, routes and modes, ids it made, versions. Every other name a
// text gives a value is in GIVEN_TEXTS, so that a new one is placed on one
// side or the other and never left drawn in the sentence's direction.
const INTERFACE_VALUES = new Set([
  'count', 'total', 'max', 'n', 'read', 'done', 'current', 'chunks', 'tokens', 'chars', 'value', 'minutes', 'percent',
  'qps', 'input', 'output', 'available', 'needed', 'size', 'free', 'pulled', 'days', 'duration', 'when', 'endsAt', 'cached',
  'confidence', 'chainPosition', 'hash', 'status', 'readings', 'audit', 'interaction', 'month', 'version', 'format', 'mode',
  'provider', 'providerId', 'region', 'language', 'module', 'role', 'field', 'choice', 'label', 'layers', 'missing',
  'token', 'prefix', 'note', '6',
]);

describe('values someone wrote, in a sentence', () => {
  it('an audit export\'s notice in Arabic holds its path between isolate marks', () => {
    const path = '/home/ana/Documents/audit-ar.pdf';
    expect(makeT(tables, 'ar')('tools.auditVault.export_written_to', { path })).toBe(`كُتب في ${I}${path}${P}`);
    // A number or an empty value is no text of anyone's.
    expect(makeT(tables, 'en')('privacyFilter.pill.pulledPii', { model: '' })).toBe(' PII');
  });

  it('are named by a name of their own, which no value of the interface has', () => {
    const unplaced = new Set<string>();
    for (const text of leaves(tables.en).values()) for (const n of names(text)) if (!GIVEN_TEXTS.has(n) && !INTERFACE_VALUES.has(n)) unplaced.add(n);
    expect([...unplaced]).toEqual([]);
    expect([...GIVEN_TEXTS].filter((n) => INTERFACE_VALUES.has(n))).toEqual([]);
  });

  // Each text and plural form of each language the user can choose, every
  // value filled: each value someone wrote sits between the marks.
  it.each(activeLocales.map((l) => l.code))('sit between isolate marks in every text of %s', (code) => {
    const t = makeT(tables, code);
    const wrong: string[] = [];
    for (const [key, text] of leaves(tables[code] ?? {})) {
      const given = names(text).filter((n) => GIVEN_TEXTS.has(n));
      if (given.length === 0) continue;
      const values = Object.fromEntries(names(text).map((n) => [n, GIVEN_TEXTS.has(n) ? `/given/${n}.txt` : 'x']));
      const plural = /_(zero|one|two|few|many)$/.exec(key);
      const shown = t(key.replace(/_(zero|one|two|few|many)$/, ''), plural ? { ...values, count: countFor(code, plural[1]) } : values);
      for (const n of given) if (!shown.includes(`${I}/given/${n}.txt${P}`)) wrong.push(`${key}: {${n}} in "${shown}"`);
    }
    expect(wrong).toEqual([]);
  });
});

// A count a language's rules give a form, so that form's text is the one drawn.
function countFor(locale: string, form: string): number {
  const rules = new Intl.PluralRules(locale);
  return [...Array(1001).keys()].find((n) => rules.select(n) === form) ?? 0;
}
