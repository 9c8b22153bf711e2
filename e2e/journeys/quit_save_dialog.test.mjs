// Quit while the audit vault's PDF export waits in the save dialog, in each
// way a user quits from the window (its close button, Ctrl+Q, File › Quit):
// the dialog ends as cancelled, the page hears the export cancelled and
// nothing is written, and the shutdown runs, the app ending within its bound
// with its shutdown sealed last.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { saveScreenshot, startSession, waitEnabled, waitFor } from '../lib/harness.mjs';
import { auditEvents, By, fileChoosers, Key, openMenuItem, passFirstRun, waitForSaveDialog, waitGate } from '../lib/journey.mjs';

const BOUND = 10000;
const WAIT = 30000;
const MODAL = '.audit-vault-modal';
const EXPORT_PDF = `${MODAL} [data-export="pdf"]`;

const ways = {
  'close button': (driver) => driver.findElement(By.css('.window-control--close')).click(),
  'Ctrl+Q': (driver) => driver.actions().keyDown(Key.CONTROL).sendKeys('q').keyUp(Key.CONTROL).perform(),
  'File › Quit': (driver) => openMenuItem(driver, 'File', 'file.quit'),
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
    await waitForSaveDialog(WAIT);

    const quitAt = Date.now();
    await ways[way](driver);
    await waitFor(async () => s.pids().length === 0, 30000, 'the app to end').catch(async (e) => {
      await saveScreenshot(driver, `quit-save-dialog-${way}.png`).catch(() => {});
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
