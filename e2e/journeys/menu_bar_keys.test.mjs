// The menu bar from the keyboard, in English and in Arabic: with a menu open,
// Right opens the menu drawn to its right and Left the one drawn to its left,
// wrapping at the ends, and focus goes to the first item of the menu opened.
// In Arabic the bar is drawn right to left, so Left goes on in reading order.
// Screenshots land in e2e/artifacts/ (menu-keys-*.png).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, passFirstRun } from '../lib/gates.mjs';

const press = (driver, key) => driver.actions({ async: true }).sendKeys(key).perform();

// The menus' titles from left to right as drawn, which is open, and whether
// focus is on the first item of the open menu.
const bar = (driver) =>
  driver.executeScript(`const triggers = [...document.querySelectorAll('.menu-bar .menu-trigger')]
      .sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left);
    const open = triggers.findIndex((t) => t.getAttribute('aria-expanded') === 'true');
    const first = open < 0 ? null : triggers[open].parentElement.querySelector('[role="menuitem"]');
    return { count: triggers.length, open, onFirstItem: first !== null && document.activeElement === first,
             menus: document.querySelectorAll('.menu-bar [role="menu"]').length,
             rtl: getComputedStyle(document.querySelector('.menu-bar')).direction === 'rtl' };`);

// Waits until the menu drawn at `at` (from the left) is the one open, alone,
// with focus on its first item.
async function openAt(driver, at, what) {
  let last;
  await waitFor(async () => {
    last = await bar(driver);
    return last.open === at && last.menus === 1 && last.onFirstItem;
  }, GATE_WAIT, what).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
}

test('Left and Right move along the menu bar as it is drawn', { timeout: 300000 }, async () => {
  for (const locale of ['en', 'ar']) {
    const s = await startSession();
    try {
      const { driver } = s;
      await passFirstRun(driver, { locale });
      const { count, rtl } = await bar(driver);
      assert.equal(rtl, locale === 'ar', `${locale}: the bar's direction`);
      assert.ok(count >= 3, `${locale}: the menu bar shows its menus`);
      // The second menu read (View), opened from its title with Enter.
      const second = rtl ? count - 2 : 1;
      await driver.executeScript(`[...document.querySelectorAll('.menu-bar .menu-trigger')][1].focus()`);
      await press(driver, Key.ENTER);
      await openAt(driver, second, `${locale}: the second menu open`);
      await press(driver, Key.ARROW_RIGHT);
      await openAt(driver, second + 1, `${locale}: Right opens the menu on the right`);
      await saveScreenshot(driver, `menu-keys-${locale}-right.png`);
      await press(driver, Key.ARROW_LEFT);
      await press(driver, Key.ARROW_LEFT);
      await openAt(driver, second - 1, `${locale}: Left twice opens the menu left of where it began`);
      // Past either end of the bar the other end follows.
      for (let i = second - 1; i > 0; i -= 1) await press(driver, Key.ARROW_LEFT);
      await openAt(driver, 0, `${locale}: the leftmost menu`);
      await press(driver, Key.ARROW_LEFT);
      await openAt(driver, count - 1, `${locale}: Left from the leftmost opens the rightmost`);
      await press(driver, Key.ARROW_RIGHT);
      await openAt(driver, 0, `${locale}: Right from the rightmost opens the leftmost`);
      await saveScreenshot(driver, `menu-keys-${locale}-wrapped.png`);
      await press(driver, Key.ESCAPE);
      await waitFor(async () => (await bar(driver)).menus === 0, GATE_WAIT, `${locale}: Escape closes the menu`);
    } finally {
      await s.cleanup();
    }
  }
});
