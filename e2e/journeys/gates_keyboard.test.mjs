// The gates under a keyboard-only user: a hundred Tab stops on each of the
// language picker, the profile form, the consent screen, the lock screen and
// the idle dimmer, Enter and Space at every stop. Focus never leaves the gate,
// nothing behind it runs, and the state file and audit chain change only by
// the gate's own doing. Then the shortcuts and keys of the open shell, Quit's
// key on the first gate and on the lock screen a start draws, and a first run
// in the webview's own language.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { chord, invoke, newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditEvents, GATE_WAIT, passFirstRun, present, readState, texts, unlock, waitForOpenShell, waitGate } from '../lib/journey.mjs';

const NAME = 'Ada Tester';
const PASSWORD = 'correct horse 7';
const STOPS = 100;
// What belongs to the frame and must never show while a gate is up.
const BEHIND = '.vault-modal, .viewer-backdrop, .version-history, .legal-modal__backdrop, .menu-popover';
const VIEWER = '.vault-modal, .viewer-backdrop';

const WINDOW_PLACE = ['windowWidth', 'windowHeight', 'windowX', 'windowY'].map((k) => `preferences.${k}`);

// The state with the fields a gate may change itself taken out.
function masked(state, allowed) {
  const copy = structuredClone(state);
  for (const path of allowed) {
    const keys = path.split('.');
    const last = keys.pop();
    let node = copy;
    for (const k of keys) node = node?.[k];
    if (node && typeof node === 'object') delete node[last];
  }
  return copy;
}

const press = (driver, key) => driver.actions({ async: true }).sendKeys(key).perform();

// Where focus is, whether the frame is inert, and whether anything that
// belongs behind the gates has shown. The idle dimmer may come back over the
// lock screen whenever a step takes three seconds on a busy machine; the
// password field then gives up the focus and the dimmer takes the keys.
const probe = (driver, pass) =>
  driver.executeScript(
    `const a = document.activeElement;
     const layer = document.querySelector('.gate-layer');
     const dimmed = !!document.querySelector('.idle-dimmer') && (a === null || a === document.body);
     return {
       gate: !!document.querySelector('.gate-layer > *'),
       inside: dimmed || (!!layer && (a === layer || layer.contains(a))),
       inert: document.querySelector('.shell-frame__body').hasAttribute('inert'),
       behind: document.querySelectorAll(arguments[1]).length,
       pass: !!a && a.matches(arguments[0]),
       where: a ? a.outerHTML.slice(0, 120) : 'none',
     };`,
    pass,
    BEHIND,
  );

async function assertHeld(driver, pass, what) {
  const p = await probe(driver, pass);
  assert.equal(p.gate, true, `${what}: the gate is up`);
  assert.equal(p.inside, true, `${what}: focus stays in the gate, not on ${p.where}`);
  assert.equal(p.inert, true, `${what}: the frame is inert`);
  assert.equal(p.behind, 0, `${what}: nothing behind the gate opened`);
  return p;
}

// A hundred Tab stops with Enter and Space at each, except on the control
// that passes the gate (pressed by the caller afterwards); then every shortcut
// the menus show but Quit's, which ends the app on a gate as the window's
// close button does (the test below). Returns the audit events the gate added.
async function siege(driver, home, { pass, allowedState, allowedEvents, stops = STOPS, label }) {
  await waitFor(() => readState(home) !== null, GATE_WAIT, 'the first save');
  const stateBefore = readState(home);
  const eventsBefore = auditEvents(home).length;
  for (let i = 0; i < stops; i += 1) {
    await press(driver, Key.TAB);
    const p = await assertHeld(driver, pass, `${label} stop ${i} after Tab`);
    if (p.pass) continue;
    await press(driver, Key.ENTER);
    await assertHeld(driver, pass, `${label} stop ${i} after Enter`);
    await press(driver, Key.SPACE);
    await assertHeld(driver, pass, `${label} stop ${i} after Space`);
  }
  for (const k of ['l', 's', ',']) await chord(driver, k);
  await press(driver, Key.F11);
  await press(driver, Key.ESCAPE);
  await assertHeld(driver, pass, `${label} after the shortcuts`);
  assert.equal((await invoke(driver, 'plugin:window|is_fullscreen')).ok, false, `${label}: F11 did nothing`);

  const added = auditEvents(home).slice(eventsBefore);
  // An allowed entry ending in "." admits a family of events.
  const allowed = (e) => allowedEvents.some((a) => e === a || (a.endsWith('.') && e.startsWith(a)));
  for (const e of added) assert.ok(allowed(e), `${label}: unexpected seal ${e}`);
  // Where the window stands is the window manager's doing, saved whenever it
  // places or sizes the window (late on a busy machine), not a gate's.
  const ignored = [...allowedState, ...WINDOW_PLACE];
  assert.deepEqual(masked(readState(home), ignored), masked(stateBefore, ignored), `${label}: state file`);
  return added;
}

async function focusAndEnter(driver, css) {
  await driver.executeScript(`document.querySelector(arguments[0]).focus()`, css);
  await press(driver, Key.ENTER);
}

test('no gate can be passed or gone around with the keyboard; the shell keys work', { timeout: 600000 }, async (t) => {
  const home = newHome();
  t.after(() => removeHome(home));
  const s = await startSession({ home, keepHome: true });
  try {
    const { driver } = s;

    // --- language picker ---
    await waitGate(driver, '.language-picker-modal');
    await siege(driver, home, {
      label: 'language picker',
      pass: '.language-picker-continue',
      allowedState: ['preferences.locale'],
      allowedEvents: [],
    });
    await saveScreenshot(driver, 'gates-1-language-picker.png');
    // Back to English, by the keyboard, then on.
    await driver.executeScript(`document.querySelector('.language-picker-modal input').focus()`);
    await driver.executeScript(`const i = document.querySelector('.language-picker-modal input');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(i, ''); i.dispatchEvent(new Event('input', { bubbles: true }));`);
    await focusAndEnter(driver, '.language-picker-option[data-locale="en"]');
    await focusAndEnter(driver, '.language-picker-continue');

    // --- profile form: nothing can be created without both fields ---
    await waitGate(driver, '.profile-modal');
    await siege(driver, home, {
      label: 'profile',
      pass: '.profile-modal button[type="submit"]',
      allowedState: [],
      allowedEvents: [],
    });
    assert.equal(readState(home)?.profile?.hasLocalCredential ?? false, false, 'no profile was created');
    await saveScreenshot(driver, 'gates-2-profile.png');
    for (const [name, value] of [['displayName', NAME], ['password', PASSWORD]]) {
      const input = await driver.findElement(By.css(`input[name="${name}"]`));
      await driver.executeScript(`const i = arguments[0];
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        set.call(i, ''); i.dispatchEvent(new Event('input', { bubbles: true }));`, input);
      await input.sendKeys(value);
    }
    await press(driver, Key.ENTER);

    // --- consent ---
    await waitGate(driver, '.consent-modal');
    await siege(driver, home, {
      label: 'consent',
      pass: '.consent-accept',
      allowedState: [],
      // The runtime probe starts once a profile exists and may seal meanwhile.
      allowedEvents: ['audit.ai_runtime.'],
    });
    assert.equal(readState(home).consent, null, 'consent is still pending');
    await saveScreenshot(driver, 'gates-3-consent.png');
    for (const id of ['ai', 'local', 'privacy', 'execution', 'rights']) {
      await driver.findElement(By.css(`#consent-tab-${id}`)).click();
    }
    for (const box of await driver.findElements(By.css('.consent-checkbox input[type="checkbox"]'))) {
      if (!(await box.isSelected())) await box.click();
    }
    await focusAndEnter(driver, '.consent-accept');
    await waitForOpenShell(driver);
    assert.equal(await driver.executeScript(`return document.querySelector('.shell-frame__body').hasAttribute('inert')`), false);

    // --- the open shell: the shortcuts the menus show ---
    // The runtime probe's answer takes the notice line when it comes; it is
    // waited for so that it can't replace the saved notice read below.
    await waitFor(async () => (await texts(driver, '.main-panel__notice'))[0] !== 'Ready.', GATE_WAIT, 'the runtime probe\'s notice');
    const eventsAtShell = auditEvents(home).length;
    await chord(driver, 's');
    await waitFor(async () => auditEvents(home).slice(eventsAtShell).includes('audit.reze_zadado.saved'), GATE_WAIT, 'Ctrl+S');
    assert.equal((await texts(driver, '.main-panel__notice'))[0], 'Preferences saved.');
    await chord(driver, ',');
    await waitFor(async () => (await texts(driver, '.main-panel__title'))[0] === 'Settings', GATE_WAIT, 'Ctrl+,');
    await waitFor(async () => readState(home).preferences.lastActiveModule === 'settings', GATE_WAIT, 'settings saved');
    await press(driver, Key.F11);
    await waitFor(async () => (await invoke(driver, 'plugin:window|is_fullscreen')).ok === true, GATE_WAIT, 'F11 on');
    await press(driver, Key.F11);
    await waitFor(async () => (await invoke(driver, 'plugin:window|is_fullscreen')).ok === false, GATE_WAIT, 'F11 off');

    // Escape closes a menu, then a legal document, then a viewer; menus close as focus or pointer moves on.
    const trigger = (name) => driver.findElement(By.xpath(`//button[contains(@class,'menu-trigger') and text()='${name}']`));
    await driver.executeScript('arguments[0].focus()', await trigger('File'));
    await press(driver, Key.TAB);
    assert.equal(await driver.executeScript('return document.activeElement.textContent'), 'View', 'Tab moves to the next title');
    assert.equal(await present(driver, '.menu-popover'), false, 'no menu opens on focus');
    await chord(driver, Key.TAB, Key.SHIFT);
    await press(driver, Key.ENTER);
    await waitFor(() => present(driver, '.menu-popover'), GATE_WAIT, 'File opens on Enter');
    await press(driver, Key.TAB);
    await press(driver, Key.ESCAPE);
    await waitFor(async () => !(await present(driver, '.menu-popover')), GATE_WAIT, 'Escape closes the menu');
    assert.equal(await driver.executeScript('return document.activeElement.textContent'), 'File');
    await driver.actions({ async: true }).move({ origin: await trigger('View') }).perform();
    await waitFor(async () => (await texts(driver, '.menu-group--open .menu-trigger'))[0] === 'View', GATE_WAIT, 'View opens');
    // The page draws the pointer's effect in a task of its own, after the driver's move has returned; one menu
    // is open at a time, so Help open alone means pointing at it closed View.
    await driver.actions({ async: true }).move({ origin: await trigger('Help') }).perform();
    await waitFor(async () => JSON.stringify(await texts(driver, '.menu-group--open .menu-trigger')) === '["Help"]',
      GATE_WAIT, 'pointing at Help to close View and open Help');
    await driver.findElement(By.xpath("//*[@role='menuitem' and contains(., 'Open Source Licenses')]")).click();
    await waitGate(driver, '.legal-modal');
    await driver.actions({ async: true }).move({ x: 5, y: 5 }).perform();
    await press(driver, Key.ESCAPE);
    await waitFor(async () => !(await present(driver, '.legal-modal')), GATE_WAIT, 'Escape closes the document');
    await driver.findElement(By.xpath("//button[contains(@class,'menu-trigger') and text()='Tools']")).click();
    await driver.findElement(By.xpath("//*[@role='menuitem' and contains(., 'Open Audit Vault')]")).click();
    await waitGate(driver, VIEWER);
    await press(driver, Key.ESCAPE);
    await waitFor(async () => !(await present(driver, VIEWER)), GATE_WAIT, 'Escape closes the viewer');

    // Window controls answer Space and Enter like any button.
    await driver.executeScript(`document.querySelector('.window-control--maximize').focus()`);
    await press(driver, Key.SPACE);
    await waitFor(async () => (await invoke(driver, 'plugin:window|is_maximized')).ok === true, GATE_WAIT, 'Space maximizes');
    await press(driver, Key.ENTER);
    await waitFor(async () => (await invoke(driver, 'plugin:window|is_maximized')).ok === false, GATE_WAIT, 'Enter restores');
    await saveScreenshot(driver, 'gates-4-shell.png');

    // A viewer left open stays hidden behind the lock; Ctrl+L locks and seals.
    await driver.findElement(By.xpath("//button[contains(@class,'menu-trigger') and text()='Tools']")).click();
    await driver.findElement(By.xpath("//*[@role='menuitem' and contains(., 'Open Interaction Log')]")).click();
    await waitGate(driver, VIEWER);
    const eventsBeforeLock = auditEvents(home).length;
    await chord(driver, 'l');
    await waitGate(driver, '.lock-screen');
    await waitFor(async () => auditEvents(home).slice(eventsBeforeLock).includes('audit.session.locked'), GATE_WAIT, 'Ctrl+L seal');
    assert.equal(await present(driver, VIEWER), false, 'the viewer is hidden while locked');

    // --- lock screen: wrong attempts are the gate's own doing, nothing else ---
    await siege(driver, home, {
      label: 'lock screen',
      pass: '.lock-submit',
      allowedState: ['profile.authStatus'],
      allowedEvents: ['audit.auth.login_failed'],
    });
    await saveScreenshot(driver, 'gates-5-lock-screen.png');

    // --- idle dimmer: it returns after three quiet seconds, a few times over ---
    for (let round = 0; round < 4; round += 1) {
      await waitGate(driver, '.idle-dimmer');
      if (round === 0) await saveScreenshot(driver, 'gates-6-idle-dimmer.png');
      // A fresh dimmer lets the first half second of input pass.
      await waitGate(driver, '.idle-dimmer[data-armed]');
      await siege(driver, home, {
        label: `idle dimmer round ${round}`,
        pass: '.lock-submit',
        allowedState: ['profile.authStatus'],
        allowedEvents: ['audit.auth.login_failed'],
        stops: STOPS / 4,
      });
    }

    await unlock(driver, PASSWORD);
    await waitGate(driver, VIEWER);
    await press(driver, Key.ESCAPE);
    await waitFor(async () => !(await present(driver, VIEWER)), GATE_WAIT, 'the viewer closes after the unlock');

    // Ctrl+Q goes through the safe shutdown: the first close is held back, then the app ends.
    await chord(driver, 'q');
    await waitFor(async () => s.pids().length === 0, GATE_WAIT, 'the app to exit after the safe shutdown');
  } finally {
    await s.cleanup();
  }
});

// Quit's key works where the window's close button does: on the first run's
// first gate, and on the lock screen drawn before the page proper is read.
test('Ctrl+Q ends the app from the language picker and from the lock screen at start', { timeout: 240000 }, async (t) => {
  const home = newHome();
  t.after(() => removeHome(home));
  const quits = async (s, gate, shot) => {
    await waitGate(s.driver, gate);
    await saveScreenshot(s.driver, shot);
    await chord(s.driver, 'q');
    await waitFor(async () => s.pids().length === 0, GATE_WAIT, `the app to end from ${gate}`);
  };
  const first = await startSession({ home, keepHome: true });
  try {
    await quits(first, '.language-picker-modal', 'gates-8-quit-language-picker.png');
  } finally {
    await first.cleanup();
  }
  // A profile, then a start on its lock screen.
  const second = await startSession({ home, keepHome: true });
  try {
    await passFirstRun(second.driver, { name: NAME, password: PASSWORD });
  } finally {
    await second.cleanup();
  }
  const third = await startSession({ home, keepHome: true });
  try {
    await quits(third, '.lock-screen', 'gates-9-quit-lock-screen.png');
    assert.ok(auditEvents(home).some((e) => e.startsWith('audit.lifecycle.shutdown_')), 'the safe shutdown ran');
  } finally {
    await third.cleanup();
  }
});

test('a first run opens the language picker on the webview language; the page policy has no frame-ancestors', { timeout: 120000 }, async (t) => {
  // The webview takes its language from the process locale; a German one is
  // built into a private directory so the machine's own locales do not matter.
  const locales = mkdtempSync(join(tmpdir(), 'zv-locales-'));
  t.after(() => rmSync(locales, { recursive: true, force: true }));
  execFileSync('localedef', ['-i', 'de_DE', '-f', 'UTF-8', join(locales, 'de_DE.UTF-8')], { stdio: 'ignore' });
  const s = await startSession({ env: { LOCPATH: locales, LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: '' } });
  try {
    const { driver } = s;
    assert.equal(await driver.executeScript('return navigator.language.slice(0, 2)'), 'de');
    await waitGate(driver, '.language-picker-modal');
    await waitFor(async () => (await texts(driver, '#language-picker-title'))[0] === 'Wählen Sie Ihre Sprache', GATE_WAIT,
      'the picker in German');
    assert.equal(await present(driver, '.language-picker-option--active[data-locale="de"]'), true);
    await saveScreenshot(driver, 'gates-7-first-run-german.png');
    await waitFor(async () => readState(s.home)?.preferences?.locale === 'de', GATE_WAIT, 'the German choice saved');
    const policy = await driver.executeScript(`return document.querySelector('meta[http-equiv="Content-Security-Policy"]').content`);
    assert.ok(!policy.includes('frame-ancestors'), policy);
    assert.ok(policy.includes("object-src 'none'"), policy);
  } finally {
    await s.cleanup();
  }
});
