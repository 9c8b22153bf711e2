// When the filter's off window ends while the app runs, the window stays
// stored (as "PII_OFF") until the next start, while the next turn is
// scrubbed by the built-in filter. Every place that names the filter's state
// names that filter from the end on, drawn again at the end with nothing
// else changed, in each language.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Dashboard } from '../dashboard/Dashboard';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { readPrivacySettings } from '../loquenta/turn/scrubStage';
import type { Turn } from '../loquenta/turn/turnState';
import { PrivacyFilterSummary } from '../settings/PrivacyFilterSummary';
import { BUILTIN_SCRUBBER } from '../stores/appState';
import { ONE_DAY_MS, PII_OFF, privacyStore } from '../stores/privacyStore';
import { FakeCore } from '../test/fakeCore';
import { PrivacyFilterPanel } from './PrivacyFilterPanel';

const END = Date.UTC(2027, 2, 10, 12, 0, 0);

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  privacyStore.reset();
  delete window.__ipc;
});

// The three places at once, as they read.
function drawAt(locale: string, now: number) {
  vi.useFakeTimers({ now, toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  new FakeCore().install();
  privacyStore.update((s) => ({
    ...s,
    isHydrated: true,
    privacyFilter: { ...s.privacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: END, piiBypassDurationDays: 7, scrubberModel: PII_OFF },
  }));
  const t = makeT(tables, locale);
  const view = render(
    <>
      <Dashboard t={t} locale={locale} displayName="Ada" onOpenModule={() => {}} onOpenAuditVault={() => {}} />
      <PrivacyFilterSummary t={t} />
      <PrivacyFilterPanel t={t} />
    </>,
  );
  const q = (css: string) => view.container.querySelector<HTMLElement>(css);
  return () => {
    const rows = view.container.querySelectorAll('[data-card="health"] .dashboard-row');
    const checked = [...view.container.querySelectorAll('[aria-labelledby="privacy-scrubber-title"] [role="radio"][aria-checked="true"]')];
    return {
      dashboard: rows[rows.length - 1].textContent,
      settings: q('.settings-section--privacy-filter p')!.textContent,
      settingsBypassLines: view.container.querySelectorAll('.settings-section--privacy-filter .settings-note--warning').length,
      panelCards: checked.map((c) => c.getAttribute('data-option')),
      panelOffRow: [q('[data-window="pii_off"] button')!.textContent, q('[data-window="pii_off"] .privacy-filter__banner') !== null],
    };
  };
}

// What the next turn is scrubbed with, as the chat's scrub stage reads it.
function nextTurn() {
  const turn = {} as Turn;
  readPrivacySettings(turn);
  return [turn.privacy.scrubberModel, turn.privacy.userPiiBypass];
}

describe('the filter named after its off window ends', () => {
  it.each<[string, [string, string, string], [string, string, string]]>([
    ['en', ['Privacy Filter: Off', 'Active scrubber: PII off', 'Re-enable scrubber'], ['Privacy Filter: Built-in PII', 'Active scrubber: ZARN PII', 'Disable scrubber…']],
    ['de', ['Datenschutzfilter: Aus', 'Aktiver Filter: PII aus', 'Filter wieder aktivieren'], ['Datenschutzfilter: Integrierte PII', 'Aktiver Filter: ZARN PII', 'Filter deaktivieren…']],
    ['pl', ['Filtr prywatności: Wyłączony', 'Aktywny filtr: PII wyłączone', 'Włącz filtr ponownie'], ['Filtr prywatności: Wbudowane PII', 'Aktywny filtr: ZARN PII', 'Wyłącz filtr…']],
    ['ar', ['مرشّح الخصوصية: متوقف', 'المرشّح النشط: PII متوقف', 'إعادة تفعيل المرشّح'], ['مرشّح الخصوصية: PII المدمج', 'المرشّح النشط: ZARN PII', 'تعطيل المرشّح…']],
    ['he', ['מסנן פרטיות: כבוי', 'המסנן הפעיל: PII כבוי', 'הפעלת המסנן מחדש'], ['מסנן פרטיות: PII מובנה', 'המסנן הפעיל: ZARN PII', 'השבתת המסנן…']],
  ])('in %s, the dashboard, the settings and the panel turn from off to the built-in filter at the end', async (locale, off, on) => {
    const read = drawAt(locale, END - 1);
    await act(async () => {});
    expect(read()).toEqual({ dashboard: off[0], settings: off[1], settingsBypassLines: 1, panelCards: ['off'], panelOffRow: [off[2], true] });
    expect(nextTurn()).toEqual([PII_OFF, true]);
    act(() => vi.advanceTimersByTime(1));
    expect(read()).toEqual({ dashboard: on[0], settings: on[1], settingsBypassLines: 0, panelCards: ['none'], panelOffRow: [on[2], false] });
    expect(nextTurn()).toEqual([BUILTIN_SCRUBBER, false]);
    // Still stored as off; nothing but the clock moved.
    expect(privacyStore.get().privacyFilter.scrubberModel).toBe(PII_OFF);
  });

  // Each day's end draws the places again too: the days left drop with the page left alone.
  it('counts the days left down in the settings and the panel as each day ends', async () => {
    const read = drawAt('en', END - ONE_DAY_MS - 1);
    await act(async () => {});
    const lines = () => [...document.querySelectorAll('.settings-note--warning, .privacy-filter__banner')].map((e) => e.textContent!.trim());
    expect(lines()).toEqual(['Bypass active. 2 days remaining.', 'Scrubber is OFF. 2 days remaining before auto-re-enable.']);
    act(() => vi.advanceTimersByTime(1));
    expect(lines()).toEqual(['Bypass active. 1 day remaining.', 'Scrubber is OFF. 1 day remaining before auto-re-enable.']);
    act(() => vi.advanceTimersByTime(ONE_DAY_MS));
    expect(lines()).toEqual([]);
    expect(read().panelCards).toEqual(['none']);
  });
});
