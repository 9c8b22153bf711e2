import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent } from '@testing-library/react';
import { FakeCore } from '../test/fakeCore';
import { unmountPageRoots } from '../test/pageRoots';
import { until } from '../test/until';
import { loadLocales } from '../i18n/localeTables';
import { FALLBACK_LOCALE } from '../i18n/locales';
import { start } from '../start';
import { bootLoaded, takeBoot } from './boot';
import { adoptLockAtStart, drawLockAtStart } from './lockAtStart';

vi.mock('react-dom/client', async (original) => (await import('../test/pageRoots')).recordingClient(await original()));

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().install();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
  performance.clearMarks?.();
});

afterEach(() => {
  // What a failed test left untaken does not reach the next one.
  adoptLockAtStart(document.createElement('div'));
  takeBoot();
  unmountPageRoots();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
  delete window.__ipc;
  localStorage.clear();
});

// As the page's first script does: the lock screen drawn from the stored
// state and the texts, before the page proper (React) is in.
async function drawEarly(): Promise<HTMLInputElement> {
  const first = await bootLoaded();
  drawLockAtStart(first, await loadLocales([first.locale, FALLBACK_LOCALE]));
  return document.querySelector<HTMLInputElement>('.lock-input')!;
}

// The page proper starts and its shell takes the lock screen over.
async function takeOver(): Promise<void> {
  start(loadLocales([FALLBACK_LOCALE]));
  await until(() => document.querySelector('.gate-layer .lock-screen') !== null, 'the shell to take the lock screen');
}

const typeInto = (input: HTMLInputElement, text: string) => fireEvent.input(input, { target: { value: text } });
const attributes = (el: Element) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));

describe('the lock screen drawn before the page proper', () => {
  it('is interactive at once and is taken over with the same elements, the typed text, caret and focus kept', async () => {
    core.withProfile('correct horse', { preferences: { locale: 'de', themeMode: 'obsidian', fontSize: 'lg', textScale: 120 }, displayName: 'Ada' });
    const input = await drawEarly();
    expect(document.activeElement).toBe(input);
    expect(performance.getEntriesByName('zv-lock-screen')).toHaveLength(1);
    expect(document.querySelector('.lock-screen h2')?.textContent).toBe('Zarn Vantor gesperrt');
    expect(input.getAttribute('aria-label')).toBe('Passwort / Auth-ID');
    const submit = document.querySelector<HTMLButtonElement>('.lock-submit')!;
    expect(submit.disabled).toBe(true);
    // Dressed as the shell's frame will be.
    const early = attributes(document.querySelector('.shell-frame')!);

    typeInto(input, 'correct');
    expect(submit.disabled).toBe(false);
    input.setSelectionRange(2, 4);
    await takeOver();

    expect(document.querySelectorAll('.lock-screen')).toHaveLength(1);
    expect(document.querySelector('.lock-input')).toBe(input);
    expect(document.activeElement).toBe(input);
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual(['correct', 2, 4]);
    expect(document.querySelectorAll('.shell-frame')).toHaveLength(1);
    expect(attributes(document.querySelector('.shell-frame')!)).toEqual(early);
    // Marked once, when first shown, not again at the take-over.
    expect(performance.getEntriesByName('zv-lock-screen')).toHaveLength(1);

    // Typing goes on in the same field, now the shell's.
    typeInto(input, 'correct horse');
    fireEvent.submit(input.form!);
    await until(() => document.querySelector('.lock-screen') === null, 'the unlock');
    expect(core.sealTypes()).toEqual(['audit.auth.login_success', 'audit.session.unlocked']);
  });

  it.each([
    ['the right password unlocks', 'correct horse', ['audit.auth.login_success', 'audit.session.unlocked'], null],
    ['a wrong one shows the failure', 'wrong horse', ['audit.auth.login_failed'], 'Could not unlock this local profile.'],
  ])('takes a password sent before the shell is in, and checks it once the shell is: %s', async (_, password, seals, failure) => {
    core.withProfile('correct horse');
    const input = await drawEarly();
    typeInto(input, password);
    fireEvent.submit(input.form!);
    // Waiting for the shell: shown as busy, nothing asked of the core yet.
    const submit = document.querySelector<HTMLButtonElement>('.lock-submit')!;
    expect(submit.disabled).toBe(true);
    expect(submit.textContent).toBe('Loading');
    expect(core.called('verify_local_profile')).toBe(0);

    start(loadLocales([FALLBACK_LOCALE]));
    if (failure === null) {
      await until(() => document.querySelector('.lock-screen') === null, 'the unlock');
    } else {
      await until(() => document.querySelector('.lock-screen [role="alert"]') !== null, 'the failure');
      expect(document.querySelector('.lock-screen [role="alert"]')!.textContent).toBe(failure);
      expect([input.value, submit.disabled, submit.textContent]).toEqual([password, false, 'Unlock']);
    }
    expect(core.called('verify_local_profile')).toBe(1);
    expect(core.sealTypes()).toEqual(seals);
  });
});
