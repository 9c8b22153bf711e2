// Every dialog, drawer and viewer a new user can reach, walked with the
// keyboard alone: the opener is reached and pressed with keys, focus lands
// inside the dialog, thirty Tab and Shift+Tab presses never leave it, Escape
// closes only the newest layer, and focus is back on the opener afterwards.
// Then the tab rows that move with the arrow keys.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { chord, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, passFirstRun, present, waitGate } from '../lib/gates.mjs';

const TAB_STOPS = 30;

const press = (driver, key) => driver.actions({ async: true }).sendKeys(key).perform();
const shiftTab = (driver) => chord(driver, Key.TAB, Key.SHIFT);

// A mark on the focused element, to find it again after a dialog closes.
const markFocused = (driver) =>
  driver.executeScript(`document.querySelectorAll('[data-e2e-opener]').forEach((e) => e.removeAttribute('data-e2e-opener'));
    document.activeElement?.setAttribute('data-e2e-opener', '1');`);
const focusedIsMarked = (driver) => driver.executeScript(`return document.activeElement?.getAttribute('data-e2e-opener') === '1'`);
const focusInside = (driver, css) =>
  driver.executeScript(`const d = [...document.querySelectorAll(arguments[0])].at(-1);
    return !!d && d.contains(document.activeElement) && document.activeElement !== document.body;`, css);
const describeFocus = (driver) =>
  driver.executeScript(`const a = document.activeElement; return a ? a.tagName + '.' + a.className + ' ' + (a.textContent || '').slice(0, 40) : 'none'`);

// Focus lands on `el` the way Tab would bring it there.
const reach = (driver, el) => driver.executeScript('arguments[0].focus()', el);

// Opens a menu from its title with Enter and walks Down to the item.
async function menuItem(driver, title, item) {
  const trigger = await driver.findElement(By.xpath(`//button[contains(@class,'menu-trigger') and text()='${title}']`));
  await reach(driver, trigger);
  await markFocused(driver);
  await press(driver, Key.ENTER);
  await waitFor(() => present(driver, '.menu-popover'), GATE_WAIT, `the ${title} menu`);
  for (let i = 0; i < 15; i += 1) {
    if (await driver.executeScript(`return document.activeElement?.dataset.item === arguments[0]`, item)) {
      await press(driver, Key.ENTER);
      return;
    }
    await press(driver, Key.ARROW_DOWN);
  }
  throw new Error(`menu item ${item} never took focus`);
}

// Presses the control with Enter after reaching it.
async function pressControl(driver, css) {
  const el = await driver.findElement(By.css(css));
  await reach(driver, el);
  await markFocused(driver);
  await press(driver, Key.ENTER);
}

// Focus in, Tab kept inside, Escape closes, focus back on the opener.
async function walk(driver, what, css, { closes = true, back = true } = {}) {
  await waitFor(() => present(driver, css), GATE_WAIT, `${what} to open`);
  await waitFor(() => focusInside(driver, css), GATE_WAIT, `focus inside ${what}`);
  for (let i = 0; i < TAB_STOPS; i += 1) {
    if (i % 3 === 2) await shiftTab(driver);
    else await press(driver, Key.TAB);
    assert.ok(await focusInside(driver, css), `${what}: Tab ${i + 1} left it for ${await describeFocus(driver)}`);
  }
  if (!closes) return;
  await press(driver, Key.ESCAPE);
  await waitFor(async () => !(await present(driver, css)), GATE_WAIT, `Escape to close ${what}`);
  if (back) await waitFor(() => focusedIsMarked(driver), GATE_WAIT, `focus back on the opener of ${what}`);
}

// The ring round the focused control: its style, width, and its contrast
// with the ground it is drawn on (the nearest ground beneath it, translucent
// layers laid over the ones below, as the window draws them).
const focusRing = (driver) =>
  driver.executeScript(`const a = document.activeElement;
    const style = getComputedStyle(a);
    const rgba = (text) => { const m = text.match(/[\\d.]+/g).map(Number); return { r: m[0], g: m[1], b: m[2], a: m.length > 3 ? m[3] : 1 }; };
    const over = (top, under) => ({ r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1 });
    const layers = [];
    for (let el = a.parentElement; el; el = el.parentElement) layers.push(rgba(getComputedStyle(el).backgroundColor));
    let ground = { r: 0, g: 0, b: 0, a: 1 };
    for (const layer of layers.reverse()) ground = over(layer, ground);
    const lum = (c) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b); };
    const ring = over(rgba(style.outlineColor), ground);
    const [hi, lo] = [lum(ring), lum(ground)].sort((x, y) => y - x);
    return { text: a.textContent.trim(), style: style.outlineStyle, width: parseFloat(style.outlineWidth), ratio: (hi + 0.05) / (lo + 0.05) };`);

async function expectRing(driver, what) {
  const ring = await focusRing(driver);
  assert.ok(ring.style !== 'none' && ring.width >= 2 && ring.ratio >= 3, `${what}: the focused ${ring.text} shows ${JSON.stringify(ring)}`);
}

async function openModuleByKeys(driver, id) {
  await pressControl(driver, `.sidebar__module[data-module="${id}"]`);
  await waitFor(async () => (await driver.executeScript(
    `return document.querySelector('.sidebar__module[data-module="${id}"]')?.getAttribute('aria-current') === 'page' || document.querySelector('.sidebar__module--active')?.dataset.module === arguments[0]`, id)), GATE_WAIT, `module ${id}`);
  // The panel's code is fetched the first time it is shown.
  await waitGate(driver, '.panel-body > *');
}

test('every dialog answers the keyboard alone', { timeout: 900000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await passFirstRun(driver);

  // Viewers from the menus; the audit vault's tabs move with the arrows.
  await menuItem(driver, 'Tools', 'tools.openAuditVault');
  await waitFor(() => focusInside(driver, '.audit-vault-modal'), GATE_WAIT, 'focus in the vault');
  await reach(driver, await driver.findElement(By.css('.audit-vault-modal .vault-modal__tab')));
  await press(driver, Key.ARROW_RIGHT);
  await waitFor(async () => (await driver.executeScript(
    `return document.activeElement.getAttribute('role') === 'tab' && document.activeElement.getAttribute('aria-selected') === 'true'
       && document.activeElement === document.querySelectorAll('.audit-vault-modal .vault-modal__tab')[1]`)), GATE_WAIT, 'Right opens the archive tab');
  await walk(driver, 'the audit vault', '.audit-vault-modal');
  assert.equal(await driver.executeScript('return document.activeElement.textContent'), 'Tools', 'the menu title stands for its item');

  await menuItem(driver, 'Tools', 'tools.openInteractionLog');
  await walk(driver, 'the interaction log', '.interaction-log-modal');
  await menuItem(driver, 'Help', 'help.versionHistory');
  await walk(driver, 'the version history', '.version-history');
  await menuItem(driver, 'Help', 'help.termsOfService');
  await walk(driver, 'a legal document', '.legal-modal');
  await menuItem(driver, 'View', 'view.aiBadgeDetails');
  await walk(driver, 'the badge details', '[role="dialog"][aria-modal="true"]');

  // The telemetry panel is a popover: focus in, Escape out, focus back. A
  // disabled HUD turns on with the first press.
  if (await present(driver, '.telemetry-pill--disabled')) {
    await pressControl(driver, '.telemetry-pill');
    await waitFor(async () => !(await present(driver, '.telemetry-pill--disabled')), GATE_WAIT, 'the HUD to turn on');
  }
  await pressControl(driver, '.telemetry-pill');
  await waitFor(() => focusInside(driver, '.telemetry-panel'), GATE_WAIT, 'focus in the telemetry panel');
  await press(driver, Key.ESCAPE);
  await waitFor(async () => !(await present(driver, '.telemetry-panel')), GATE_WAIT, 'Escape closes the telemetry panel');
  await waitFor(() => focusedIsMarked(driver), GATE_WAIT, 'focus back on the telemetry pill');

  // The chat's drawers and the docs drawer's create dialog; Escape in the
  // dialog leaves the drawer open.
  await openModuleByKeys(driver, 'loquenta');
  await pressControl(driver, '[aria-label="Open sessions drawer"]');
  await walk(driver, 'the sessions drawer', '.session-drawer');
  await pressControl(driver, '[aria-label="Open docs drawer"]');
  await waitFor(() => focusInside(driver, '.corpus-drawer'), GATE_WAIT, 'focus in the docs drawer');
  await pressControl(driver, '.corpus-drawer__new');
  await walk(driver, 'the create-corpus dialog', '.corpus-create-modal');
  assert.ok(await present(driver, '.corpus-drawer'), 'the drawer stays under the closed dialog');
  await walk(driver, 'the docs drawer', '.corpus-drawer', { back: false });

  // Personas: the creator, and Edit focusing the prompt's text.
  await openModuleByKeys(driver, 'personas');
  const create = await driver.findElement(By.xpath("//button[contains(., 'Create persona')]"));
  await reach(driver, create);
  await markFocused(driver);
  await press(driver, Key.ENTER);
  await walk(driver, 'the persona creator', '.persona-modal--creator');
  await pressControl(driver, '.persona-card__header');
  await waitFor(() => present(driver, '.persona-card__panel'), GATE_WAIT, 'the persona card to open');
  // The type-the-name confirmation, shared with the other deletions.
  await pressControl(driver, '.persona-card__panel .persona-card__actions .btn:not(:last-child)');
  await walk(driver, 'the reset confirmation', '.persona-modal--delete');
  const edit = await driver.findElement(By.xpath("(//section[@data-role]//button[normalize-space(.)='Edit'])[1]"));
  await reach(driver, edit);
  await press(driver, Key.ENTER);
  await waitFor(async () => (await driver.executeScript(`return document.activeElement?.classList.contains('persona-card__editor')`)),
    GATE_WAIT, 'Edit focuses the prompt text');

  // Settings: the section tabs move with the arrow keys.
  await openModuleByKeys(driver, 'settings');
  await reach(driver, await driver.findElement(By.css('.settings-tab[data-tab]')));
  const before = await driver.executeScript(`return document.activeElement.dataset.tab`);
  await press(driver, Key.ARROW_RIGHT);
  await waitFor(async () => (await driver.executeScript(
    `return document.activeElement.dataset.tab !== arguments[0] && document.activeElement.getAttribute('aria-selected') === 'true'`, before)),
    GATE_WAIT, 'Right opens the next settings section');

  // The runtime's tabs, and the privacy tab's dialogs.
  await openModuleByKeys(driver, 'ai_runtime');
  await reach(driver, await driver.findElement(By.css('.runtime-tabs__tab[data-tab="local"]')));
  await press(driver, Key.END);
  await waitFor(async () => (await driver.executeScript(
    `return document.activeElement.dataset.tab === 'privacy' && document.activeElement.getAttribute('aria-pressed') === 'true'`)),
    GATE_WAIT, 'End opens the last runtime tab');
  const add = await driver.findElement(By.xpath("//button[normalize-space(.)='Add pattern']"));
  await reach(driver, add);
  await markFocused(driver);
  await press(driver, Key.ENTER);
  await walk(driver, 'the pattern dialog', '.privacy-pattern-modal');

  // The PII-off confirmation: its focused controls show a ring that stands
  // out, Cancel's as well, also when the dialog opened by a click.
  await pressControl(driver, '[data-window="pii_off"] .btn--danger');
  await waitFor(() => focusInside(driver, '.privacy-reconsent-modal'), GATE_WAIT, 'focus in the PII-off confirmation');
  await expectRing(driver, 'the PII-off confirmation opened');
  for (let i = 0; i < 10 && (await driver.executeScript('return document.activeElement.textContent.trim()')) !== 'Cancel'; i += 1) {
    await press(driver, Key.TAB);
  }
  await expectRing(driver, 'Cancel reached by Tab');
  await saveScreenshot(driver, 'dialogs-pii-off-cancel-focus.png');
  await press(driver, Key.ESCAPE);
  await waitFor(() => focusedIsMarked(driver), GATE_WAIT, 'focus back on "Turn off PII"');
  await driver.findElement(By.css('[data-window="pii_off"] .btn--danger')).click();
  await waitFor(() => focusInside(driver, '.privacy-reconsent-modal'), GATE_WAIT, 'focus in the confirmation opened by a click');
  await expectRing(driver, 'the confirmation opened by a click');
  await press(driver, Key.ESCAPE);
});
