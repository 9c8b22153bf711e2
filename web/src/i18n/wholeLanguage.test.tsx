// In every language the interface offers, what it shows is that language's:
// the document is marked with it (and its direction), the dashboard's date
// and time are written in its own forms, and the texts that were English in
// every language (the built-in personas' taglines, what the Local tab says
// of the machine's readings) are its own.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Dashboard } from '../dashboard/Dashboard';
import { BUILTIN_CATALOG } from '../personas/catalog';
import { shownDescriptor } from '../personas/PersonaModals';
import { vitalsText } from '../runtime/vitalsText';
import { FakeCore } from '../test/fakeCore';
import { LINUX_VITALS } from '../test/linuxVitals';
import { I18nProvider, useI18n, type I18nValue } from './I18n';
import { activeLocales } from './locales';
import { tables } from './tables';
import { makeT } from './translate';

const others = activeLocales.filter((l) => l.code !== 'en').map((l) => l.code);
const english = makeT(tables, 'en');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__ipc;
});

describe('the document', () => {
  it('takes the chosen language and its direction, and follows a new choice', async () => {
    let i18n: I18nValue | null = null;
    const Probe = () => {
      i18n = useI18n();
      return null;
    };
    render(
      <I18nProvider tables={tables} initial="ar">
        <Probe />
      </I18nProvider>,
    );
    const root = document.documentElement;
    expect([root.lang, root.dir]).toEqual(['ar', 'rtl']);
    for (const [code, dir] of [['de', 'ltr'], ['he', 'rtl'], ['en', 'ltr']]) {
      act(() => i18n!.setLocale(code));
      expect([root.lang, root.dir]).toEqual([code, dir]);
    }
  });
});

describe.each(others)('in %s', (code) => {
  const t = makeT(tables, code);

  it('the built-in personas\' taglines are its own', () => {
    for (const p of BUILTIN_CATALOG) {
      const own = shownDescriptor(t, p);
      expect(own, p.id).not.toBe(shownDescriptor(english, p));
      expect(own, p.id).not.toBe(p.shortDescriptor);
    }
  });

  it('the Local tab tells the Linux readings in it', () => {
    const own = vitalsText(t, LINUX_VITALS);
    const en = vitalsText(english, LINUX_VITALS);
    expect(en.warnings).toBe(LINUX_VITALS.warnings[0]);
    expect(en.hint).toBe(LINUX_VITALS.install_hint);
    for (const k of ['warnings', 'hint', 'status'] as const) expect(own[k], k).not.toBe(en[k]);
  });
});

describe('the dashboard\'s date and time', () => {
  beforeEach(() => {
    new FakeCore().install();
    vi.useFakeTimers({ shouldAdvanceTime: true, now: new Date(2026, 11, 16, 9, 50) });
  });

  const clock = (code: string) => {
    render(<Dashboard t={makeT(tables, code)} locale={code} displayName="Ada" onOpenModule={() => {}} onOpenAuditVault={() => {}} />);
    const text = document.querySelector('.welcome-dashboard__clock')!.textContent!;
    cleanup();
    return text;
  };

  it('are written in each language\'s own forms', () => {
    const en = clock('en');
    expect(en).toMatch(/^Wednesday, December 16 · 09:50\sAM$/);
    for (const code of others) expect(clock(code), code).not.toBe(en);
    expect(clock('ar')).not.toMatch(/[A-Za-z]/);
    expect(clock('de')).toMatch(/^Mittwoch, 16\. Dezember · 09:50$/);
  });
});
