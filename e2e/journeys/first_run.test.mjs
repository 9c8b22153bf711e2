// A new user's first run on an empty data directory, then the next start:
// language picker, local profile, consent, the shell; lock screen, a wrong
// and the right password. Checks what the core sealed and stored on disk.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { pdfDrawn } from '../lib/frames.mjs';
import { invoke, newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import {
  auditChain,
  dataDir,
  GATE_WAIT,
  present,
  readState,
  submitLock,
  texts,
  waitForOpenShell,
  waitGate,
  wake,
} from '../lib/journey.mjs';

const NAME = 'Ada Tester';
const PASSWORD = 'correct horse 7';
// The journey picks German; the menu bar speaks it from then on.
const MENUS = ['Datei', 'Ansicht', 'KI', 'Werkzeuge', 'Fenster', 'Hilfe'];
const UNLOCK_FAILED = 'Dieses lokale Profil konnte nicht entsperrt werden.';

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const auditEvents = (home) => auditChain(home).map((e) => e.eventType).filter((e) => e.startsWith('audit.'));

async function closeThroughHeldBackClose(s) {
  const { driver } = s;
  await driver.executeScript(`
    window.__shutdown = [];
    window.__ipc.on('zarn://shutdown-started', (p) => window.__shutdown.push(p));`);
  await driver.executeScript('window.close()');
  await waitFor(async () => (await driver.executeScript('return window.__shutdown.length')) > 0, 10000,
    'shutdown-started');
  assert.equal(s.pids().length, 1, 'the first close is held back');
  // The interface runs its safe shutdown and closes the window itself.
  await waitFor(async () => s.pids().length === 0, 20000, 'the app to exit after the safe shutdown');
}

test('first run through the gates into the shell, then the lock screen on the next start', { timeout: 300000 }, async (t) => {
  const home = newHome();
  t.after(() => removeHome(home));

  // --- first start: an empty data directory ---
  const first = await startSession({ home, keepHome: true });
  try {
    const { driver } = first;
    await waitGate(driver, '.language-picker-modal');
    // Nothing of the frame is built behind the first-run gates.
    assert.equal(await present(driver, '.menu-bar'), false);
    await saveScreenshot(driver, '1-language-picker.png');
    await driver.findElement(By.css('.language-picker-option[data-locale="de"]')).click();
    await waitFor(async () => (await texts(driver, '#language-picker-title'))[0] === 'Wählen Sie Ihre Sprache',
      GATE_WAIT, 'the picker to switch to German');
    await driver.findElement(By.css('.language-picker-continue')).click();

    await waitGate(driver, '.profile-modal');
    await driver.findElement(By.css('input[name="displayName"]')).sendKeys(NAME);
    await driver.findElement(By.css('input[name="password"]')).sendKeys(PASSWORD);
    await saveScreenshot(driver, '2-local-profile.png');
    await driver.findElement(By.css('.profile-modal button[type="submit"]')).click();

    await waitGate(driver, '.consent-modal');
    await saveScreenshot(driver, '3-consent.png');
    assert.equal(await driver.findElement(By.css('.consent-accept')).isEnabled(), false);
    for (const id of ['local', 'privacy', 'execution', 'rights']) {
      await driver.findElement(By.css(`#consent-tab-${id}`)).click();
    }
    for (const box of await driver.findElements(By.css('.consent-checkbox input[type="checkbox"]'))) {
      await box.click();
    }
    await driver.findElement(By.css('.consent-accept')).click();

    await waitForOpenShell(driver);
    assert.deepEqual(await texts(driver, '.menu-bar .menu-trigger'), MENUS);
    await saveScreenshot(driver, '4-shell.png');

    // The title bar's own controls drive the frameless window.
    const maximize = await driver.findElement(By.css('.window-control--maximize'));
    await maximize.click();
    await waitFor(async () => (await invoke(driver, 'plugin:window|is_maximized')).ok === true, GATE_WAIT, 'maximized');
    await saveScreenshot(driver, '4-shell-maximized.png');
    await maximize.click();
    await waitFor(async () => (await invoke(driver, 'plugin:window|is_maximized')).ok === false, GATE_WAIT, 'restored');

    // A legal document opens from the Help menu in a frame over the shell.
    await driver.findElement(By.xpath("//button[contains(@class,'menu-trigger') and text()='Hilfe']")).click();
    await driver.findElement(By.xpath("//*[@role='menuitem' and contains(., 'Nutzungsbedingungen')]")).click();
    const frame = await waitGate(driver, '.legal-modal__iframe');
    assert.match(await frame.getAttribute('src'), /^asset:\/\/localhost\/%2F.*terms_of_service\.pdf$/);
    await waitFor(() => pdfDrawn(driver, frame), GATE_WAIT, 'the document to be drawn');
    await saveScreenshot(driver, '4-legal-terms.png');
    await driver.findElement(By.css('.legal-modal__header button')).click();
    await waitFor(async () => !(await present(driver, '.legal-modal')), GATE_WAIT, 'the document to close');

    // The core sealed the profile, the interface the consent, in that order.
    await waitFor(async () => auditEvents(home).includes('audit.consent.accepted'), GATE_WAIT, 'the consent seal');
    const events = auditEvents(home);
    assert.ok(events.indexOf('audit.profile.created') >= 0, JSON.stringify(events));
    assert.ok(events.indexOf('audit.profile.created') < events.indexOf('audit.consent.accepted'), JSON.stringify(events));
    assert.deepEqual(await invoke(driver, 'verify_audit_vault'), { ok: true });
    const chain = auditChain(home);
    const created = chain.find((e) => e.eventType === 'audit.profile.created');
    const consent = chain.find((e) => e.eventType === 'audit.consent.accepted');
    assert.equal(created.payloadHash, sha256(NAME));
    assert.equal(created.riskTier, 'medium');
    assert.deepEqual(JSON.parse(consent.payloadHash), {
      version: '1.0',
      checkboxes: { aiDisclosure: true, localProcessing: true, externalApiRedaction: true, executionRisks: true, rightsAcknowledged: true },
    });

    // The state file holds the choices.
    await waitFor(async () => readState(home)?.consent != null, GATE_WAIT, 'the saved consent');
    const state = readState(home);
    assert.equal(state.preferences.locale, 'de');
    assert.equal(state.preferences.firstRunLanguageChosen, true);
    assert.equal(state.profile.displayName, NAME);
    assert.equal(state.profile.hasLocalCredential, true);
    assert.match(state.profile.profileId, /^local-[0-9a-f-]{36}$/);
    assert.equal(created.authenticatorHash, sha256(state.profile.profileId));
    assert.equal(state.consent.version, '1.0');
    assert.equal(state.consent.userId, state.profile.profileId);
    assert.equal(state.consent.locale, 'de');
    assert.deepEqual(Object.values(state.consent.checkboxes), [true, true, true, true, true]);
    const credential = join(dataDir(home), 'security', 'local-profile-credential.txt');
    assert.ok(existsSync(credential), 'the credential file exists');
    const hash = readFileSync(credential, 'utf8');
    assert.match(hash, /^\$argon2id\$/);
    assert.ok(!hash.includes(PASSWORD), 'the password is not stored');

    await closeThroughHeldBackClose(first);
  } finally {
    await first.cleanup();
  }

  // --- second start: the same data directory ---
  const second = await startSession({ home, keepHome: true });
  try {
    const { driver } = second;
    await waitGate(driver, '.lock-screen');
    assert.equal(await present(driver, '.language-picker-modal, .profile-modal, .consent-modal'), false);
    // Nor behind the lock screen: the frame is built once the password is accepted.
    assert.equal(await present(driver, '.menu-bar'), false);
    await wake(driver);
    await saveScreenshot(driver, '5-lock-screen.png');
    // The dimmer comes back after three quiet seconds (sooner than the driver's
    // next step under load) and the lock screen is not drawn under it: its
    // texts are read from the page rather than from what is drawn.
    const lockText = (css) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? ''", css);
    assert.equal(await lockText('.lock-submit'), 'Entsperren');

    await submitLock(driver, 'not the password', async () => (await lockText('.lock-screen [role="alert"]')) === UNLOCK_FAILED);
    assert.equal(await present(driver, '.lock-screen'), true);
    await saveScreenshot(driver, '6-lock-wrong-password.png');

    await submitLock(driver, PASSWORD, async () => !(await present(driver, '.lock-screen')));
    await waitForOpenShell(driver);
    assert.deepEqual(await texts(driver, '.menu-bar .menu-trigger'), MENUS);
    await saveScreenshot(driver, '7-shell-unlocked.png');

    await waitFor(async () => auditEvents(home).includes('audit.session.unlocked'), GATE_WAIT, 'the unlock seal');
    const events = auditEvents(home);
    assert.ok(events.indexOf('audit.consent.accepted') < events.indexOf('audit.session.unlocked'), JSON.stringify(events));
    assert.equal(events.filter((e) => e === 'audit.session.unlocked').length, 1, JSON.stringify(events));
    assert.deepEqual(await invoke(driver, 'verify_audit_vault'), { ok: true });
    const state = readState(home);
    assert.equal(state.preferences.locale, 'de');
    assert.equal(state.consent.version, '1.0');

    // Settings and the chat speak the chosen language as well.
    await driver.findElement(By.css('.sidebar__settings')).click();
    await waitFor(async () => (await texts(driver, '.settings-tab span')).length === 4, GATE_WAIT, 'the settings tabs');
    assert.deepEqual(await texts(driver, '.settings-tab span'),
      ['Darstellung', 'Text und Barrierefreiheit', 'Zeit und Sprache', 'Sicherheit']);
    await saveScreenshot(driver, '7-settings-german.png');
    await driver.findElement(By.css('.sidebar__module[data-module="loquenta"]')).click();
    await waitGate(driver, '.loquenta__header button[aria-label="Dokumentenleiste öffnen"]');
    await saveScreenshot(driver, '7-chat-german.png');

    // The control is pressed from a task of its own, so the driver call returns
    // before the window is iconified: an iconified window draws nothing, and a
    // driver click waits for the page to draw after its input. The control acts
    // on the primary button's release, as the pointer's events reach it.
    const minimize = await driver.findElement(By.css('.window-control--minimize'));
    assert.equal(await minimize.isDisplayed(), true);
    await driver.executeScript(`const b = arguments[0];
      setTimeout(() => {
        for (const type of ['pointerdown', 'pointerup']) {
          b.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, composed: true, button: 0, pointerType: 'mouse', isPrimary: true }));
        }
      }, 0);`, minimize);
    await waitFor(async () => (await invoke(driver, 'plugin:window|is_minimized')).ok === true, GATE_WAIT, 'minimized');
    await closeThroughHeldBackClose(second);
  } finally {
    await second.cleanup();
  }
});
