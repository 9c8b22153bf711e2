// The menu bar stays in reach over every viewer: the bar stacks above the
// viewer's backdrop while one is open (and below a question's otherwise), the
// frame tells the viewers where its bars end, and File › Quit quits with the
// viewer holding focus, whose trap lets the menu keep it.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runtimeStore } from '../runtime/aiRuntime';
import { corpusStore } from '../stores/corpusStore';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { openShell } from '../test/openShell';
import { toastStore } from '../toasts/toastStore';

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().install();
  core.extra['plugin:window|close'] = () => null;
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  for (const s of [runtimeStore, corpusStore, personaStore, privacyStore, sessionStore, toastStore]) s.reset();
  delete window.__ipc;
  delete document.body.dataset.ready;
  localStorage.clear();
});

const menuBar = () => document.querySelector('.menu-bar') as HTMLElement;

// A menu's item chosen as a pointer does: focus comes with each press.
function choose(menu: string, item: RegExp) {
  const trigger = screen.getByRole('button', { name: menu });
  act(() => trigger.focus());
  fireEvent.click(trigger);
  const entry = screen.getByRole('menuitem', { name: item });
  act(() => entry.focus());
  expect(document.activeElement).toBe(entry);
  fireEvent.click(entry);
}

// Each viewer the frame opens over itself: the menu and item that open it and its panel.
const VIEWERS: [string, string, RegExp, string][] = [
  ['audit vault', 'Tools', /Open Audit Vault/, '.audit-vault-modal'],
  ['interaction log', 'Tools', /Open Interaction Log/, '.interaction-log-modal'],
  ['version history', 'Help', /Version History/, '.version-history'],
  ['about (a legal document)', 'Help', /About Zarn Vantor/, '.legal-modal'],
];

describe('the menu bar over a viewer', () => {
  it.each(VIEWERS)('stays in reach over the %s, and File › Quit quits', async (_name, menu, item, panel) => {
    await openShell(core);
    expect(menuBar().classList.contains('menu-bar--above-viewer')).toBe(false);
    expect((document.querySelector('.shell-frame') as HTMLElement).style.getPropertyValue('--frame-bars-end')).toMatch(/^\d+px$/);

    choose(menu, item);
    const viewer = await waitFor(() => {
      const el = document.querySelector<HTMLElement>(panel);
      expect(el).not.toBeNull();
      return el!;
    });
    await waitFor(() => expect(viewer.contains(document.activeElement)).toBe(true));
    expect(menuBar().classList.contains('menu-bar--above-viewer')).toBe(true);
    // The bar is no part of the viewer's backdrop.
    expect(viewer.parentElement?.contains(menuBar())).toBe(false);

    choose('File', /Quit/);
    await waitFor(() => expect(core.called('plugin:window|close')).toBe(1));
  });

  it('goes back below the layers once the viewer closes', async () => {
    await openShell(core);
    choose('Tools', /Open Audit Vault/);
    await waitFor(() => expect(menuBar().classList.contains('menu-bar--above-viewer')).toBe(true));
    fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape' });
    await waitFor(() => expect(document.querySelector('.audit-vault-modal')).toBeNull());
    expect(menuBar().classList.contains('menu-bar--above-viewer')).toBe(false);
  });
});
