import { act, render, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider, useI18n } from './I18n';
import { activeLocales, supportedLocales } from './locales';
import { tables } from './tables';
import { initialLocale, interpolate, LOCALE_STORAGE_KEY, makeT, mergeTables } from './translate';

const fixture = mergeTables({
  '../../locales/en/shell.json': {
    dashboard: { greeting: 'Hello, {name}!' },
    settings: { text_scale: 'Text scale {value}%', empty: 'English text' },
  },
  '../../locales/de/shell.json': { dashboard: { greeting: 'Hallo, {name}!' }, settings: { empty: '' } },
  '../../locales/xx/shell.json': { dashboard: { greeting: 'never' } },
});

describe('t', () => {
  const de = makeT(fixture, 'de');
  it.each<[string, Record<string, unknown> | undefined, string]>([
    ['dashboard.greeting', { name: 'Ada' }, 'Hallo, \u2068Ada\u2069!'],
    ['dashboard.greeting', undefined, 'Hallo, {name}!'],
    ['dashboard.greeting', {}, 'Hallo, {name}!'],
    ['settings.text_scale', { value: 0 }, 'Text scale 0%'],
    ['settings.text_scale', { value: null }, 'Text scale null%'],
    ['settings.empty', undefined, 'English text'],
    ['settings', undefined, 'settings'],
    ['settings.missing', undefined, 'settings.missing'],
    ['dashboard.greeting.deeper', undefined, 'dashboard.greeting.deeper'],
  ])('%s with %j → %s', (key, values, expected) => {
    expect(de(key, values)).toBe(expected);
  });

  it('ignores tables of unsupported folders and falls back for inactive locales', () => {
    expect(fixture.xx).toBeUndefined();
    expect(makeT(fixture, 'af')('dashboard.greeting', { name: 'Ada' })).toBe('Hello, \u2068Ada\u2069!');
  });

  // A count picks the language's plural form; a form the table lacks falls
  // back to the key's own text, which is the other form.
  const counts = mergeTables({
    '../../locales/en/shell.json': { d: { sessions: '{count} sessions', sessions_one: '{count} session' } },
    '../../locales/ar/shell.json': { d: { sessions: '{count} جلسة', sessions_one: 'جلسة واحدة', sessions_two: 'جلستان' } },
    '../../locales/ja/shell.json': { d: { sessions: '{count} 件のセッション' } },
    '../../locales/de/shell.json': { d: { sessions: '{count} Sitzungen' } },
  });
  it.each<[string, number, string]>([
    ['en', 1, '1 session'],
    ['en', 0, '0 sessions'],
    ['en', 2, '2 sessions'],
    ['ar', 1, 'جلسة واحدة'],
    ['ar', 2, 'جلستان'],
    ['ar', 5, '٥ جلسة'],
    ['ja', 1, '1 件のセッション'],
    ['de', 1, '1 Sitzungen'],
    ['de', 1234, '1.234 Sitzungen'],
    ['af', 1, '1 session'],
    // A text the language lacks is English's, in English's form for the count
    // (French says one for 0 as for 1; English says 0 sessions).
    ['fr', 0, '0 sessions'],
  ])('%s with a count of %d → %s', (locale, count, expected) => {
    expect(makeT(counts, locale)('d.sessions', { count })).toBe(expected);
  });

  // The counted texts of the real tables: Arabic has a form for one, for two,
  // for three to ten and for eleven on; each count is written in its digits.
  it.each<[string, string, number, string]>([
    ['ar', 'sessions.item.messages', 1, 'رسالة واحدة'],
    ['ar', 'sessions.item.messages', 2, 'رسالتان'],
    ['ar', 'sessions.item.messages', 3, '٣ رسائل'],
    ['ar', 'sessions.item.messages', 11, '١١ رسالة'],
    ['ar', 'sessions.item.messages', 100, '١٠٠ رسالة'],
    ['ar', 'sessions.drawer.session_count', 2, 'جلستان'],
    ['ar', 'sessions.drawer.session_count', 4, '٤ جلسات'],
    ['ar', 'rag.drawer.corpus_count', 1, 'مجموعة واحدة'],
    ['ar', 'rag.drawer.corpus_count', 2, 'مجموعتان'],
    ['ar', 'rag.drawer.corpus_count', 7, '٧ مجموعات'],
    ['ar', 'rag.reindex_pill.chunks', 2, 'مقطعان'],
    ['ar', 'rag.reindex_pill.chunks', 10, '١٠ مقاطع'],
    ['ar', 'rag.reindex_pill.chunks', 250, '٢٥٠ مقطعًا'],
    ['ar', 'privacyFilter.durations.days', 2, 'يومان'],
    ['ar', 'privacyFilter.durations.days', 7, '٧ أيام'],
    ['ar', 'privacyFilter.durations.days', 14, '١٤ يومًا'],
    ['ar', 'privacyFilter.durations.days', 90, '٩٠ يومًا'],
    ['ar', 'dashboard.session_count', 3, '٣ جلسات'],
    ['ar', 'dashboard.corpus_count', 5, '٥ مجموعات'],
    ['en', 'sessions.item.messages', 1, '1 message'],
    ['en', 'sessions.item.messages', 2, '2 messages'],
    ['en', 'sessions.drawer.session_count', 0, '0 sessions'],
    ['en', 'rag.drawer.corpus_count', 1, '1 corpus'],
    ['en', 'rag.drawer.corpus_count', 2, '2 corpora'],
    ['en', 'rag.reindex_pill.chunks', 1, '1 chunk'],
    ['en', 'privacyFilter.durations.days', 90, '90 days'],
    ['pl', 'privacyFilter.durations.days', 5, '5 dni'],
    ['ar', 'privacyFilter.customPatterns.countLabel', 2, 'نمطان نشطان'],
    ['ar', 'privacyFilter.customPatterns.countLabel', 0, 'لا أنماط نشطة'],
    ['ar', 'personas.editor.footer.chars', 1, 'حرف واحد'],
    ['he', 'privacyFilter.disclosure.toggle', 2, 'שני פריטים הושחרו לפני השליחה — הקישו לבדיקה'],
    ['he', 'privacyFilter.perTurnBadge.countLabel', 5, '5 פריטי PII'],
    ['fr', 'privacyFilter.disclosure.toggle', 0, "0 élément masqué avant l'envoi — touchez pour vérifier"],
    ['hi', 'privacyFilter.disclosure.toggle', 1, 'भेजने से पहले 1 आइटम छिपाया गया — देखने के लिए टैप करें'],
    ['pl', 'personas.editor.footer.tokens', 22, '22 tokeny'],
    ['pl', 'personas.editor.footer.chars', 12, '12 znaków'],
    ['sv', 'privacyFilter.customPatterns.countLabel', 1, '1 aktivt'],
  ])('in %s, %s with a count of %d reads %s', (locale, key, count, expected) => {
    expect(makeT(tables, locale)(key, { count })).toBe(expected);
  });

  it('fills names of letters, digits and underscores, and leaves other shapes alone', () => {
    expect(interpolate('{a-b} {a} {b} {file_name2} {a b}', { a: 1, file_name2: 'x.pdf', 'a-b': 2, 'a b': 3 })).toBe('{a-b} 1 {b} x.pdf {a b}');
  });
});

describe('locales', () => {
  it('lists 71 codes, 22 of them active', () => {
    expect(supportedLocales).toHaveLength(71);
    expect(activeLocales.map((l) => l.code)).toEqual(
      'en th zh hi ja de fr pt ko id es vi ar he zh-TW da hu it nb nl pl sv'.split(' '),
    );
  });

  it('bundles a folder for every locale and English texts for the gates', () => {
    expect(Object.keys(tables).sort()).toEqual(supportedLocales.map((l) => l.code).sort());
    const en = makeT(tables, 'en');
    expect(en('auth.unlock_failed')).toBe('Could not unlock this local profile.');
    expect(en('consent.sections.local_title')).toBe('Local-first processing');
    expect(makeT(tables, 'af')('consent.title')).toBe('AI Usage Agreement');
  });
});

describe('initialLocale', () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });
  it.each([
    [null, 'zh-TW', 'zh'],
    [null, 'pt-BR', 'pt'],
    [null, 'no', 'en'],
    [null, 'fil-PH', 'fil'],
    ['sv', 'de-DE', 'sv'],
    ['xx', 'de-DE', 'de'],
  ])('stored %s, language %s → %s', (stored, language, expected) => {
    if (stored) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
    expect(initialLocale()).toBe(expected);
  });
});

describe('I18nProvider', () => {
  afterEach(() => localStorage.clear());
  it('switches only to supported codes, remembers them, and applies one once its texts are in', async () => {
    const { result } = renderHook(() => useI18n(), { wrapper: I18nProvider });
    const start = result.current.locale;
    act(() => result.current.setLocale('xx'));
    expect(result.current.locale).toBe(start);
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBeNull();
    act(() => result.current.setLocale('de'));
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');
    await waitFor(() => expect(result.current.locale).toBe('de'));
    expect(result.current.t('shell.ready_notice')).toBe(makeT(tables, 'de')('shell.ready_notice'));
    expect(result.current.t('shell.ready_notice')).not.toBe(makeT(tables, 'en')('shell.ready_notice'));
  });

  it('refuses use outside the provider', () => {
    const Probe = () => <>{useI18n().locale}</>;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useI18n must be used inside I18nProvider');
  });
});
