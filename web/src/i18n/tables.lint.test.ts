// The translation tables against the code that uses them: every key the
// interface asks for exists in English, no locale carries keys English lacks,
// translations keep every placeholder, each call fills the placeholders of its
// text and gives each number a word agrees with as its count, and each
// language the user can choose covers every key and every plural form of a
// counted text.
import { describe, expect, it } from 'vitest';
import { activeLocales } from './locales';
import { tables } from './tables';
import type { TranslationTree } from './translate';

const files = import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}', '!../test/**'], {
  eager: true,
  query: '?raw',
  import: 'default',
});

// A key's start may be a constant of its file: t(`${P}.atCapacity`) after
// `const P = 'aiRuntimeProviders'`, or `const I = \`${P}.info\``. Such keys
// are read written out; a name the file gives two values is left as it is.
function withPrefixesWrittenOut(text: string): string {
  const values = new Map<string, string | null>();
  for (const m of text.matchAll(/\bconst ([A-Za-z_$][\w$]*) = (?:'([A-Za-z0-9_.]+)'|`((?:\$\{[A-Za-z_$][\w$]*\}|[A-Za-z0-9_.])+)`);/g)) {
    const value = m[2] ?? m[3].replace(/\$\{([A-Za-z_$][\w$]*)\}/g, (whole, name: string) => values.get(name) ?? whole);
    values.set(m[1], values.has(m[1]) && values.get(m[1]) !== value ? null : value);
  }
  return text.replace(/\bt\(`\$\{([A-Za-z_$][\w$]*)\}([A-Za-z0-9_.]*)`/g, (whole, name: string, rest: string) => {
    const value = values.get(name);
    return value && !value.includes('$') ? `t('${value}${rest}'` : whole;
  });
}
const sources = Object.fromEntries(Object.entries(files).map(([file, text]) => [file, withPrefixesWrittenOut(text)]));
const allSources = Object.values(sources).join('\n');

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

// A word that leaves its number open: an ending in brackets ("file(s)",
// "Datei(en)", "item(ns)", "फ़ाइल(ें)") or after a slash ("elemento/i"). A
// slash before a word of its own ("calls/month", "hívás/hó") is no hedge.
const HEDGE = /[\p{L}\p{M}]{2}\([\p{L}\p{M}]{1,4}\)|[\p{L}\p{M}]{2}\/(?:s|es|e|en|n|er|r|i|a|ns|ne|ar|or|ים|ות)(?![\p{L}\p{M}])/u;
function hedges(text: string): boolean {
  return HEDGE.test(text);
}

// Articles that, put straight before a figure in the form for one ("junto
// al 1 modelo", "naast het 1 model"), read as an ordinal or a name: the
// number is written as a word there or left out. Before a plural figure they
// are right ("los 3 modelos"). Hungarian's "a" becomes "az" before a figure
// read with a vowel (1, 5, 50…), so no form puts either straight before one.
const ARTICLES_BEFORE_ONE: Readonly<Record<string, readonly string[]>> = {
  es: ['el', 'la', 'lo', 'los', 'las', 'al', 'del'],
  pt: ['o', 'a', 'os', 'as', 'ao', 'à', 'aos', 'às', 'do', 'da', 'dos', 'das', 'no', 'na', 'nos', 'nas', 'pelo', 'pela'],
  it: ['il', 'lo', 'la', "l'", 'i', 'gli', 'le', 'al', 'allo', 'alla', "all'", 'del', 'dello', 'della', "dell'", 'nel', 'nello', 'nella', 'sul', 'sullo', 'sulla'],
  fr: ['le', 'la', "l'", 'les', 'au', 'aux', 'du', 'des'],
  ca: ['el', 'la', "l'", 'els', 'les', 'al', 'als', 'del', 'dels', 'pel', 'pels'],
  gl: ['o', 'a', 'os', 'as', 'ao', 'á', 'do', 'da', 'no', 'na'],
  de: ['der', 'die', 'das', 'dem', 'den', 'des'],
  nl: ['de', 'het'],
  da: ['den', 'det', 'de'],
  nb: ['den', 'det', 'de'],
  sv: ['den', 'det', 'de'],
};
const ARTICLES_BEFORE_ANY: Readonly<Record<string, readonly string[]>> = { hu: ['a', 'az'] };
function articleBeforeCount(locale: string, form: string, text: string): string | null {
  const words = [...(ARTICLES_BEFORE_ANY[locale] ?? []), ...(form === 'one' ? (ARTICLES_BEFORE_ONE[locale] ?? []) : [])];
  for (const m of text.matchAll(/(?:^|[^\p{L}\p{M}'’])([\p{L}\p{M}]+['’]?)\s*\{count\}/gu)) {
    if (words.includes(m[1].toLowerCase().replace('’', "'"))) return m[1];
  }
  return null;
}

// Each counted text's forms in a table, by form ("other" for the key itself).
function formsOf(own: Map<string, string>, key: string): [string, string][] {
  return ['zero', 'one', 'two', 'few', 'many', 'other']
    .map((form) => [form, own.get(form === 'other' ? key : `${key}_${form}`)] as const)
    .filter((e): e is [string, string] => e[1] !== undefined);
}

// Numbers no word agrees with in any language of the tables, each a figure
// beside another ("3 / 12"), a position ("entry #4"), a code ("status 429")
// or a share ("80%"), so no text has forms for them.
const BARE_NUMBERS: Readonly<Record<string, readonly string[]>> = {
  'ai_runtime.catalog_tier_count': ['pulled'],
  'aiRuntimeProviders.savedKeysHeading': ['max'],
  'consent.progress': ['read'],
  'interactionLog.showing': ['total'],
  'loquenta.errors.provider_status': ['status'],
  'loquenta.input.too_long': ['max'],
  'loquenta.pipelineStages.auditSeal.sealed': ['chainPosition'],
  'loquenta.pipelineStages.webSearch.citationAria': ['n'],
  'privacyFilter.injectionDetected.confidence': ['confidence'],
  'rag.item.reindexing': ['current', 'total'],
  'rag.reindex_pill.counter': ['done', 'total'],
  'rag.reindex_pill.counter_unknown': ['done'],
  'settings.text_scale': ['value'],
  'tools.auditVault.showing': ['total'],
  'versionHistory.actions.downloading': ['percent'],
};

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

// The names a call gives its text's placeholders, each with the value it
// gives, as written: t('a.b', { count: n, name }) gives count (n) and name
// (name). Null where the call gives none, or where they cannot be read from
// the call alone (an object built elsewhere, a spread).
function givenValues(text: string, from: number): [string, string][] | null {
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
  const given: [string, string][] = [];
  for (const p of parts.map((x) => x.trim())) {
    const m = /^(?:([A-Za-z_$][\w$]*)|'([^']+)'|"([^"]+)")\s*(?::|$)/.exec(p);
    if (!m) return null;
    const name = m[1] ?? m[2] ?? m[3];
    given.push([name, p.includes(':') ? p.slice(p.indexOf(':') + 1).trim() : name]);
  }
  return given;
}

// Each call of a key written out in the code, with the names it fills and
// the values it fills them with.
function calls(): { key: string; file: string; names: string[] | null; values: [string, string][] }[] {
  const out: { key: string; file: string; names: string[] | null; values: [string, string][] }[] = [];
  for (const [file, text] of Object.entries(sources)) {
    for (const m of text.matchAll(/\bt\(\s*(['"`])([A-Za-z0-9_.]+)\1\s*([,)])/g)) {
      const values = m[3] === ')' ? [] : givenValues(text, m.index + m[0].length);
      out.push({ key: m[2], file, names: values?.map(([name]) => name) ?? null, values: values ?? [] });
    }
  }
  return out;
}

// Whether a value, as a call writes it, is a number: a figure, a sum, a
// length or size, a number written out (`formatNumber`), a Math result, an
// item of a list of figures, or a name the page's code declares a number
// (`chunksAdded: number`, `const MAX = 4`, a function returning one) and
// nothing else. A value the reading cannot place is taken as no number.
function isNumber(value: string, file: string, seen = new Set<string>()): boolean {
  const v = value.replace(/^\(([^()]*)\)$/, '$1').replace(/!$/, '').trim();
  const outside = v.replace(/'[^']*'|"[^"]*"|`[^`]*`/g, "''").replace(/\((?:[^()]|\([^()]*\))*\)|\[(?:[^[\]]|\[[^[\]]*\])*\]/g, '()');
  if (/^-?\d[\d_.]*$/.test(v)) return true;
  const choice = splitOutside(v, ' ? ');
  if (choice.length > 1) return splitOutside(choice.slice(1).join(' ? '), ' : ').some((side) => isNumber(side, file, seen));
  const either = splitOutside(v, ' ?? ');
  if (either.length > 1) return either.some((side) => isNumber(side, file, seen));
  if (/ [-*/%] /.test(outside)) return true;
  if (/\.(length|size)$/.test(v)) return true;
  if (/^(Math\.\w+|Number|parseInt|parseFloat|formatNumber)\(/.test(v)) return true;
  const called = /^(?:await )?([A-Za-z_$][\w$]*)\(/.exec(v);
  if (called) return new RegExp(`\\bfunction ${called[1]}\\b[^{;]*?\\)\\s*:\\s*(?:Promise<)?number\\b`).test(allSources);
  const item = /^([A-Za-z_$][\w$]*)\[[^\]]*\]$/.exec(v);
  if (item) return new RegExp(`\\b(?:const ${item[1]}\\s*=\\s*\\[\\s*-?\\d|${item[1]}\\??:\\s*(?:readonly )?number\\[\\])`).test(allSources);
  const name = /^(?:[A-Za-z_$][\w$]*(?:\?\.|\.))*([A-Za-z_$][\w$]*)$/.exec(v)?.[1];
  if (name === undefined || seen.has(name)) return false;
  seen.add(name);
  // A name alone is a variable or parameter of the call's file, or a
  // constant another file exports; a field is read from the types that
  // declare it, as a number by all that say what it is.
  const initial = (text: string, prefix: string) => new RegExp(`\\b${prefix} ${name}(?:\\s*:\\s*[\\w<>\\[\\] |]+)?\\s*=\\s*([^;\\n]+)`).exec(text)?.[1];
  const typed = (text: string) => {
    const types = [...text.matchAll(new RegExp(`\\b${name}\\??:\\s*(\\w+(?:\\[\\])?(?:\\s*\\|\\s*\\w+)*)`, 'g'))]
      .map((m) => m[1].replace(/\s*\|\s*(null|undefined)\b/g, ''))
      .filter((type) => /^(number|string|boolean|bigint)\b/.test(type));
    return types.length > 0 && types.every((type) => type === 'number');
  };
  if (!v.includes('.')) {
    const init = initial(sources[file], '(?:const|let)') ?? initial(allSources, 'export const');
    return init !== undefined ? isNumber(init.replace(/\s+as const$/, ''), file, seen) : typed(sources[file]);
  }
  return typed(allSources);
}

// The parts of a value on each side of `separator`, outside brackets and quotes.
function splitOutside(value: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote: string | null = null;
  let start = 0;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (quote !== null) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
    } else if (c === "'" || c === '"' || c === '`') quote = c;
    else if ('([{'.includes(c)) depth++;
    else if (')]}'.includes(c)) depth--;
    else if (depth === 0 && value.startsWith(separator, i)) {
      parts.push(value.slice(start, i));
      start = i + separator.length;
      i += separator.length - 1;
    }
  }
  parts.push(value.slice(start));
  return parts.map((p) => p.trim());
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

  // A number a call puts in a text other than as its count picks no plural
  // form: "1 chunks", and in Polish or Arabic the wrong case for most
  // numbers. A text holding two counts is two counted texts, one put in the
  // other. Each entry of BARE_NUMBERS is such a number a call gives, so that
  // this reading of the calls is seen to find them.
  it('are given every number a word agrees with as the count of a counted text', () => {
    const wrong: string[] = [];
    const bare = new Set<string>();
    for (const c of calls()) {
      for (const [name, value] of c.values) {
        if (name === 'count' || !isNumber(value, c.file)) continue;
        if (BARE_NUMBERS[c.key]?.includes(name)) bare.add(`${c.key} {${name}}`);
        else wrong.push(`${c.key} (${c.file}) is given {${name}}: ${value}`);
      }
    }
    expect(wrong).toEqual([]);
    expect([...bare].sort()).toEqual(Object.entries(BARE_NUMBERS).flatMap(([key, names]) => names.map((n) => `${key} {${n}}`)).sort());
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

  // Where a table gives a text its own forms, each says its number: "3
  // files", never "3 file(s)" beside "1 file".
  it('leave no counted word open beside its own forms, in any table', () => {
    expect([hedges('{count} file(s) could not be indexed'), hedges('{count} elemento/i'), hedges('{count} hívás/hó')]).toEqual([true, true, false]);
    const wrong: string[] = [];
    for (const [locale, table] of Object.entries(tables)) {
      const own = leaves(table);
      const bases = new Set([...own.keys()].map(pluralBase).filter((b) => b !== null));
      for (const key of bases) {
        for (const [form, text] of formsOf(own, key)) if (hedges(text)) wrong.push(`${locale}: ${key} (${form}) ${text}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it('put no article straight before a count it cannot stand before', () => {
    expect([articleBeforeCount('es', 'one', 'junto al {count} modelo'), articleBeforeCount('es', 'other', 'junto a los {count} modelos')]).toEqual(['al', null]);
    const wrong: string[] = [];
    for (const [locale, table] of Object.entries(tables)) {
      const own = leaves(table);
      for (const key of counted) {
        for (const [form, text] of formsOf(own, key)) {
          const article = articleBeforeCount(locale, form, text);
          if (article !== null) wrong.push(`${locale}: ${key} (${form}) "${article} {count}"`);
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
