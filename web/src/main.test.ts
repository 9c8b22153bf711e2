import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from './test/fakeCore';
import { until } from './test/until';

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().install();
  document.body.innerHTML = '<div id="root"></div>';
  // Each test reads the first script afresh, as a page does.
  vi.resetModules();
});

afterEach(() => {
  vi.doUnmock('./start');
  document.body.innerHTML = '';
  delete window.__ipc;
  localStorage.clear();
});

it.each([
  ['a locked profile: the lock screen, focused, before the page proper is read', true],
  ['a first run: nothing before the page proper, which draws the picker', false],
])('the first script draws %s', async (_, locked) => {
  if (locked) core.withProfile('correct horse');
  // What the page showed when the page proper was asked to start.
  let seen: { lock: boolean; focused: boolean } | null = null;
  vi.doMock('./start', () => ({
    start: () => {
      const input = document.querySelector('.lock-input');
      seen = { lock: document.querySelector('.lock-screen') !== null, focused: input !== null && document.activeElement === input };
    },
  }));
  await import('./main');
  await until(() => seen !== null, 'the page proper to start');
  expect(seen).toEqual({ lock: locked, focused: locked });
  expect(core.called('load_reze_zadado_state')).toBe(1);
});
