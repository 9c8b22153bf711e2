// Starts the real executable through WebKitWebDriver for one journey: a
// fresh temporary HOME/XDG_DATA_HOME per session, a driver on a free port,
// and a cleanup that always ends the driver and the app (by pid).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Builder, By, Capabilities, Key } from 'selenium-webdriver';

export const BUILD = resolve(process.env.ZV_BUILD_DIR ?? 'build');
export const APP = join(BUILD, 'zarn-vantor');
export const ARTIFACTS = resolve(new URL('..', import.meta.url).pathname, 'artifacts');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// An element drawn anew while the check reads it (stale) counts as "not yet".
export async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let ok = false;
    try {
      ok = await check();
    } catch (e) {
      if (e?.name !== 'StaleElementReferenceError') throw e;
    }
    if (ok) return;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(25);
  }
}

// Keeps looking for `ms` and fails the moment `check` says no: for what must
// NOT happen (a navigation, an early close), where no event says "it won't".
export async function holds(check, ms, what) {
  const end = Date.now() + ms;
  do {
    let ok = true;
    try {
      ok = await check();
    } catch (e) {
      if (e?.name !== 'StaleElementReferenceError') throw e;
    }
    if (!ok) throw new Error(`${what} stopped holding`);
    await sleep(25);
  } while (Date.now() < end);
}

// The element at `css` once it is enabled. It is found anew at every look, so
// one drawn anew meanwhile is waited for rather than read stale.
export async function waitEnabled(driver, css, timeoutMs, what) {
  let el = null;
  await waitFor(async () => {
    el = (await driver.findElements(By.css(css)))[0] ?? null;
    return el !== null && (await el.isEnabled());
  }, timeoutMs, what);
  return el;
}

// Clicks the element at `css` once nothing lies over it: a layer still
// closing (a dialog's backdrop, a toast) answers the click as intercepted, and
// the click is tried again, the element found anew each time.
export async function clickWhenFree(driver, css, timeoutMs, what) {
  await waitFor(async () => {
    const el = (await driver.findElements(By.css(css)))[0];
    if (!el) return false;
    try {
      await el.click();
      return true;
    } catch (e) {
      if (e?.name === 'ElementClickInterceptedError' || e?.name === 'ElementNotInteractableError') return false;
      throw e;
    }
  }, timeoutMs, what);
}

// Clicks `el` once it is in the middle of the view: the driver scrolls an
// element into the window's view only, not out from under the edge of a
// scrolling panel that clips it, where the click would land on the panel.
export async function clickInView(driver, el) {
  await driver.executeScript("arguments[0].scrollIntoView({block: 'center'})", el);
  await el.click();
}

// WebKitWebDriver may leave the modifier of a chord held down, and every
// later key then carries it (Ctrl+Tab, Ctrl+Enter, ...): after each chord the
// modifier is let go in an action of its own and the driver's input state is
// released. Only that modifier: a lone Alt or Meta going up is a key of its own.
export async function releaseModifiers(driver, modifier = Key.CONTROL) {
  await driver.actions({ async: true }).keyUp(modifier).perform();
  await driver.actions({ async: true }).clear();
}

// `key` pressed with `modifier` held (Ctrl by default), the modifier let go after.
export async function chord(driver, key, modifier = Key.CONTROL) {
  try {
    await driver.actions({ async: true }).keyDown(modifier).sendKeys(key).keyUp(modifier).perform();
  } finally {
    await releaseModifiers(driver, modifier);
  }
}

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

export function newHome() {
  return mkdtempSync(join(tmpdir(), 'zv-e2e-'));
}

// The page's helper processes may still be writing their caches for a moment.
export function removeHome(home) {
  try { rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }); } catch { /* left in tmp */ }
}

// Saves what the window shows under e2e/artifacts/.
export async function saveScreenshot(driver, name) {
  // After two animation frames the last change is painted, even under load.
  // A window the compositor has stopped drawing runs no frames: then the
  // picture is taken as it stands rather than not at all.
  try {
    await driver.executeAsyncScript(`const done = arguments[0];
      requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  } catch (e) {
    if (e?.name !== 'ScriptTimeoutError') throw e;
  }
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name), await screenshot(driver));
}

// Drawn without layer compositing, WebKit hands over a screenshot only after
// the page next draws, and a page where nothing changes never draws again:
// the driver's call would wait forever. Until the picture is taken a pixel
// behind everything in the window's corner changes its shade on every frame.
const PULSE_ON = `if (window.__zvScreenshotPulse) return;
  const el = document.createElement('div');
  el.setAttribute('aria-hidden', 'true');
  el.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;z-index:-2147483647;pointer-events:none;background:#000';
  document.documentElement.appendChild(el);
  const pulse = { el, frame: 0, dark: true };
  const tick = () => {
    pulse.dark = !pulse.dark;
    el.style.background = pulse.dark ? '#000' : '#010101';
    pulse.frame = requestAnimationFrame(tick);
  };
  pulse.frame = requestAnimationFrame(tick);
  window.__zvScreenshotPulse = pulse;`;
const PULSE_OFF = `const pulse = window.__zvScreenshotPulse;
  if (!pulse) return;
  cancelAnimationFrame(pulse.frame);
  pulse.el.remove();
  delete window.__zvScreenshotPulse;`;

// What the window shows, as PNG bytes.
export async function screenshot(driver) {
  await driver.executeScript(PULSE_ON);
  try {
    return Buffer.from(await driver.takeScreenshot(), 'base64');
  } finally {
    // A page that went away took its pulse with it.
    await driver.executeScript(PULSE_OFF).catch(() => {});
  }
}

// Processes of the app binary started with this session's data directory.
export function appPids(home, binary = APP) {
  const marker = `XDG_DATA_HOME=${join(home, 'data')}`;
  let app;
  try {
    app = realpathSync(binary);
  } catch {
    app = binary; // the copy was removed already; a process of it may still run
  }
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // An executable replaced by an update shows as deleted while it still runs.
      if (readlinkSync(`/proc/${entry}/exe`).replace(/ \(deleted\)$/, '') !== app) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0');
      if (env.includes(marker)) out.push(Number(entry));
    } catch {
      // The process ended or is not ours to read.
    }
  }
  return out;
}

// Sessions not yet cleaned up. A journey that times out never reaches its
// cleanup, and the runner ends the file's process (--test-force-exit), so
// whatever is left of its driver and app is ended here, by pid, on the way out.
const live = new Set();
process.on('exit', () => {
  for (const kill of live) {
    try { kill(); } catch { /* the rest are still ended */ }
  }
});

// Puts the display's real pointer back where a fresh display has it, at the
// middle of the screen. A journey that clicked with it (XTEST) leaves it
// resting where it clicked, over the next journey's window, whose menus open
// under a pointer that rests on their title: a save dialog's completion
// popup, taking the pointer and giving it back, reports it entering there.
function centrePointer() {
  const xdo = (...args) =>
    execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 15000, killSignal: 'SIGKILL' });
  const [w, h] = xdo('getdisplaygeometry').trim().split(/\s+/).map(Number);
  // Not --sync: it waits for a motion that never comes when the pointer is there already.
  xdo('mousemove', String(Math.floor(w / 2)), String(Math.floor(h / 2)));
}

// Starts a driver and a session of the app. `home` may be reused to start
// the app again on the same data; `app` another copy of the executable (or
// another program the driver can drive, named `browserName`); `env` adds to
// the app's environment.
export async function startSession({ home = newHome(), keepHome = false, app = APP, env: extraEnv = {}, browserName = 'zarn-vantor' } = {}) {
  mkdirSync(join(home, 'data'), { recursive: true });
  centrePointer();
  const port = await freePort();
  const env = { ...process.env, ...extraEnv, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
  const wd = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  wd.stdout.on('data', (d) => (log += d));
  wd.stderr.on('data', (d) => (log += d));
  const server = `http://127.0.0.1:${port}`;
  let driver;
  const killAll = () => {
    if (wd.exitCode === null && wd.signalCode === null) wd.kill('SIGKILL');
    for (const pid of appPids(home, app)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  };
  live.add(killAll);
  const cleanup = async () => {
    // With the app already gone there is no session left to end.
    if (driver && appPids(home, app).length > 0) {
      await Promise.race([driver.quit().catch(() => {}), sleep(3000)]);
    }
    killAll();
    live.delete(killAll);
    if (!keepHome) removeHome(home);
  };
  try {
    await waitFor(async () => {
      try { return (await fetch(`${server}/status`)).ok; } catch { return false; }
    }, 10000, 'WebKitWebDriver');
    const caps = new Capabilities();
    caps.setBrowserName(browserName);
    caps.set('webkitgtk:browserOptions', { binary: app, args: ['--automation'] });
    // The driver waits for the app forever when the app ends before its
    // session starts; the app's own output then says why.
    const session = new Builder().usingServer(server).withCapabilities(caps).build();
    let timer;
    const late = new Promise((_, fail) => {
      timer = setTimeout(() => fail(new Error('timed out after 90000 ms waiting for the app session')), 90000);
    });
    try {
      driver = await Promise.race([session, late]);
    } finally {
      clearTimeout(timer);
    }
    await driver.manage().setTimeouts({ script: 10000, pageLoad: 15000, implicit: 0 });
  } catch (e) {
    await cleanup();
    throw new Error(`${e.message}\n--- driver and app output ---\n${log}`);
  }
  return { driver, home, cleanup, log: () => log, pids: () => appPids(home, app) };
}

// Calls a command through the page's bridge: {ok: value} or {err: message, value}.
export async function invoke(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ipc.invoke(arguments[0], arguments[1]).then(
       (v) => done({ ok: v }),
       (e) => done({ err: e.message, value: e.value }));`,
    name, args);
}

// Width and height of a PNG, or null when the bytes are not a PNG.
export function pngSize(buf) {
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (buf.length < 24 || !buf.subarray(0, 8).equals(sig) || buf.toString('latin1', 12, 16) !== 'IHDR') return null;
  return { width: buf.readUInt32BE(16), height: buf.readUInt32BE(20) };
}
