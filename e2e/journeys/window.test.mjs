import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { ARTIFACTS, invoke, newHome, holds, pngSize, screenshot, startSession, waitFor } from '../lib/harness.mjs';
import { bigCallAnswer, bigCallWithStatus, DIALOG_TEXTS, MB10 } from '../lib/big_calls.mjs';
import { dialogWindows, saveDialogTitle, saveScreen } from '../lib/journey.mjs';

const READY = By.css('body[data-ready="1"]');
const WAIT = 30000;

// The maps of the app's page processes (its children named WebKitWebProces).
function pageProcessMaps(app) {
  const maps = [];
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const [comm, rest] = [stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), stat.slice(stat.lastIndexOf(')') + 2)];
      if (comm === 'WebKitWebProces' && Number(rest.split(' ')[1]) === app) maps.push(readFileSync(`/proc/${e}/maps`, 'utf8'));
    } catch { /* gone */ }
  }
  return maps;
}

test('the window shows the embedded page, answers commands and holds the first close', { timeout: 90000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;

  await driver.wait(until.elementLocated(READY), 30000);
  assert.equal(await driver.getCurrentUrl(), 'zv://app/index.html');
  // The page's process runs the app's extension, which gives its free memory back.
  const maps = pageProcessMaps(s.pids()[0]);
  assert.ok(maps.length > 0 && maps.every((m) => m.includes('/page-extensions/libzv-page-memory.so')), 'the page extension in the page process');

  // A command round-trips through the bridge, its record in declaration order.
  const status = await invoke(driver, 'get_shell_status');
  assert.deepEqual(status, {
    ok: { phase: 3, local_first: true, feature_code_enabled: true, auth_boundary_enabled: true, ai_consent_version: '1.0' },
  });
  // Key order is checked inside the page: WebDriver's own transfer reorders keys.
  const text = await driver.executeAsyncScript(`const done = arguments[0];
    window.__ipc.invoke('get_shell_status').then((v) => done(JSON.stringify(v)));`);
  assert.equal(text, '{"phase":3,"local_first":true,"feature_code_enabled":true,"auth_boundary_enabled":true,"ai_consent_version":"1.0"}');

  const png = await screenshot(driver);
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, 'window.png'), png);
  const dims = pngSize(png);
  assert.ok(dims && dims.width === 1280 && dims.height === 820, `screenshot size ${JSON.stringify(dims)}`);
  assert.ok(png.length > 4000, `screenshot of ${png.length} bytes looks empty`);

  // Errors reject with the core's error value; shell commands outside the capability are refused.
  assert.deepEqual(await invoke(driver, 'Run_Self_Healing'), {
    err: 'Command Run_Self_Healing not found', value: 'Command Run_Self_Healing not found',
  });
  const missing = await invoke(driver, 'open_url_in_browser', {});
  assert.equal(missing.value, 'invalid args `url` for command `open_url_in_browser`: command open_url_in_browser missing required key url');
  for (const refused of ['plugin:window|set_decorations', 'plugin:window|start_dragging', 'plugin:process|exit']) {
    const r = await invoke(driver, refused);
    assert.match(r.err ?? '', /not allowed by the capability/, refused);
  }
  const size = await invoke(driver, 'plugin:window|inner_size');
  assert.deepEqual(size, { ok: { width: 1280, height: 820 } });
  // The minimum size holds.
  await invoke(driver, 'plugin:window|set_size', { width: 400, height: 300 });
  await waitFor(async () => {
    const r = await invoke(driver, 'plugin:window|inner_size');
    return r.ok && r.ok.width === 960 && r.ok.height === 640;
  }, 5000, 'the window to shrink to its minimum size');

  // Navigation away from the app is refused.
  await driver.executeScript('location.href = "https://127.0.0.1:9/"');
  await holds(async () => (await driver.getCurrentUrl()) === 'zv://app/index.html', 200, 'the page staying put');
  assert.equal(await driver.getCurrentUrl(), 'zv://app/index.html');


  // The first close request is held back and announced once, with null.
  await driver.executeScript(`
    window.__shutdown = [];
    window.__ipc.on('zarn://shutdown-started', (p) => window.__shutdown.push(p));`);
  await driver.executeScript('window.close()');
  await waitFor(async () => (await driver.executeScript('return window.__shutdown.length')) > 0, 5000, 'shutdown-started');
  // The interface answers the announcement with the safe shutdown and closes
  // the window itself no sooner than 1.5 s later; until then it stays open.
  await holds(async () => (await driver.executeScript('return window.__shutdown.length')) === 1 && s.pids().length === 1, 250,
    'one announcement and the app running');
  assert.deepEqual(await driver.executeScript('return window.__shutdown'), [null]);
  assert.equal(s.pids().length, 1, 'the app still runs after the first close');

  // A second close is held back too until the shutdown has ended; the
  // interface then closes the window and the process ends. The page may go
  // away before WebDriver hears back from this script.
  await driver.executeScript(`window.__ipc.invoke('plugin:window|close')`).catch(() => {});
  await waitFor(async () => s.pids().length === 0, 10000, 'the app to exit');
});

test('local storage survives a restart', { timeout: 90000 }, async (t) => {
  const home = newHome();
  const first = await startSession({ home, keepHome: true });
  try {
    await first.driver.wait(until.elementLocated(READY), 30000);
    await first.driver.executeScript(`localStorage.setItem('zv-e2e-probe', 'kept')`);
    for (let i = 0; i < 2; i += 1) await first.driver.executeScript(`window.__ipc.invoke('plugin:window|close')`).catch(() => {});
    await waitFor(async () => first.pids().length === 0, 10000, 'the app to exit');
  } finally {
    await first.cleanup();
  }
  const second = await startSession({ home });
  t.after(second.cleanup);
  await second.driver.wait(until.elementLocated(READY), 30000);
  assert.equal(await second.driver.executeScript(`return localStorage.getItem('zv-e2e-probe')`), 'kept');
});

// The shell's commands the capability allows, resolved from the compiled-in
// configuration as the shell resolves it.
function allowedPluginCommands() {
  const config = new URL('../../config/', import.meta.url).pathname;
  const perms = JSON.parse(readFileSync(join(config, 'permissions.json'), 'utf8'));
  const cap = JSON.parse(readFileSync(join(config, 'capabilities', readdirSync(join(config, 'capabilities'))[0]), 'utf8'));
  const allowed = new Set();
  const grantDefault = (plugin) => perms.plugins[plugin].default.forEach((c) => allowed.add(`${plugin}|${c}`));
  for (const p of cap.permissions) {
    if (p === 'core:default') perms.core.default.forEach(grantDefault);
    else if (p.endsWith(':default')) grantDefault(p.slice(0, -':default'.length));
    else {
      const at = p.lastIndexOf(':');
      allowed.add(`${p.slice(0, at)}|${p.slice(at + 1 + 'allow-'.length).replaceAll('-', '_')}`);
    }
  }
  return [...allowed].map((pc) => `plugin:${pc.replace(/^core:/, '')}`);
}

test('every shell command answers wrong arguments with an error and the window keeps answering', { timeout: 120000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await driver.wait(until.elementLocated(READY), 30000);

  // The issue's own case: a number where a boolean belongs once ended the app.
  const fullscreen = await invoke(driver, 'plugin:window|set_fullscreen', { value: 1 });
  assert.equal(fullscreen.value,
    'invalid args `value` for command `plugin:window|set_fullscreen`: invalid type: integer `1`, expected a boolean');
  // A huge value is quoted clipped.
  const huge = await driver.executeAsyncScript(`const done = arguments[0];
    window.__ipc.invoke('plugin:window|set_fullscreen', { value: 'x'.repeat(10 << 20) })
      .then(() => done(null), (e) => done(e.message));`);
  assert.ok(huge.length < 600 && huge.endsWith('(10485760 bytes), expected a boolean'), huge.slice(0, 600));

  // Commands that act without taking arguments (closing, restarting,
  // minimizing, maximizing, centering) do what they do whatever is sent, as
  // the core's commands without keys do; every other allowed command gets
  // each wrong shape.
  const acting = new Set(['plugin:window|close', 'plugin:process|restart', 'plugin:window|minimize',
    'plugin:window|toggle_maximize', 'plugin:window|internal_toggle_maximize', 'plugin:window|center']);
  const names = allowedPluginCommands().filter((n) => !acting.has(n));
  assert.ok(names.length > 90, `${names.length} commands`);
  const wrong = [
    { value: 1, width: '800', height: null, x: [], y: {}, type: 7, event: 5, payload: 1, rid: -1,
      title: 2, message: 3, okButtonLabel: 4, cancelButtonLabel: 5, defaultPath: 6, filters: 'pdf', options: 8 },
    { value: { width: true }, rid: 'one', event: '', filters: [{ name: 'PDF', extensions: 'pdf' }] },
    { options: { title: false }, filters: [7], rid: 1.5, x: 1e300, y: 0 },
  ];
  const answers = await driver.executeAsyncScript(`const [names, wrong, done] = arguments;
    const calls = [];
    for (const name of names) for (const args of wrong) {
      calls.push(Promise.race([
        window.__ipc.invoke(name, args).then((v) => ({ name, ok: true, v }), (e) => ({ name, ok: false, v: e.value })),
        new Promise((r) => setTimeout(() => r({ name, timedOut: true }), 20000)),
      ]));
    }
    Promise.all(calls).then(done);`, names, wrong);
  assert.equal(answers.length, names.length * wrong.length);
  assert.deepEqual(answers.filter((a) => a.timedOut).map((a) => a.name), [], 'every call is answered');
  for (const a of answers.filter((x) => !x.ok)) assert.equal(typeof a.v, 'string', `${a.name}: ${JSON.stringify(a.v)}`);
  // The commands that read arguments refused all of them.
  for (const name of ['plugin:window|set_fullscreen', 'plugin:window|set_size', 'plugin:window|set_position',
    'plugin:window|monitor_from_point', 'plugin:event|emit', 'plugin:event|emit_to', 'plugin:dialog|save',
    'plugin:dialog|message', 'plugin:updater|download', 'plugin:updater|install', 'plugin:updater|download_and_install']) {
    const mine = answers.filter((a) => a.name === name);
    assert.ok(mine.length === wrong.length && mine.every((a) => !a.ok && a.v.startsWith(`invalid args `)), `${name}: ${JSON.stringify(mine)}`);
  }

  // The app is still there and answers, and nothing wrong was acted on.
  assert.equal(s.pids().length, 1);
  assert.deepEqual(await invoke(driver, 'plugin:window|is_fullscreen'), { ok: false });
  assert.deepEqual(await invoke(driver, 'plugin:window|inner_size'), { ok: { width: 1280, height: 820 } });
  assert.equal((await invoke(driver, 'get_shell_status')).ok.phase, 3);
});

// Texts the page hands the window's dialogs are bounded before the toolkit
// lays them out: a dialog with ten megabytes of text (once over two minutes of
// the window's thread) opens with its title clipped, and the window answers
// the call sent behind it while the dialog is up; a name of ten megabytes is
// refused. How soon the window answers is a figure of
// bench/page_calls.bench.mjs.
test('no page text holds the window', { timeout: 300000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await driver.wait(until.elementLocated(READY), 30000);
  // An unbounded text held the window for minutes: each answer here comes
  // well within a minute, however busy the machine.
  await driver.manage().setTimeouts({ script: 60000 });
  for (const [name, args, shown] of DIALOG_TEXTS) {
    const what = `${name} ${JSON.stringify(args)}`;
    const r = await bigCallWithStatus(driver, name, args);
    assert.equal(r.error, undefined, what);
    assert.equal(r.phase, 3, what);
    if (shown === null) {
      // Refused as it was read, before the call behind it.
      assert.equal(r.callAnswered, true, what);
      assert.match((await bigCallAnswer(driver, false)).v, /^invalid args `\w+` for command `plugin:dialog\|\w+`: a text of 10485760 bytes, expected at most \d+ bytes$/, what);
      assert.deepEqual(dialogWindows(), [], what);
      continue;
    }
    // The window answered with the dialog up.
    assert.equal(r.callAnswered, false, what);
    let dialogs = [];
    await waitFor(async () => (dialogs = dialogWindows()).length === 1, WAIT, `the dialog of ${what}`);
    const title = saveDialogTitle(dialogs[0]);
    if (shown.title) {
      assert.ok(Buffer.byteLength(title) <= 200, `${what}: a title of ${Buffer.byteLength(title)} bytes or more`);
      assert.match(title, shown.title, what);
    }
    if (name === 'plugin:dialog|message' && args.message === '@x') saveScreen('window-long-message.png');
    const answer = await bigCallAnswer(driver, true);
    assert.equal(answer.ok, true, `${what}: ${JSON.stringify(answer).slice(0, 300)}`);
    await waitFor(async () => dialogWindows().length === 0, WAIT, `the dialog of ${what} to close`);
  }
  // A title of ten megabytes under the pointer: the tooltip shows its start.
  await driver.executeScript(`const el = document.createElement('div');
    el.id = 'zv-long-title'; el.title = 'x'.repeat(${MB10}); el.textContent = 'hover';
    el.style.cssText = 'position:fixed;left:400px;top:400px;width:200px;height:100px;z-index:99999;background:#fff';
    document.body.append(el);`);
  await driver.actions().move({ origin: await driver.findElement(By.id('zv-long-title')) }).perform();
  await driver.actions().move({ origin: await driver.findElement(By.id('zv-long-title')), x: 5, y: 5 }).perform();
  // Past the toolkit's tooltip delay, while the pointer rests.
  const hovered = await driver.executeAsyncScript(`const done = arguments[0];
    setTimeout(() => {
      window.__ipc.invoke('get_shell_status').then((status) => done({ phase: status.phase,
        title: document.getElementById('zv-long-title').title.length }));
    }, 1500);`);
  assert.equal(hovered.phase, 3, 'the window answers under a long title');
  assert.ok(hovered.title <= 501, `${hovered.title} characters of title left`);

  // The page's own alert draws nothing in the window either.
  const alerted = await driver.executeAsyncScript(`const done = arguments[0];
    window.alert('x'.repeat(${MB10}));
    done({ confirmed: window.confirm('y'.repeat(${MB10})) });`);
  assert.equal(alerted?.confirmed, false, `alert and confirm answered as dismissed: ${JSON.stringify(alerted)}`);
  assert.deepEqual(dialogWindows(), [], 'alert and confirm show nothing');
  assert.equal((await invoke(driver, 'get_shell_status')).ok.phase, 3);
  assert.equal(s.pids().length, 1);
});
