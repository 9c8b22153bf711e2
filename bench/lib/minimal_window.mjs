// The reference window of the window benches: a minimal GTK3 + WebKitGTK 4.1
// window (bench/idle/minimal_window.c), compiled on the spot, at the app's
// window size and in the app's drawing mode (it makes the app's choice
// itself, from the same environment and machine), driven by WebKitWebDriver
// as the app is.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, waitFor } from '../../e2e/lib/harness.mjs';
import { checkReferenceFonts } from './reference_page.mjs';

// The app's window's size, from its configuration.
export const APP_WINDOW = JSON.parse(readFileSync(new URL('../../config/app.json', import.meta.url), 'utf8')).windows[0];

// Compiles the minimal window into `dir`; answers the executable's path.
export function buildMinimal(dir) {
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  const out = join(dir, 'minimal_window');
  execFileSync('cc', ['-O2', '-o', out, new URL('../idle/minimal_window.c', import.meta.url).pathname, ...flags]);
  return out;
}

// The drawing mode the minimal window printed at its start
// ("compositing=1 cpu_raster=1 scroll_layers=0"), or null before it did.
export const drawingMode = (log) => /^mode (.*)$/m.exec(log)?.[1] ?? null;

// A session of the minimal window with `extraEnv` (both programs get the
// same), in the app's size and drawing mode, showing the page in the file
// `page` (a static copy of the app's page: reference_page.mjs) from its start,
// or a blank page. `home` is its HOME: give it the same kept-or-fresh policy
// as the app's own (a folder kept across the bench's rounds where the app's
// is), else it gets a fresh one, removed at its cleanup. With a page it
// answers once the page has loaded and its fonts are the app's
// (checkReferenceFonts, which fails loudly otherwise).
export async function startMinimal(binary, extraEnv = {}, page = '', { home } = {}) {
  const env = { ...extraEnv, MINIMAL_WINDOW_SIZE: `${APP_WINDOW.width}x${APP_WINDOW.height}`, MINIMAL_WINDOW_PAGE: page };
  const s = await startSession({ app: binary, browserName: 'minimal-window', env, ...(home ? { home, keepHome: true } : {}) });
  if (!page) return s;
  try {
    await waitFor(async () => /loaded \d+/.test(s.log()), 60000, 'the reference window to load its page');
    s.fonts = await checkReferenceFonts(s.driver, page);
  } catch (e) {
    await s.cleanup();
    throw e;
  }
  s.mode = drawingMode(s.log());
  return s;
}
