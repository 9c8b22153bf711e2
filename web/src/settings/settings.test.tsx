import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runtimeStore } from '../runtime/aiRuntime';
import { corpusStore } from '../stores/corpusStore';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { frame, loadPanel, openShell, savedPrefs } from '../test/openShell';
import { until } from '../test/until';
import { applyCustomLockout, initialCustomText } from './lockout';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  for (const s of [runtimeStore, corpusStore, personaStore, privacyStore, sessionStore]) s.reset();
  delete window.__ipc;
  localStorage.clear();
});

describe('custom lockout', () => {
  it.each([
    ['', 5],
    ['0', 5],
    ['abc', 5],
    ['-3', 1],
    ['5000', 1440],
    ['45', 45],
    // The stored lockout is whole minutes; a fraction is rounded, never sent as is.
    ['2.5', 3],
    ['0.2', 5],
  ])('applies %j as %i minutes', (text, minutes) => {
    expect(applyCustomLockout(text)).toBe(minutes);
  });

  it('starts the field at 60 when the lockout is never', () => {
    expect(initialCustomText(0)).toBe('60');
    expect(initialCustomText(10)).toBe('10');
  });
});

async function openSettings(tab?: string) {
  await loadPanel('settings');
  fireEvent.click(document.querySelector('.sidebar__settings')!);
  await until(() => document.querySelector('.settings-panel') !== null, 'the settings panel');
  const panel = document.querySelector('.settings-panel') as HTMLElement;
  if (tab) fireEvent.click(panel.querySelector(`[data-tab="${tab}"]`)!);
  return panel;
}

describe('settings panel', () => {
  it('applies theme, font and size to the frame at once and saves each change', async () => {
    await openShell(core);
    const panel = await openSettings();
    expect(panel.querySelector('.option-button[aria-pressed="true"]')?.textContent).toBe('Cold Chrome and BloodDefault');
    fireEvent.click(within(panel).getByRole('button', { name: 'Obsidian' }));
    expect(frame().dataset.theme).toBe('obsidian');
    await waitFor(() => expect(savedPrefs(core).themeMode).toBe('obsidian'));

    fireEvent.click(panel.querySelector('[data-tab="text"]')!);
    fireEvent.click(within(panel).getByRole('button', { name: 'Inter' }));
    fireEvent.click(within(panel).getByRole('button', { name: 'X-Large' }));
    fireEvent.change(panel.querySelector('input[type="range"]')!, { target: { value: '120' } });
    expect(frame().dataset.font).toBe('inter');
    expect(frame().dataset.fontSize).toBe('xl');
    expect(Number(frame().style.getPropertyValue('--font-scale'))).toBeCloseTo(1.2 * 1.16);
    expect(within(panel).getByText('Text scale 120%')).toBeTruthy();
    await waitFor(() => expect(savedPrefs(core)).toMatchObject({ fontFamily: 'inter', fontSize: 'xl', textScale: 120 }));
  });

  it('saves once per toggle of reduce motion', async () => {
    await openShell(core);
    const panel = await openSettings('text');
    await waitFor(() => expect(core.saves.length).toBeGreaterThan(0));
    const toggle = panel.querySelector('[data-toggle="reduced-motion"]')!;
    const before = core.saves.length;
    fireEvent.click(toggle);
    await waitFor(() => expect(core.saves.length).toBe(before + 1));
    expect(frame().dataset.reducedMotion).toBe('true');
    fireEvent.click(toggle);
    await waitFor(() => expect(core.saves.length).toBe(before + 2));
    expect(frame().dataset.reducedMotion).toBe('false');
    expect(savedPrefs(core).reducedMotion).toBe(false);
  });

  it('switches the language at once and previews right-to-left scripts', async () => {
    await openShell(core);
    const panel = await openSettings('time');
    const select = panel.querySelector('select') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toContain('العربية');
    expect(select.options).toHaveLength(22);
    fireEvent.change(select, { target: { value: 'ar' } });
    await waitFor(() => expect(panel.querySelector('.locale-preview p')?.getAttribute('dir')).toBe('rtl'));
    fireEvent.change(select, { target: { value: 'de' } });
    await waitFor(() => expect(panel.querySelector('.locale-preview p')?.getAttribute('dir')).toBe('auto'));
    await waitFor(() => expect(savedPrefs(core).locale).toBe('de'));
    expect(localStorage.getItem('zarn_vantor_locale')).toBe('de');
  });

  it('keeps the custom field apart from the lockout buttons', async () => {
    await openShell(core, { lockoutTimeout: 0 });
    const panel = await openSettings('security');
    const field = panel.querySelector('input[name="customLockout"]') as HTMLInputElement;
    expect(field.value).toBe('60');
    fireEvent.click(within(panel).getByRole('button', { name: 'Apply' }));
    await waitFor(() => expect(savedPrefs(core).lockoutTimeout).toBe(60));
    fireEvent.change(field, { target: { value: '45' } });
    fireEvent.click(within(panel).getByRole('button', { name: 'Apply' }));
    fireEvent.click(within(panel).getByRole('button', { name: '30 min' }));
    await waitFor(() => expect(savedPrefs(core).lockoutTimeout).toBe(30));
    expect(field.value).toBe('45');
    // "Default" stays under 5 minutes whatever is chosen.
    expect(panel.querySelector('[data-group="lockout"] [data-value="5"]')?.textContent).toBe('5 minDefault');
    expect(panel.querySelector('.settings-section--privacy-filter')?.textContent).toContain('Active scrubber: ZARN PII');
  });
});
