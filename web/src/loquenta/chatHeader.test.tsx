import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { BUILTIN_SCRUBBER, type PrivacyFilterPreferences } from '../stores/appState';
import { corpusStore, type CorpusMeta } from '../stores/corpusStore';
import { ONE_DAY_MS, PII_OFF, privacyStore } from '../stores/privacyStore';
import { ensureCurrentSession, sessionStore, type EngineChoice } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { ChatHeader } from './ChatHeader';

const t = makeT(tables, 'en');

// The line under the chat's heading names the engine that answers its turns.
describe('the chat header', () => {
  afterEach(() => {
    cleanup();
    sessionStore.reset();
    privacyStore.reset();
    delete window.__ipc;
  });

  it.each([
    ['local_only', 'Local Ollama inference. Streaming, abortable, audited.'],
    ['external_only', 'External provider inference. Streaming, abortable, audited.'],
    ['pipeline', 'Local plan, external answer, local voice. Streaming, abortable, audited.'],
    [null, 'Local or external inference, chosen per chat. Streaming, abortable, audited.'],
  ] as [EngineChoice | null, string][])('on the route %s says %s', (choice, line) => {
    new FakeCore().install();
    const view = render(
      <ChatHeader t={t} profileId="p" sessionCount={0} choice={choice} model={null} loaded={false} onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />,
    );
    expect(view.container.querySelector('.loquenta__heading .muted')!.textContent).toBe(line);
  });

  // A drawer's toggle shows how many chats or document sets it holds, once it holds any.
  it.each([
    [0, 0, []],
    [12, 0, ['12']],
    [1, 3, ['1', '3']],
  ])('with %d chats and %d document sets, its toggles count %j', (sessions, sets, shown) => {
    new FakeCore().install();
    corpusStore.update((s) => ({ ...s, corpora: Array.from({ length: sets }, (_, i) => ({ id: `c${i}`, title: `${i}` }) as CorpusMeta) }));
    const view = render(
      <ChatHeader t={t} profileId="p" sessionCount={sessions} choice={null} model={null} loaded={false} onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />,
    );
    expect([...view.container.querySelectorAll('.loquenta__count')].map((e) => e.textContent)).toEqual(shown);
  });

  // Where the header is narrow its parts are cut short with an ellipsis: each
  // holds its whole text as its title, for the pointer, and as its own text,
  // for a screen reader.
  it('gives every part it may cut short its whole text', async () => {
    const core = new FakeCore().install();
    core.extra.provider_key_list_status = () => ({ activeKeys: [{ profileId: 'p', providerId: 'claude', keyName: 'k' }] });
    const view = render(
      <ChatHeader t={t} profileId="p" sessionCount={0} choice="external_only" model="qwen2.5-coder:32b-instruct" loaded onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />,
    );
    await act(async () => {});
    const parts = [...view.container.querySelectorAll<HTMLElement>('.loquenta__heading > *, .loquenta__pill-text')];
    expect(parts.length).toBe(6);
    const missing = parts.filter((el) => !(el.closest('[title]') as HTMLElement | null)?.title.includes(el.textContent!.trim()));
    expect(missing.map((el) => el.textContent)).toEqual([]);
  });

  // A name written left to right in an Arabic page (or the other way round)
  // is set apart in its own direction, so where it is cut short it keeps its
  // start; a pill that says a sentence of the page's language keeps the page's.
  it('sets the names in its pills apart in their own direction, and nothing else', async () => {
    const core = new FakeCore().install();
    core.extra.provider_key_list_status = () => ({ activeKeys: [{ profileId: 'p', providerId: 'claude', keyName: 'k' }] });
    core.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
    ensureCurrentSession();
    sessionStore.update((s) => ({ ...s, shadow: { ...s.shadow!, engineChoice: 'external_only' } }));
    const ar = makeT(tables, 'ar');
    const view = render(
      <div dir="rtl">
        <ChatHeader t={ar} profileId="p" sessionCount={0} choice="external_only" model="llama3.2:latest" loaded onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />
      </div>,
    );
    await act(async () => {});
    const scrubber = (id: string) => {
      const window = id === PII_OFF ? { piiBypassEnabled: true, piiBypassExpiresAt: Date.now() + 3 * ONE_DAY_MS } : {};
      act(() => privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, ...window, scrubberModel: id } })));
    };
    // Each with the scrubber the filter uses meanwhile. The filter turned off,
    // or running the user's own patterns, says so in a sentence of the page's language.
    const cases: [string, string, string, string | null][] = [
      ['the local model', BUILTIN_SCRUBBER, '.loquenta__model-badge', 'auto'],
      ['the external model', BUILTIN_SCRUBBER, '.external-model-pill--model', 'auto'],
      ['the built-in scrubber', BUILTIN_SCRUBBER, '.privacy-filter-pill', 'auto'],
      ['a pulled scrubber', 'gliner_multi_pii_v1', '.privacy-filter-pill', 'auto'],
      ['the filter turned off', PII_OFF, '.privacy-filter-pill--off', null],
      ['the user\'s own patterns', `${BUILTIN_SCRUBBER}+custom@3`, '.privacy-filter-pill', null],
    ];
    const shown = cases.map(([name, id, css]) => {
      scrubber(id);
      const el = view.container.querySelector(`${css} .loquenta__pill-text`);
      return [name, el === null ? 'no such pill' : el.getAttribute('dir')];
    });
    expect(shown).toEqual(cases.map(([name, , , dir]) => [name, dir]));
    expect(view.container.querySelector('.loquenta__model-badge .loquenta__pill-text')!.textContent).toBe('llama3.2:latest');
  });

  // The filter's pill while the filter is off names the time left of its
  // window. The scrubber stored as off with no window running leaves the
  // turns to the built-in filter (as the scrub stage reads it), which the
  // pill names.
  it.each<[string, string, string, string, Partial<PrivacyFilterPreferences>]>([
    ['en', 'a window of three days', '.privacy-filter-pill--off', 'PII off — 3 days remaining', { piiBypassEnabled: true, piiBypassExpiresAt: Date.now() + 3 * ONE_DAY_MS - 60_000 }],
    ['en', 'no window', '.privacy-filter-pill:not(.privacy-filter-pill--off)', 'ZARN PII', { piiBypassEnabled: false, piiBypassExpiresAt: null }],
    ['ar', 'no window', '.privacy-filter-pill:not(.privacy-filter-pill--off)', 'ZARN PII', { piiBypassEnabled: false, piiBypassExpiresAt: null }],
  ])('in %s, off with %s, reads %s', (locale, _name, css, shown, window) => {
    new FakeCore().install();
    privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, ...window, scrubberModel: PII_OFF } }));
    const view = render(
      <ChatHeader t={makeT(tables, locale)} profileId="p" sessionCount={0} choice={null} model="m" loaded onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />,
    );
    const pill = view.container.querySelector<HTMLElement>(css)!;
    expect([pill.querySelector('.loquenta__pill-text')!.textContent, pill.title.split('\n')[0]]).toEqual([shown, shown]);
  });

  // The days left of a window are rounded up: less than a day left reads as
  // one day, and the count reaches none only at the window's end. From the end
  // on (the window stays stored until the next start) the pill says it is
  // over, a state of its own in the language's own words, for the pointer and
  // for a screen reader too.
  describe('at the bounds of its off window', () => {
    const END = Date.UTC(2027, 2, 10, 12, 0, 0);
    const MINUTE = 60_000;
    afterEach(() => vi.useRealTimers());

    const pillAt = (locale: string, now: number) => {
      vi.useFakeTimers({ now, toFake: ['Date', 'setTimeout', 'clearTimeout'] });
      new FakeCore().install();
      privacyStore.update((s) => ({
        ...s,
        privacyFilter: { ...s.privacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: END, piiBypassDurationDays: 7, scrubberModel: PII_OFF },
      }));
      const view = render(
        <ChatHeader t={makeT(tables, locale)} profileId="p" sessionCount={0} choice={null} model="m" loaded onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />,
      );
      return () => {
        const pill = view.container.querySelector<HTMLElement>('.privacy-filter-pill--off')!;
        const text = pill.querySelector('.loquenta__pill-text')!.textContent;
        return { text, title: pill.title.split('\n')[0], label: pill.getAttribute('aria-label') };
      };
    };

    it.each<[string, string, number, string]>([
      ['en', 'seven days before the end', 7 * ONE_DAY_MS, 'PII off — 7 days remaining'],
      ['en', 'a day and 1 ms before the end', ONE_DAY_MS + 1, 'PII off — 2 days remaining'],
      ['en', 'a day before the end', ONE_DAY_MS, 'PII off — 1 day remaining'],
      ['en', '1 ms before the end', 1, 'PII off — 1 day remaining'],
      ['en', 'at the end', 0, 'PII off — expired'],
      ['en', 'a minute after the end', -MINUTE, 'PII off — expired'],
      ['en', 'three days after the end', -3 * ONE_DAY_MS, 'PII off — expired'],
      // Polish counts in three forms; the sentence agrees with each.
      ['pl', '22 days before the end', 22 * ONE_DAY_MS, 'PII wyłączone — jeszcze 22 dni'],
      ['pl', 'five days before the end', 5 * ONE_DAY_MS, 'PII wyłączone — jeszcze 5 dni'],
      ['pl', '1 ms before the end', 1, 'PII wyłączone — jeszcze 1 dzień'],
      ['pl', 'a minute after the end', -MINUTE, 'PII wyłączone — wygasło'],
      // Arabic: three days take the plural of few, eleven the singular of many, in the language's digits.
      ['ar', 'three days before the end', 3 * ONE_DAY_MS, 'PII متوقف — المتبقي ٣ أيام'],
      ['ar', 'eleven days before the end', 11 * ONE_DAY_MS, 'PII متوقف — المتبقي ١١ يومًا'],
      ['ar', '1 ms before the end', 1, 'PII متوقف — المتبقي يوم واحد'],
      ['ar', 'at the end', 0, 'PII متوقف — انتهت المدة'],
    ])('in %s, %s, reads %s', (locale, _when, left, shown) => {
      const read = pillAt(locale, END - left);
      const off = makeT(tables, locale)('privacyFilter.pill.ariaLabelOff');
      expect(read()).toEqual({ text: shown, title: shown, label: left > 0 ? off : shown });
    });

    // Nothing else changes when a day of the window, or the window, ends: the pill redraws itself then.
    it('counts down a day as each day ends and turns expired at the end, with the page left alone', () => {
      const read = pillAt('en', END - ONE_DAY_MS - 1);
      expect(read().text).toBe('PII off — 2 days remaining');
      act(() => vi.advanceTimersByTime(1));
      expect(read().text).toBe('PII off — 1 day remaining');
      act(() => vi.advanceTimersByTime(ONE_DAY_MS - 1));
      expect(read().text).toBe('PII off — 1 day remaining');
      act(() => vi.advanceTimersByTime(1));
      expect(read()).toEqual({ text: 'PII off — expired', title: 'PII off — expired', label: 'PII off — expired' });
      act(() => vi.advanceTimersByTime(3 * ONE_DAY_MS));
      expect(read().text).toBe('PII off — expired');
    });
  });
});
