// The composer's menus are menus for the keyboard too: the arrow keys move
// among their items (from the search field as well), Home and End go to the
// ends, opened they take focus, Escape closes them, and a choice or Escape gives focus back to the
// button that opened them.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { ensureCurrentSession, sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { WithShellKeys } from '../test/shellKeys';
import { ComposerModelDropdown } from './ComposerModelDropdown';
import { ComposerSearchDropdown } from './ComposerSearchDropdown';

const t = makeT(tables, 'en');
const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
const items = () => [...document.querySelectorAll<HTMLElement>('[role="menuitemradio"]')];

const MENUS = {
  model: { button: '.composer-model-dropdown:not(.composer-model-dropdown--search) button', draw: () => <ComposerModelDropdown t={t} profileId="p" locale="en" /> },
  search: { button: '.composer-model-dropdown--search button', draw: () => <ComposerSearchDropdown t={t} profileId="p" /> },
};

describe("the composer's menus by keyboard", () => {
  const initial = sessionStore.get();
  beforeEach(() => {
    sessionStore.set(initial);
    const core = new FakeCore().install();
    const activeKeys = ['claude', 'kimi', 'brave_search', 'tavily_search'].map((providerId) => ({ profileId: 'p', providerId, keyName: 'k' }));
    core.extra.provider_key_list_status = () => ({ activeKeys });
    core.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
    core.extra.sessions_update_meta = () => null;
    ensureCurrentSession();
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  async function openMenu(menu: keyof typeof MENUS) {
    render(<WithShellKeys>{MENUS[menu].draw()}</WithShellKeys>);
    await act(async () => {});
    const button = document.querySelector<HTMLElement>(MENUS[menu].button)!;
    act(() => button.focus());
    await act(async () => fireEvent.click(button));
    expect(document.querySelector('[role="menu"]')).not.toBeNull();
    return button;
  }

  // menu, name, keys pressed once the menu is open, where focus is then:
  // an item by its place (from the end when negative), or the search field
  const moves: [keyof typeof MENUS, string, string[], number | 'search'][] = [
    ['model', 'Down from the search field', ['ArrowDown'], 0],
    ['model', 'Up from the search field', ['ArrowUp'], -1],
    ['model', 'Down twice', ['ArrowDown', 'ArrowDown'], 1],
    ['model', 'Up from the first item wraps', ['ArrowDown', 'ArrowUp'], -1],
    ['model', 'Down from the last item wraps', ['ArrowUp', 'ArrowDown'], 0],
    ['model', 'End', ['ArrowDown', 'End'], -1],
    ['model', 'Home', ['ArrowUp', 'Home'], 0],
    ['model', 'Home in the search field', ['Home'], 'search'],
    // Opened, the menu puts focus on its chosen item (Brave, after Off).
    ['search', 'opened', [], 1],
    ['search', 'Down', ['ArrowDown'], 2],
    ['search', 'Down from the last item wraps', ['ArrowDown', 'ArrowDown'], 0],
    ['search', 'Up', ['ArrowUp'], 0],
    ['search', 'Home', ['Home'], 0],
    ['search', 'End', ['End'], -1],
  ];
  it.each(moves)('the %s menu: %s', async (menu, _n, keys, at) => {
    await openMenu(menu);
    for (const key of keys) press(key);
    const all = items();
    expect(all.length).toBeGreaterThan(2);
    if (at === 'search') expect(document.activeElement).toBe(document.querySelector('.composer-model-dropdown__search input'));
    else expect(document.activeElement).toBe(all.at(at));
  });

  it.each(['model', 'search'] as const)('the %s menu: Escape closes it and gives focus back to its button', async (menu) => {
    const button = await openMenu(menu);
    press('ArrowDown');
    press('Escape');
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('a choice from the search menu gives focus back to its button', async () => {
    const button = await openMenu('search');
    act(() => items()[0].focus());
    await act(async () => fireEvent.click(items()[0]));
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
