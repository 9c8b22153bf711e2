// The reference window of the window benches: a minimal GTK3 + WebKitGTK 4.1
// window (bench/idle/minimal_window.c), compiled on the spot, at the app's
// window size and in the app's drawing mode, driven by WebKitWebDriver as the
// app is.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession } from '../../e2e/lib/harness.mjs';

// What the app's start adds to its own environment (src/shell/drawing_mode.cpp).
export function appDrawingEnv(env) {
  const forced = env.ZARN_WEBVIEW_COMPOSITING ?? '';
  if (forced === 'never' || forced === 'always' || env.WEBKIT_SKIA_ENABLE_CPU_RENDERING !== undefined) return {};
  let renderNode = false;
  try {
    renderNode = readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  } catch {
    // no /dev/dri at all
  }
  return renderNode ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' };
}

// The app's window's size, from its configuration.
export const APP_WINDOW = JSON.parse(readFileSync(new URL('../../config/app.json', import.meta.url), 'utf8')).windows[0];

// Compiles the minimal window into `dir`; answers the executable's path.
export function buildMinimal(dir) {
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  const out = join(dir, 'minimal_window');
  execFileSync('cc', ['-O2', '-o', out, new URL('../idle/minimal_window.c', import.meta.url).pathname, ...flags]);
  return out;
}

// A session of the minimal window with `extraEnv` (both programs get the
// same), in the app's size and drawing mode, showing the page in the file
// `page` (a static copy of the app's page: reference_page.mjs) from its start,
// or a blank page.
export function startMinimal(binary, extraEnv = {}, page = '') {
  const env = { ...extraEnv, MINIMAL_WINDOW_SIZE: `${APP_WINDOW.width}x${APP_WINDOW.height}`, MINIMAL_WINDOW_PAGE: page };
  return startSession({ app: binary, browserName: 'minimal-window', env: { ...env, ...appDrawingEnv({ ...process.env, ...env }) } });
}
