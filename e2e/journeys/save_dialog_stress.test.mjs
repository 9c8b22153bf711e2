// The window's native save dialog, fifty times over, with the page at work
// while it is open: an export's save dialog opens from a session row's menu,
// page scripts click the row's menu and call commands meanwhile, the dialog
// is answered (a file is written) or cancelled with real key presses, and the
// next one opens. The window must live through all of it: the app's process
// stays the same, its page is never reloaded, and the kernel logs no crash.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { startSession, waitFor } from '../lib/harness.mjs';
import { fileChoosers, openChatWith, present, sessionMetas, waitForSaveDialog, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';
const ROUNDS = 50;
const WAIT = 30000;

const xdo = (...args) =>
  execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 15000, killSignal: 'SIGKILL' });

// The kernel's lines about crashed programs of ours, when the log can be read.
function crashLines() {
  try {
    return execFileSync('dmesg', [], { encoding: 'utf8', timeout: 15000 })
      .split('\n')
      .filter((l) => /segfault|general protection|trap/.test(l) && /zarn-vantor|WebKit|javascriptcore/i.test(l));
  } catch {
    return null;
  }
}

// Opens the row's menu and picks its TXT export, as a page script does, and
// keeps the page at work from then on: every 30 ms the row's menu is opened
// and closed by script clicks and three commands go to the core, until the
// next script stops it. The driver itself runs no script while the dialog is
// open: WebKit's automation answers none then.
const OPEN_EXPORT = `const [id, done] = arguments;
  const until = async (f) => {
    for (let i = 0; i < 500; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 10)); }
    throw new Error('not drawn');
  };
  const button = () => document.querySelector('.session-item[data-session-id="' + id + '"] .session-item__menu-button');
  (async () => {
    (await until(button)).click();
    (await until(() => document.querySelector('.session-item-menu [data-action="export_txt"]'))).click();
    const busy = { sent: 0, answered: 0, failed: [] };
    window.__zvBusy = busy;
    busy.timer = setInterval(() => {
      button()?.click();
      for (const name of ['get_shell_status', 'plugin:window|inner_size', 'plugin:window|is_fullscreen']) {
        busy.sent += 1;
        window.__ipc.invoke(name).then(() => { busy.answered += 1; }, (e) => busy.failed.push(String(e && e.message)));
      }
      button()?.click();
    }, 30);
  })().then(() => done(true), (e) => done(String(e)));`;

// Stops the page's work and answers how much of it was answered, once every
// call has been.
const STOP_BUSY = `const done = arguments[0];
  const busy = window.__zvBusy;
  clearInterval(busy.timer);
  const check = () => (busy.answered + busy.failed.length === busy.sent ? done({ sent: busy.sent, answered: busy.answered, failed: busy.failed }) : setTimeout(check, 10));
  check();`;

test('fifty save dialogs with the page at work while each is open', { timeout: 300000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const exportDir = mkdtempSync(join(tmpdir(), 'zv-stress-'));
  t.after(() => rmSync(exportDir, { recursive: true, force: true }));
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  const crashesBefore = crashLines();

  await openChatWith(driver, MODEL);
  runtime.nextChat({ chunks: ['Ready.'] });
  await send(driver, 'Export me');
  await idle(driver);
  await waitFor(async () => sessionMetas(home).length === 1, WAIT, 'the session saved');
  const id = sessionMetas(home)[0].id;
  if (!(await present(driver, '.session-drawer'))) {
    await driver.findElement(By.css('.loquenta__toggle')).click();
    await waitGate(driver, '.session-drawer');
  }
  const [pid] = s.pids();
  await driver.executeScript('window.__zvStressMark = 1');

  let saved = 0;
  for (let round = 1; round <= ROUNDS; round++) {
    assert.equal(await driver.executeAsyncScript(OPEN_EXPORT, id), true, `round ${round}: the export`);
    const dialog = await waitForSaveDialog(WAIT);
    xdo('windowactivate', '--sync', dialog);
    if (round % 2 === 0) {
      const path = join(exportDir, `round-${round}.txt`);
      xdo('key', '--clearmodifiers', 'ctrl+a');
      xdo('type', '--delay', '2', path);
      xdo('key', 'Return');
      await waitFor(async () => existsSync(path), WAIT, `round ${round}: the file written`);
      saved += 1;
    } else {
      xdo('key', 'Escape');
    }
    await waitFor(async () => fileChoosers().length === 0, WAIT, `round ${round}: the dialog gone`);
    const busy = await driver.executeAsyncScript(STOP_BUSY);
    assert.ok(busy.sent > 0 && busy.answered === busy.sent, `round ${round}: the page's calls ${JSON.stringify(busy)}`);
  }

  assert.deepEqual(s.pids(), [pid], 'the same app process throughout');
  assert.equal(await driver.executeScript('return window.__zvStressMark'), 1, 'the page was never reloaded');
  assert.ok(!s.log().includes("the page's process ended"), 'the page process never ended');
  assert.equal(readdirSync(exportDir).length, saved);
  assert.deepEqual((await driver.executeAsyncScript(`const done = arguments[0];
    window.__ipc.invoke('get_shell_status').then((v) => done(v.phase))`)), 3);
  const crashesAfter = crashLines();
  if (crashesBefore !== null && crashesAfter !== null) {
    assert.deepEqual(crashesAfter.slice(crashesBefore.length), [], 'no crash in the kernel log');
  }
});
