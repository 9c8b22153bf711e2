// File › Quit by pointer with each viewer the frame opens over itself: the
// menu bar is what lies under the pointer at File's centre (no backdrop over
// it), the File menu opens over the viewer with Quit on top, and Quit ends the
// app within the shutdown's bound, its shutdown sealed last.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditEvents, By, openMenuItem, passFirstRun, waitGate } from '../lib/journey.mjs';

const BOUND = 10000;

const viewers = {
  'audit vault': { menu: ['Tools', 'tools.openAuditVault'], shown: '.audit-vault-modal' },
  'interaction log': { menu: ['Tools', 'tools.openInteractionLog'], shown: '.interaction-log-modal' },
  'version history': { menu: ['Help', 'help.versionHistory'], shown: '.version-history' },
  'terms of service': { menu: ['Help', 'help.termsOfService'], shown: '.legal-modal' },
};

// What lies under the centre of `el`: 'itself' when it or a part of it does,
// else the class of what covers it.
const UNDER_CENTRE = `const el = arguments[0];
  const r = el.getBoundingClientRect();
  const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return at !== null && (at === el || el.contains(at)) ? 'itself' : String(at?.className ?? at);`;

async function fileTrigger(driver) {
  for (const trigger of await driver.findElements(By.css('.menu-bar .menu-trigger'))) {
    if ((await trigger.getText()) === 'File') return trigger;
  }
  throw new Error('no File menu');
}

// A press and release of the pointer at the centre of `el`.
const pointAndClick = (driver, el) => driver.actions({ async: true }).move({ origin: el }).press().release().perform();

for (const [name, viewer] of Object.entries(viewers)) {
  test(`File › Quit by pointer over the ${name}`, { timeout: 120000 }, async (t) => {
    const s = await startSession();
    t.after(() => s.cleanup());
    const { driver, home } = s;
    await passFirstRun(driver);
    await openMenuItem(driver, ...viewer.menu);
    await waitGate(driver, viewer.shown);

    const file = await fileTrigger(driver);
    assert.equal(await driver.executeScript(UNDER_CENTRE, file), 'itself', `File's trigger over the ${name}`);
    await pointAndClick(driver, file);
    const quit = await waitGate(driver, '.menu-item[data-item="file.quit"]');
    assert.equal(await driver.executeScript(UNDER_CENTRE, quit), 'itself', `Quit over the ${name}`);
    await saveScreenshot(driver, `quit-viewers-${name.replaceAll(' ', '-')}.png`).catch(() => {});

    const quitAt = Date.now();
    await pointAndClick(driver, quit);
    await waitFor(async () => s.pids().length === 0, 30000, 'the app to end');
    const took = Date.now() - quitAt;
    t.diagnostic(`ended ${took} ms after Quit`);
    assert.ok(took < BOUND, `the app ended ${took} ms after Quit`);
    assert.equal(auditEvents(home).at(-1), 'audit.lifecycle.shutdown_clean');
  });
}
