// Quit while the audit vault's PDF export waits in the save dialog, in each
// way a user quits from the window, with the real pointer and keyboard (the
// driver's own clicks and keys reach the page whatever the toolkit does with
// the user's): its close button, Ctrl+Q, File › Quit. The dialog ends as
// cancelled, the page hears the export end and nothing is written, and the
// shutdown runs, the app ending within its bound with its shutdown sealed
// last.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { saveScreenshot, startSession, waitEnabled, waitFor } from '../lib/harness.mjs';
import { auditEvents, By, fileChoosers, openMenuItem, passFirstRun, saveScreen, waitForSaveDialog, waitGate } from '../lib/journey.mjs';

const BOUND = 10000;
const WAIT = 30000;
const MODAL = '.audit-vault-modal';
const EXPORT_PDF = `${MODAL} [data-export="pdf"]`;

const xdo = (...args) =>
  execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 15000, killSignal: 'SIGKILL' });

// The app's main window on the display: its visible window under the app's name.
function mainWindow(pid) {
  const main = xdo('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Zarn Vantor$').split('\n').filter(Boolean);
  assert.equal(main.length, 1, `the app's main windows ${main}`);
  return main[0];
}

// A press of the real pointer (XTEST) at the centre of `el`, in the main window.
async function pointerClick(driver, win, el) {
  const [x, y] = await driver.executeScript(`const r = arguments[0].getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, el);
  xdo('mousemove', '--window', win, String(x), String(y));
  xdo('click', '1');
}

async function fileTrigger(driver) {
  for (const trigger of await driver.findElements(By.css('.menu-bar .menu-trigger'))) {
    if ((await trigger.getText()) === 'File') return trigger;
  }
  throw new Error('no File menu');
}

const ways = {
  'close button': async (driver, win) => pointerClick(driver, win, await driver.findElement(By.css('.window-control--close'))),
  // The key goes where the user put the focus: on the window, with a click on
  // its File menu (which the dialog leaves uncovered; the title bar would
  // start a move of the window).
  'Ctrl+Q': async (driver, win) => {
    await pointerClick(driver, win, await fileTrigger(driver));
    xdo('key', '--clearmodifiers', 'ctrl+q');
  },
  // The dialog, centred over the window, covers the menu's Quit: the user
  // moves it aside first.
  'File › Quit': async (driver, win, dialog) => {
    xdo('windowmove', '--sync', dialog, '700', '450');
    await pointerClick(driver, win, await fileTrigger(driver));
    await pointerClick(driver, win, await waitGate(driver, '.menu-item[data-item="file.quit"]'));
  },
};

// Every PDF anywhere in the session's home (where the dialog would save).
function pdfsIn(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name.toLowerCase().endsWith('.pdf'))
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

// The page's calls, as they end, told on the window's output: the page is
// gone by the time the journey could ask it.
const TELL_ANSWERS = `window.__ipcTrace = Object.assign([], {
  push(entry) { console.log('[journey] the page heard back from ' + entry[0]); return 0; },
});`;

for (const way of Object.keys(ways)) {
  test(`${way} with the save dialog of the audit PDF open ends the app, the export cancelled`, { timeout: 180000 }, async (t) => {
    const s = await startSession();
    t.after(() => s.cleanup());
    const { driver, home } = s;
    await passFirstRun(driver);
    await openMenuItem(driver, 'Tools', 'tools.openAuditVault');
    await waitGate(driver, MODAL);
    await driver.executeScript(TELL_ANSWERS);
    await (await waitEnabled(driver, EXPORT_PDF, WAIT, 'the export button')).click();
    const dialog = await waitForSaveDialog(WAIT);
    const win = mainWindow(s.pids()[0]);

    const quitAt = Date.now();
    await ways[way](driver, win, dialog);
    await waitFor(async () => s.pids().length === 0, 30000, 'the app to end').catch(async (e) => {
      try { saveScreen(`quit-save-dialog-${way}.png`); } catch { /* no capture */ }
      await saveScreenshot(driver, `quit-save-dialog-${way}-page.png`).catch(() => {});
      throw e;
    });
    const took = Date.now() - quitAt;
    t.diagnostic(`ended ${took} ms after ${way}`);
    assert.ok(took < BOUND, `the app ended ${took} ms after ${way}`);
    assert.deepEqual(fileChoosers(), [], 'no save dialog left on the display');
    assert.ok(s.log().includes('[journey] the page heard back from export_audit_vault_pdf'), 'the page heard the export end');
    assert.deepEqual(pdfsIn(home), [], 'nothing written');
    assert.equal(auditEvents(home).at(-1), 'audit.lifecycle.shutdown_clean');
  });
}
