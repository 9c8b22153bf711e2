import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { runtimeStore } from '../runtime/aiRuntime';
import { corpusStore } from '../stores/corpusStore';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { coreDefaultState, FakeCore } from '../test/fakeCore';
import { loadPanel, openShell } from '../test/openShell';
import { toastStore } from '../toasts/toastStore';
import { until } from '../test/until';
import { tabbables } from './GateLayer';
import { matchesChord, menuShortcuts, parseShortcut } from './keyboard';

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().install();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  for (const s of [runtimeStore, corpusStore, personaStore, privacyStore, sessionStore, toastStore]) s.reset();
  delete window.__ipc;
  delete document.body.dataset.ready;
  localStorage.clear();
});

const frame = () => document.querySelector('.shell-frame__body') as HTMLElement;
const layer = () => document.querySelector('.gate-layer') as HTMLElement;
const savedStatus = () => (core.saves.at(-1) as { profile: { authStatus: string } } | undefined)?.profile.authStatus;
const key = (k: string, mods: { ctrlKey?: boolean; shiftKey?: boolean; repeat?: boolean } = {}) =>
  fireEvent.keyDown(document.activeElement ?? window, { key: k, ...mods });


// Each gate as a start-up brings it up, and the lock over a frame already built.
const GATES: [string, () => Promise<unknown>, boolean][] = [
  ['language picker', () => shownAtStart(() => {}, () => screen.findByRole('dialog', { name: 'Choose your language' })), false],
  [
    'profile',
    () =>
      shownAtStart(
        () => {
          core.stateFile = coreDefaultState();
          (core.stateFile.preferences as Record<string, unknown>).firstRunLanguageChosen = true;
        },
        () => screen.findByRole('dialog', { name: 'Create Local Profile' }),
      ),
    false,
  ],
  ['lock screen', () => shownAtStart(() => core.withProfile('correct horse'), () => screen.findByText('Zarn Vantor Locked')), false],
  [
    'consent',
    () =>
      shownAtStart(
        () => core.withProfile('correct horse', { consent: null }),
        async () => {
          const input = await screen.findByLabelText('Password / Auth ID');
          fireEvent.change(input, { target: { value: 'correct horse' } });
          fireEvent.submit((input as HTMLInputElement).form!);
          const shown = await screen.findByRole('dialog', { name: 'AI Usage Agreement' });
          // The core writes the unlocked profile itself; the shell's own save
          // of the state it draws, the agreement pending, follows from an
          // effect that may run after the dialog is on the page.
          await until(() => savedStatus() === 'consent_required', 'the unlocked state saved');
          return shown;
        },
      ),
    false,
  ],
  [
    'lock screen over the frame',
    async () => {
      await openShell(core);
      fireEvent.keyDown(window, { key: 'l', ctrlKey: true });
      return screen.findByText('Zarn Vantor Locked');
    },
    true,
  ],
];

async function shownAtStart(setup: () => void, shown: () => Promise<unknown>) {
  setup();
  render(<App />);
  return shown();
}

describe('behind a gate', () => {
  it.each(GATES)('the %s keeps the frame inert, focus inside and every action still', async (_name, start, built) => {
    await start();
    expect(frame().getAttribute('inert')).not.toBeNull();
    // Not drawn while covered (styles.css), so it holds no layer memory.
    expect(frame().hasAttribute('data-covered')).toBe(true);
    // The frame is built only once the first gate has been passed.
    expect(document.querySelector('.menu-trigger') !== null).toBe(built);
    // The state the gate was drawn from is saved once it is in; nothing after it differs.
    await until(() => core.saves.length > 0, 'the first save');
    const savesBefore = core.saves.length;
    const sealsBefore = core.sealTypes();

    // Focus wraps around the gate's own controls both ways.
    const stops = tabbables(layer());
    expect(stops.length).toBeGreaterThan(0);
    stops.at(-1)!.focus();
    key('Tab');
    expect(document.activeElement).toBe(stops[0]);
    key('Tab', { shiftKey: true });
    expect(document.activeElement).toBe(stops.at(-1));

    // Every shortcut the menus show does nothing, but Quit's (below).
    for (const [k, mods] of [['l', { ctrlKey: true }], ['s', { ctrlKey: true }], [',', { ctrlKey: true }], ['F11', {}]] as const) {
      fireEvent.keyDown(window, { key: k, ...mods });
    }
    if (built) {
      // Focus sent behind the gate comes straight back.
      act(() => (document.querySelector('.menu-trigger') as HTMLElement).focus());
      expect(layer().contains(document.activeElement)).toBe(true);
      // The menu items themselves do nothing either.
      fireEvent.click(screen.getByRole('button', { name: 'AI', hidden: true }));
      fireEvent.click(screen.getByRole('menuitem', { name: 'Reopen AI Consent', hidden: true }));
      fireEvent.click(screen.getByRole('button', { name: 'Tools', hidden: true }));
      fireEvent.click(screen.getByRole('menuitem', { name: 'Open Audit Vault', hidden: true }));
      fireEvent.pointerUp(screen.getByRole('button', { name: 'Lock App', hidden: true }), { button: 0 });
      fireEvent.keyDown(screen.getByRole('button', { name: 'Quit', hidden: true }), { key: 'Enter' });
    }
    await act(async () => {});
    expect(screen.queryByRole('dialog', { name: 'Audit Vault' })).toBeNull();
    expect(core.sealTypes()).toEqual(sealsBefore);
    expect(core.saves.slice(savesBefore).every((s) => JSON.stringify(s) === JSON.stringify(core.saves[savesBefore - 1]))).toBe(true);
    for (const c of ['plugin:window|close', 'plugin:window|set_fullscreen', 'plugin:window|is_fullscreen']) expect(core.called(c)).toBe(0);

    // Quit's key works where the window's own close button does, on every
    // gate: it asks for the close the core holds back for the safe shutdown.
    fireEvent.keyDown(document.activeElement ?? window, { key: 'q', ctrlKey: true });
    await waitFor(() => expect(core.called('plugin:window|close')).toBe(1));
  });

  it('hides a viewer left open while locked and shows it again after the unlock', async () => {
    await openShell(core);
    fireEvent.click(screen.getByRole('button', { name: 'Tools' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open Interaction Log' }));
    expect(screen.getByRole('dialog', { name: 'Interaction Log' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'l', ctrlKey: true });
    expect(await screen.findByText('Zarn Vantor Locked')).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Interaction Log' })).toBeNull();
    // Escape on the lock screen closes nothing and opens nothing.
    fireEvent.keyDown(window, { key: 'Escape' });
    const input = screen.getByLabelText('Password / Auth ID');
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit((input as HTMLInputElement).form!);
    expect(await screen.findByRole('dialog', { name: 'Interaction Log' })).toBeTruthy();
  });

  it('hands the focus to the page heading once unlocked, even when the layer itself held it', async () => {
    await openShell(core);
    fireEvent.keyDown(window, { key: 'l', ctrlKey: true });
    const input = (await screen.findByLabelText('Password / Auth ID')) as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'correct horse' } });
    // What a focus rescue does while the unlock is under way (a field given
    // up under the dimmer, a button that disabled itself).
    fireEvent.submit(input.form!);
    act(() => layer().focus());
    await until(() => document.querySelector('.lock-screen') === null, 'the unlock');
    await until(() => document.activeElement?.matches('.main-panel__title') === true, 'the heading focused');
  });
});

describe('shortcuts', () => {
  it('reads the labels the menus show', () => {
    expect(parseShortcut('Ctrl+Shift+Z')).toEqual({ ctrl: true, shift: true, alt: false, key: 'z' });
    expect(parseShortcut('Ctrl+,')).toEqual({ ctrl: true, shift: false, alt: false, key: ',' });
    expect(parseShortcut('F11')).toEqual({ ctrl: false, shift: false, alt: false, key: 'f11' });
    expect(parseShortcut('Hyper+X')).toBeNull();
    // Ctrl+L is that chord exactly: any other modifier held makes it another.
    const ctrlL = parseShortcut('Ctrl+L')!;
    const plain = { key: 'l', ctrlKey: true, shiftKey: false, altKey: false, metaKey: false };
    for (const [held, matches] of [
      [{ key: 'L' }, true],
      [{ shiftKey: true }, false],
      [{ altKey: true }, false],
      [{ metaKey: true }, false],
      [{ ctrlKey: false }, false],
    ] as const) {
      expect(matchesChord({ ...plain, ...held }, ctrlL), JSON.stringify(held)).toBe(matches);
    }
    // Only shown items with an action answer a key.
    expect(menuShortcuts().map((s) => s.action).sort()).toEqual(
      ['menu.file.settings', 'state.save', 'view.toggleFullscreen', 'window.close', 'window.lockApp'].sort(),
    );
  });

  it('run the actions their menu items run', async () => {
    core.extra['plugin:window|is_fullscreen'] = () => false;
    core.extra['plugin:window|set_fullscreen'] = () => null;
    core.extra['plugin:window|close'] = () => null;
    await openShell(core);

    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    fireEvent.keyDown(window, { key: 's', ctrlKey: true, repeat: true });
    expect(await screen.findByText('Preferences saved.')).toBeTruthy();
    await waitFor(() => expect(core.sealTypes().filter((e) => e === 'audit.reze_zadado.saved')).toHaveLength(1));

    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    await waitFor(() => expect(document.querySelector('.main-panel__title')?.textContent).toBe('Settings'));

    fireEvent.keyDown(window, { key: 'F11' });
    await waitFor(() => expect(core.calls.find((c) => c.name === 'plugin:window|set_fullscreen')?.args).toEqual({ value: true }));

    // Quit asks for the close the core holds back for the safe shutdown.
    fireEvent.keyDown(window, { key: 'q', ctrlKey: true });
    await waitFor(() => expect(core.called('plugin:window|close')).toBe(1));

    fireEvent.keyDown(window, { key: 'l', ctrlKey: true });
    expect(await screen.findByText('Zarn Vantor Locked')).toBeTruthy();
    expect(core.sealTypes()).toContain('audit.session.locked');
    // The core lets go of the round-trip maps' key it held.
    await waitFor(() => expect(core.called('privacy_filter_forget_key')).toBe(1));
  });
});

describe('keys a user expects', () => {
  it('Escape closes the newest of menu, viewer and legal document, one at a time', async () => {
    core.extra.get_legal_asset_url = () => '/opt/zv/legal/terms.pdf';
    await openShell(core);
    const file = screen.getByRole('button', { name: 'File' });
    act(() => file.focus());
    expect(file.getAttribute('aria-expanded')).toBe('false');
    fireEvent.keyDown(file, { key: 'Enter' });
    expect(file.getAttribute('aria-expanded')).toBe('true');
    const items = screen.getAllByRole('menuitem');
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(items.at(-1));
    act(() => (screen.getByRole('menuitem', { name: /Save State/ }) as HTMLElement).focus());
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(file);
    expect(file.getAttribute('aria-expanded')).toBe('false');

    fireEvent.click(screen.getByRole('button', { name: 'Tools' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open Audit Vault' }));
    fireEvent.click(screen.getByRole('button', { name: 'Help' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Terms of Service' }));
    await screen.findByRole('dialog', { name: 'Terms of Service' });
    // Escape with a modifier held is another key.
    for (const held of ['ctrlKey', 'altKey', 'metaKey', 'shiftKey']) fireEvent.keyDown(window, { key: 'Escape', [held]: true });
    expect(screen.getByRole('dialog', { name: 'Terms of Service' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Terms of Service' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Audit Vault' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();

    // A viewer with an Escape of its own still closes only when it is the newest.
    fireEvent.click(screen.getByRole('button', { name: 'Help' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Version History' }));
    const history = await screen.findByRole('dialog', { name: 'Version History' });
    fireEvent.click(screen.getByRole('button', { name: 'Help' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Terms of Service' }));
    await screen.findByRole('dialog', { name: 'Terms of Service' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Terms of Service' })).toBeNull();
    expect(history.isConnected).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Version History' })).toBeNull();
  });

  // Items whose menu closes as they open a module: the focused item is gone,
  // and focus goes to the heading of what was opened, never to the page.
  it.each([
    ['AI', 'Model Router'],
    ['AI', 'Privacy Filter Status'],
    ['AI', /API Keys/],
  ])('%s › %s leaves focus on the heading of what it opened', async (menu, item) => {
    core.extra.ai_runtime_detect = () => ({ status: 'unreachable', base_url: 'http://127.0.0.1:11434', models: [], loaded_models: [] });
    await openShell(core);
    const trigger = screen.getByRole('button', { name: menu });
    act(() => trigger.focus());
    fireEvent.keyDown(trigger, { key: 'Enter' });
    const entry = screen.getByRole('menuitem', { name: item });
    act(() => entry.focus());
    fireEvent.click(entry);
    await waitFor(() => expect(document.activeElement).toBe(document.querySelector('.main-panel__title')));
  });

  it('a click on blank space leaves focus where the user put it', async () => {
    await openShell(core);
    const blank = document.querySelector('.main-panel__notice') as HTMLElement;
    const button = screen.getByRole('button', { name: 'File' });
    act(() => button.focus());
    fireEvent.pointerDown(blank);
    act(() => button.blur());
    // The guard looks after a turn of the loop and then in the next frame;
    // once a frame asked for after that turn has come, it has looked.
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => requestAnimationFrame(r));
    expect(document.activeElement).toBe(document.body);
  });

  it('Escape never closes a gate', async () => {
    core.withProfile('correct horse', { consent: null });
    render(<App />);
    const input = await screen.findByLabelText('Password / Auth ID');
    fireEvent.keyDown(input, { key: 'Escape' });
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit((input as HTMLInputElement).form!);
    const consent = await screen.findByRole('dialog', { name: 'AI Usage Agreement' });
    fireEvent.keyDown(consent, { key: 'Escape' });
    expect(screen.getByRole('dialog', { name: 'AI Usage Agreement' })).toBeTruthy();
  });

  it('keeps one menu open: pointing at another or focus leaving closes it at once', async () => {
    await openShell(core);
    const [file, view] = [screen.getByRole('button', { name: 'File' }), screen.getByRole('button', { name: 'View' })];
    fireEvent.pointerEnter(file.parentElement!);
    expect(file.getAttribute('aria-expanded')).toBe('true');
    fireEvent.pointerLeave(file.parentElement!);
    fireEvent.pointerEnter(view.parentElement!);
    expect(file.getAttribute('aria-expanded')).toBe('false');
    expect(view.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    fireEvent.pointerLeave(view.parentElement!);

    // Keyboard: focus alone opens nothing; a menu opened with Down closes
    // once focus moves on to something outside it.
    act(() => file.focus());
    expect(file.getAttribute('aria-expanded')).toBe('false');
    fireEvent.keyDown(file, { key: 'ArrowDown' });
    expect(file.getAttribute('aria-expanded')).toBe('true');
    const chatMode = screen.getByRole('button', { name: 'Local' });
    act(() => chatMode.focus());
    expect(file.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  // The pointer's press on a menu item moves focus there before its click:
  // the open drawer must let it stay, or the menu closes under the pointer.
  it.each([['sessions'], ['docs']])('File › Quit quits with the %s drawer open', async (drawer) => {
    core.extra['plugin:window|close'] = () => null;
    await openShell(core);
    await loadPanel('loquenta');
    fireEvent.click(screen.getByRole('button', { name: 'Chat' }));
    fireEvent.click(await screen.findByRole('button', { name: `Open ${drawer} drawer` }));
    const opened = await screen.findByRole('dialog');
    await waitFor(() => expect(opened.contains(document.activeElement)).toBe(true));
    const file = screen.getByRole('button', { name: 'File' });
    act(() => file.focus());
    fireEvent.click(file);
    const quit = screen.getByRole('menuitem', { name: /Quit/ });
    act(() => quit.focus());
    expect(document.activeElement).toBe(quit);
    fireEvent.click(quit);
    await waitFor(() => expect(core.called('plugin:window|close')).toBe(1));
  });

  it('Ctrl+Q quits from a field that keeps its keys to itself', async () => {
    core.extra['plugin:window|close'] = () => null;
    await openShell(core);
    const field = document.createElement('input');
    field.addEventListener('keydown', (e) => e.stopPropagation());
    document.body.append(field);
    act(() => field.focus());
    fireEvent.keyDown(field, { key: 'q', ctrlKey: true });
    await waitFor(() => expect(core.called('plugin:window|close')).toBe(1));
    field.remove();
  });

  it('window controls answer Enter and Space', async () => {
    core.extra['plugin:window|minimize'] = () => null;
    core.extra['plugin:window|toggle_maximize'] = () => null;
    await openShell(core);
    const minimize = screen.getByRole('button', { name: 'Minimize' });
    fireEvent.keyDown(minimize, { key: 'Enter' });
    fireEvent.keyDown(minimize, { key: 'Enter', repeat: true });
    fireEvent.keyDown(minimize, { key: ' ' });
    expect(core.called('plugin:window|minimize')).toBe(1);
    fireEvent.keyUp(minimize, { key: ' ' });
    expect(core.called('plugin:window|minimize')).toBe(2);
    fireEvent.keyUp(screen.getByRole('button', { name: 'Lock App' }), { key: ' ' });
    expect(await screen.findByText('Zarn Vantor Locked')).toBeTruthy();
  });
});

describe('first-run language', () => {
  const withLanguage = (lang: string) => vi.spyOn(navigator, 'language', 'get').mockReturnValue(lang);

  it.each([
    ['de-DE', 'Wählen Sie Ihre Sprache', 'de'],
    ['pt-BR', 'Escolha o seu idioma', 'pt'],
    ['fil-PH', 'Choose your language', 'en'],
  ])('opens the picker on %s when it maps to an offered language', async (lang, title, saved) => {
    withLanguage(lang);
    render(<App />);
    expect(await screen.findByRole('dialog', { name: title })).toBeTruthy();
    await waitFor(() => expect((core.saves.at(-1) as { preferences: { locale: string } }).preferences.locale).toBe(saved));
  });

  it('keeps a stored choice over the webview language', async () => {
    withLanguage('de-DE');
    localStorage.setItem('zarn_vantor_locale', 'sv');
    render(<App />);
    expect(await screen.findByRole('dialog', { name: 'Välj ditt språk' })).toBeTruthy();
  });

  it('keeps the stored state locale of a returning user', async () => {
    withLanguage('de-DE');
    core.withProfile('correct horse');
    render(<App />);
    await screen.findByText('Zarn Vantor Locked');
    await waitFor(() => expect((core.saves.at(-1) as { preferences: { locale: string } }).preferences.locale).toBe('en'));
    expect(within(document.body).getByText('Zarn Vantor Locked')).toBeTruthy();
  });
});
