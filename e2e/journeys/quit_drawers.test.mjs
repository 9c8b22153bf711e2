// Quit with each of the chat's drawers open, in each way a user quits (the
// menu, Ctrl+Q, the window's close button): the app ends within the
// shutdown's bound, its shutdown sealed last.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditEvents, By, Key, openMenuItem, openModule, passFirstRun, waitGate } from '../lib/journey.mjs';

const BOUND = 10000;

const drawers = {
  sessions: { open: '[aria-label="Open sessions drawer"]', shown: '.session-drawer' },
  docs: { open: '[aria-label="Open docs drawer"]', shown: '.corpus-drawer' },
};
const ways = {
  menu: (driver) => openMenuItem(driver, 'File', 'file.quit'),
  'Ctrl+Q': (driver) => driver.actions().keyDown(Key.CONTROL).sendKeys('q').keyUp(Key.CONTROL).perform(),
  'close button': (driver) => driver.findElement(By.css('.window-control--close')).click(),
};

// Each drawer with the menu's Quit (whose menu the drawer used to close
// under the pointer), and each other way with one of them.
for (const [drawer, way] of [['sessions', 'menu'], ['docs', 'menu'], ['docs', 'Ctrl+Q'], ['sessions', 'close button']]) {
  test(`${way} with the ${drawer} drawer open ends the app`, { timeout: 120000 }, async (t) => {
    const s = await startSession();
    t.after(() => s.cleanup());
    const { driver, home } = s;
    await passFirstRun(driver);
    await openModule(driver, 'loquenta');
    await (await waitGate(driver, drawers[drawer].open)).click();
    await waitGate(driver, drawers[drawer].shown);
    const quitAt = Date.now();
    await ways[way](driver);
    await waitFor(async () => s.pids().length === 0, 30000, 'the app to end').catch(async (e) => {
      await saveScreenshot(driver, `quit-drawers-${drawer}-${way}.png`).catch(() => {});
      throw e;
    });
    const took = Date.now() - quitAt;
    t.diagnostic(`ended ${took} ms after ${way}`);
    assert.ok(took < BOUND, `the app ended ${took} ms after ${way}`);
    assert.equal(auditEvents(home).at(-1), 'audit.lifecycle.shutdown_clean');
  });
}
