// Settings, dashboard, telemetry HUD and the safe shutdown's overlay, on the
// real executable: theme and font apply live and survive a restart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, passFirstRun, present, readState, texts, unlock, waitGate } from '../lib/journey.mjs';

const frameAttr = (driver, name) => driver.executeScript(`return document.querySelector('.shell-frame').getAttribute('${name}')`);

test('settings apply live and persist; the HUD polls; the overlay shows each shutdown stage', { timeout: 300000 }, async (t) => {
  const home = newHome();
  t.after(() => removeHome(home));

  const first = await startSession({ home, keepHome: true });
  try {
    const { driver } = first;
    await passFirstRun(driver, {
      beforeContinue: async () => {
        // Every offered language, each named in its own script.
        const names = await texts(driver, '.language-picker-option');
        assert.equal(names.length, 22);
        assert.ok(names.includes('ภาษาไทย') && names.includes('العربية') && names.includes('日本語'));
        await saveScreenshot(driver, 'settings-0-language-picker.png');
      },
    });
    await saveScreenshot(driver, 'settings-1-dashboard.png');
    assert.equal((await texts(driver, '.welcome-dashboard__greeting'))[0], 'Hello, \u2068Ada Tester\u2069!');

    // Live telemetry: the pill switches on and the panel shows the core's report.
    await driver.findElement(By.css('.telemetry-pill')).click();
    await waitFor(async () => await present(driver, '.telemetry-pill--warning'), GATE_WAIT, 'the warning pill');
    await driver.findElement(By.css('.telemetry-pill')).click();
    const line = await waitGate(driver, '.telemetry-panel__provider');
    assert.equal(await line.getText(), 'Provider linux-provider-pending · status unavailable');
    await saveScreenshot(driver, 'settings-2-telemetry-panel.png');
    await driver.findElement(By.css('.welcome-dashboard')).click();
    await waitFor(async () => !(await present(driver, '.telemetry-panel')), GATE_WAIT, 'the panel to close');

    // Settings: theme and font change the window at once.
    await driver.findElement(By.css('.sidebar__settings')).click();
    await waitGate(driver, '.settings-panel');
    await driver.findElement(By.css('.option-button[data-value="high_contrast"]')).click();
    assert.equal(await frameAttr(driver, 'data-theme'), 'high_contrast');
    const surface = await driver.executeScript(
      "return getComputedStyle(document.querySelector('.main-panel')).backgroundColor");
    assert.equal(surface, 'rgb(0, 0, 0)');
    await saveScreenshot(driver, 'settings-3-high-contrast.png');
    await driver.findElement(By.css('.settings-tab[data-tab="text"]')).click();
    await driver.findElement(By.css('[data-group="font"] .option-button[data-value="ibm_plex"]')).click();
    assert.equal(await frameAttr(driver, 'data-font'), 'ibm_plex');
    // The bundled face is the one in use, with nothing fetched.
    await waitFor(async () => driver.executeAsyncScript(`const done = arguments[0];
      document.fonts.ready.then(() => done(document.fonts.check('14px "IBM Plex Sans Variable"') &&
        getComputedStyle(document.querySelector('.shell-frame')).fontFamily.startsWith('"IBM Plex Sans Variable"')));`),
      GATE_WAIT, 'the IBM Plex face');
    await saveScreenshot(driver, 'settings-4-ibm-plex.png');
    await waitFor(async () => readState(home)?.preferences?.fontFamily === 'ibm_plex', GATE_WAIT, 'the saved font');
    assert.equal(readState(home).preferences.themeMode, 'high_contrast');

    // The close is held back; the overlay lists the stages as they arrive.
    await driver.executeScript('window.close()');
    await waitGate(driver, '.shutdown-overlay');
    // The window closes itself 1.5 s after the start; read what it showed until then.
    let rows = [];
    await waitFor(async () => {
      const now = await texts(driver, '.shutdown-log__row').catch(() => null);
      if (now === null) return true;
      rows = now;
      return rows.length >= 2;
    }, 10000, 'stage rows');
    await saveScreenshot(driver, 'settings-5-shutdown-overlay.png').catch(() => {});
    assert.ok(rows.length >= 1 && rows[0].startsWith('Unloading local models'), JSON.stringify(rows));
    await waitFor(async () => first.pids().length === 0, 20000, 'the app to exit after the safe shutdown');
  } finally {
    await first.cleanup();
  }

  const second = await startSession({ home, keepHome: true });
  try {
    const { driver } = second;
    await unlock(driver);
    assert.equal(await frameAttr(driver, 'data-theme'), 'high_contrast');
    assert.equal(await frameAttr(driver, 'data-font'), 'ibm_plex');
    await saveScreenshot(driver, 'settings-6-after-restart.png');
  } finally {
    await second.cleanup();
  }
});
