import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { FakeCore } from './test/fakeCore';
import { unmountPageRoots } from './test/pageRoots';
import { loadLocales } from './i18n/localeTables';
import { FALLBACK_LOCALE } from './i18n/locales';
import { start } from './start';

vi.mock('react-dom/client', async (original) => (await import('./test/pageRoots')).recordingClient(await original()));

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().install();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
});

afterEach(() => {
  unmountPageRoots();
  document.getElementById('root')?.remove();
  vi.restoreAllMocks();
  delete window.__ipc;
  localStorage.clear();
});

it('draws the lock screen, its field focused, in the same task as the stored state arrives', async () => {
  core.withProfile('correct horse', { preferences: { locale: 'de' } });
  // The texts are in before the page starts, as the page fetches them beside
  // its first script: from then on only the core's answers are awaited.
  const remembered = loadLocales(['de', FALLBACK_LOCALE]);
  await remembered;
  start(remembered);
  // Only promise callbacks run here, never another task: a first render left
  // to a task of its own would not have happened yet.
  for (let i = 0; i < 1000 && document.querySelector('.lock-screen') === null; i++) await Promise.resolve();
  const input = document.querySelector('.lock-input');
  expect(input).not.toBeNull();
  expect(document.activeElement).toBe(input);
  expect(document.querySelector('.lock-screen h2')?.textContent).toBe('Zarn Vantor gesperrt');
});
