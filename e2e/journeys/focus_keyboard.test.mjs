// Keyboard only, from the consent screen on: after every action focus is on a
// control of what the action showed or back on what opened it, never on the
// page itself. Then the conversation: one Tab stop that the keys scroll, with
// each answer's own controls reachable from it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { send } from '../lib/composer.mjs';
import { chord, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, present, submitLock, waitForOpenShell, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';
const press = (driver, key) => driver.actions({ async: true }).sendKeys(key).perform();

// What has focus, as a selector the table names, and whether it is the page.
const focused = (driver) =>
  driver.executeScript(`const a = document.activeElement;
    return { body: !a || a === document.body || a === document.documentElement,
             html: a ? a.outerHTML.slice(0, 140) : 'none' };`);
const focusMatches = (driver, css) => driver.executeScript('return !!document.activeElement?.matches(arguments[0])', css);

async function expectFocus(driver, css, step) {
  await waitFor(() => focusMatches(driver, css), GATE_WAIT, `${step}: focus on ${css}`).catch(async (e) => {
    const f = await focused(driver);
    throw new Error(`${e.message}; focus is on ${f.body ? 'the page body' : f.html}`);
  });
}

// Tab or Shift+Tab until `css` has focus, at most `max` presses.
async function tabTo(driver, css, { back = false, max = 40 } = {}) {
  for (let i = 0; i < max; i += 1) {
    if (await focusMatches(driver, css)) return;
    if (back) await chord(driver, Key.TAB, Key.SHIFT);
    else await press(driver, Key.TAB);
  }
  const f = await focused(driver);
  throw new Error(`Tab never reached ${css}; focus is on ${f.html}`);
}

// Opens a menu of the menu bar from its title and presses the item.
async function menuItem(driver, title, item) {
  await tabTo(driver, `.menu-trigger[aria-haspopup]`);
  for (let i = 0; i < 10; i += 1) {
    if ((await driver.executeScript('return document.activeElement.textContent')) === title) break;
    await press(driver, Key.TAB);
  }
  await press(driver, Key.ENTER);
  for (let i = 0; i < 15; i += 1) {
    if (await driver.executeScript('return document.activeElement?.dataset.item === arguments[0]', item)) {
      await press(driver, Key.ENTER);
      return;
    }
    await press(driver, Key.ARROW_DOWN);
  }
  throw new Error(`menu item ${item} never took focus`);
}

const scrollOf = (driver) =>
  driver.executeScript(`const el = document.querySelector('.loquenta__messages');
    return { top: el.scrollTop, max: el.scrollHeight - el.clientHeight };`);

test('focus never falls to the page, and the conversation is read with keys alone', { timeout: 600000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver } = s;

  // The language and profile gates (their keys are walked in the gates journey).
  await waitGate(driver, '.language-picker-modal');
  await driver.findElement(By.css('.language-picker-option[data-locale="en"]')).click();
  await driver.findElement(By.css('.language-picker-continue')).click();
  await waitGate(driver, '.profile-modal');
  await driver.findElement(By.css('input[name="displayName"]')).sendKeys('Ada Tester');
  await driver.findElement(By.css('input[name="password"]')).sendKeys('correct horse 7', Key.ENTER);

  // --- consent: the tabs are one stop; the last "next section" hands focus to the boxes ---
  await waitGate(driver, '.consent-modal');
  await expectFocus(driver, '#consent-tab-ai', 'consent opens');
  await press(driver, Key.ARROW_RIGHT);
  await expectFocus(driver, '#consent-tab-local[aria-selected="true"]', 'Right on the consent tabs');
  await press(driver, Key.TAB);
  await expectFocus(driver, '.consent-next', 'one Tab leaves the tab row');
  for (let i = 0; i < 3; i += 1) {
    await press(driver, Key.ENTER);
    if (i < 2) await expectFocus(driver, '.consent-next', `next section ${i + 1}`);
  }
  await expectFocus(driver, '.consent-checkbox input', 'the last next section');
  for (let i = 0; i < 5; i += 1) {
    await press(driver, Key.SPACE);
    await press(driver, Key.TAB);
  }
  await expectFocus(driver, '.consent-accept', 'after the boxes');
  await saveScreenshot(driver, 'focus-1-consent.png');
  await press(driver, Key.ENTER);
  await waitForOpenShell(driver);
  await expectFocus(driver, '.main-panel__title', 'accepting consent');

  // --- menu items that open a module: the heading of what they opened ---
  for (const [menu, item] of [['AI', 'ai.modelRouter'], ['AI', 'ai.privacyFilterStatus'], ['AI', 'ai.apiKeys']]) {
    await menuItem(driver, menu, item);
    await expectFocus(driver, '.main-panel__title', `${menu} › ${item}`);
  }

  // --- the settings tabs: one stop, the arrow keys between them ---
  await tabTo(driver, '.sidebar__settings');
  await press(driver, Key.ENTER);
  await expectFocus(driver, '.main-panel__title, .sidebar__settings', 'opening Settings');
  // The settings panel's code is fetched when it is first opened.
  await waitFor(() => present(driver, '.settings-tab[aria-selected="true"]'), GATE_WAIT, 'the settings tabs');
  await tabTo(driver, '.settings-tab[aria-selected="true"]');
  await press(driver, Key.ARROW_DOWN);
  await expectFocus(driver, '.settings-tab[data-tab="text"][aria-selected="true"]', 'Down on the settings tabs');
  await press(driver, Key.TAB);
  assert.equal(await focusMatches(driver, '.settings-tab'), false, 'one Tab leaves the settings tabs');

  // --- the telemetry HUD is a layer: focus in, Tab kept, Escape back to the pill ---
  await tabTo(driver, '.telemetry-pill');
  await press(driver, Key.ENTER);
  if (!(await present(driver, '.telemetry-panel'))) {
    // A HUD that was off turns on with the first press; the second opens it.
    await press(driver, Key.ENTER);
  }
  await expectFocus(driver, '.telemetry-panel *', 'opening the HUD');
  for (let i = 0; i < 12; i += 1) {
    await press(driver, Key.TAB);
    assert.equal(await focusMatches(driver, '.telemetry-panel *'), true, `Tab ${i + 1} stays in the HUD`);
  }
  await saveScreenshot(driver, 'focus-2-hud.png');
  await press(driver, Key.ESCAPE);
  await expectFocus(driver, '.telemetry-pill', 'Escape out of the HUD');

  // --- a chat with a long answer, for the session row and the conversation ---
  await tabTo(driver, '.sidebar__module[data-module="ai_runtime"]');
  await press(driver, Key.ENTER);
  // The module opens on the tab the API Keys item left it on: back to the local one.
  await tabTo(driver, '.runtime-tabs__tab[aria-pressed="true"]');
  await press(driver, Key.HOME);
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  await tabTo(driver, '.sidebar__module[data-module="loquenta"]', { back: true, max: 60 });
  await press(driver, Key.ENTER);
  await waitGate(driver, '.loquenta__input');
  runtime.nextChat({
    chunks: Array.from({ length: 60 }, (_, i) =>
      `Paragraph ${i} of a long answer, long enough to fill the line and wrap onto the next one.${i % 29 === 0 ? ' See [the notes](https://example.org/notes).' : ''}\n\n`),
  });
  await send(driver, 'tell me a long story');
  await waitFor(() => present(driver, '.loquenta__message-copy:not(.loquenta__message-copy--pending)'), GATE_WAIT, 'the finished answer');

  // The privacy filter pill opens the filter's panel: focus on its heading.
  await tabTo(driver, '.privacy-filter-pill');
  await press(driver, Key.ENTER);
  await expectFocus(driver, '.main-panel__title', 'the privacy filter pill');
  await tabTo(driver, '.sidebar__module[data-module="loquenta"]', { back: true, max: 60 });
  await press(driver, Key.ENTER);
  await waitGate(driver, '.loquenta__input');

  // --- the conversation: Shift+Tab from the composer goes into it, to the
  // newest answer's own controls, and on to the conversation itself ---
  await driver.executeScript(`document.querySelector('.loquenta__input').focus()`);
  await chord(driver, Key.TAB, Key.SHIFT);
  await expectFocus(driver, '.loquenta__messages a, .loquenta__messages button', 'Shift+Tab from the composer');
  await tabTo(driver, '.loquenta__messages', { back: true, max: 15 });
  const region = await driver.findElement(By.css('.loquenta__messages'));
  assert.equal(await region.getAttribute('role'), 'log');
  assert.equal(await region.getAttribute('aria-label'), 'Conversation');
  let at = await scrollOf(driver);
  assert.ok(at.max > 600, `a conversation longer than its view (${at.max} px)`);
  await press(driver, Key.HOME);
  await waitFor(async () => (await scrollOf(driver)).top === 0, GATE_WAIT, 'Home at the top');
  await press(driver, Key.PAGE_DOWN);
  await waitFor(async () => (await scrollOf(driver)).top > 200, GATE_WAIT, 'PageDown a page on');
  at = await scrollOf(driver);
  await press(driver, Key.ARROW_DOWN);
  await waitFor(async () => (await scrollOf(driver)).top > at.top, GATE_WAIT, 'Down a line on');
  await press(driver, Key.END);
  await waitFor(async () => {
    const s2 = await scrollOf(driver);
    return s2.max - s2.top < 2;
  }, GATE_WAIT, 'End at the bottom');
  await press(driver, Key.PAGE_UP);
  await waitFor(async () => {
    const s2 = await scrollOf(driver);
    return s2.max - s2.top > 200;
  }, GATE_WAIT, 'PageUp a page back');
  await expectFocus(driver, '.loquenta__messages', 'scrolling keeps focus on the conversation');
  await saveScreenshot(driver, 'focus-3-conversation.png');
  // Each answer's own controls are next in Tab order: its links and its copy button.
  await press(driver, Key.TAB);
  await expectFocus(driver, '.loquenta__messages a, .loquenta__messages button', 'Tab into an answer');
  await tabTo(driver, '.loquenta__message-copy');

  // --- the session row: its menu moves with the arrow keys; rename and delete give focus back ---
  await tabTo(driver, '.loquenta__toggle[aria-label="Open sessions drawer"]', { back: true, max: 80 });
  await press(driver, Key.ENTER);
  await waitGate(driver, '.session-item');
  await tabTo(driver, '.session-item__menu-button');
  await press(driver, Key.ENTER);
  await expectFocus(driver, '.session-item-menu [data-action="rename"]', 'opening the row menu');
  await press(driver, Key.ARROW_DOWN);
  await expectFocus(driver, '.session-item-menu [data-action="archive"]', 'Down in the row menu');
  await press(driver, Key.ARROW_UP);
  await press(driver, Key.ENTER);
  await expectFocus(driver, '.session-item__rename-input', 'rename');
  await press(driver, Key.ESCAPE);
  await expectFocus(driver, '.session-item', 'Escape out of a rename');
  await tabTo(driver, '.session-item__menu-button');
  await press(driver, Key.ENTER);
  await press(driver, Key.END);
  await expectFocus(driver, '.session-item-menu [data-action="delete"]', 'End in the row menu');
  await press(driver, Key.ENTER);
  await waitFor(() => present(driver, '[role="dialog"] .btn--danger, [role="alertdialog"]'), GATE_WAIT, 'the delete question');
  await press(driver, Key.ESCAPE);
  await expectFocus(driver, '.session-item__menu-button', 'Escape out of "Delete this session?"');
  await press(driver, Key.ESCAPE);

  // --- unlocking hands focus to the page's heading ---
  await chord(driver, 'l');
  await waitGate(driver, '.lock-screen');
  await submitLock(driver, 'correct horse 7', async () => !(await present(driver, '.lock-screen')));
  await waitForOpenShell(driver);
  await expectFocus(driver, '.main-panel__title', 'unlocking');
});
