// Steps through the gates that stand before the shell, for journeys that
// start from an empty data directory or a locked profile. The one home of
// these steps: journey.mjs hands them on.
import { By, Key, until } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';

// A gate first drawn by an app starting on a busy machine may take half a
// minute and more; a wait that fails costs this long, a wait that holds no longer.
export const GATE_WAIT = 60000;

// The driver may find an element that the page removes before its handle is
// made, and call it stale: asked again, the page answers as it stands.
export async function present(driver, css) {
  for (let tries = 1; ; tries++) {
    try {
      return (await driver.findElements(By.css(css))).length > 0;
    } catch (e) {
      if (e?.name !== 'StaleElementReferenceError' || tries === 5) throw e;
    }
  }
}
export const texts = async (driver, css) => Promise.all((await driver.findElements(By.css(css))).map((e) => e.getText()));

export const waitGate = (driver, css, ms = GATE_WAIT) => driver.wait(until.elementLocated(By.css(css)), ms, `waiting for ${css}`);

// The shell with no gate over it, its module's panel drawn (the panel's code
// is fetched as the first gate is passed).
export async function waitForOpenShell(driver) {
  await waitGate(driver, '.menu-bar');
  await waitGate(driver, '.panel-body > *');
  await waitFor(async () => !(await present(driver, '.modal-backdrop, .lock-screen, .idle-dimmer')), GATE_WAIT,
    'the gates to go away');
}

// Picker (in the given language), profile and consent on an empty data directory.
export async function passFirstRun(driver, { locale = 'en', name = 'Ada Tester', password = 'correct horse 7', beforeContinue } = {}) {
  await waitGate(driver, '.language-picker-modal');
  await driver.findElement(By.css(`.language-picker-option[data-locale="${locale}"]`)).click();
  // A language applies once its texts are fetched, and may turn the page's direction.
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.shell-frame')?.lang")) === locale,
    GATE_WAIT, `the page in ${locale}`);
  if (beforeContinue) await beforeContinue();
  await driver.findElement(By.css('.language-picker-continue')).click();
  await waitGate(driver, '.profile-modal');
  await driver.findElement(By.css('input[name="displayName"]')).sendKeys(name);
  await driver.findElement(By.css('input[name="password"]')).sendKeys(password);
  await driver.findElement(By.css('.profile-modal button[type="submit"]')).click();
  await waitGate(driver, '.consent-modal');
  for (const id of ['local', 'privacy', 'execution', 'rights']) {
    await driver.findElement(By.css(`#consent-tab-${id}`)).click();
  }
  for (const box of await driver.findElements(By.css('.consent-checkbox input[type="checkbox"]'))) await box.click();
  await driver.findElement(By.css('.consent-accept')).click();
  await waitForOpenShell(driver);
}

// The lock screen dims itself when left alone for a few seconds; input then
// only wakes it, so anything typed is checked and typed again when eaten.
export async function wake(driver) {
  await waitFor(async () => {
    const dimmers = await driver.findElements(By.css('.idle-dimmer'));
    if (dimmers.length === 0) return true;
    // A fresh dimmer ignores input until it marks itself armed.
    if ((await dimmers[0].getAttribute('data-armed')) !== null) await dimmers[0].click().catch(() => {});
    return false;
  }, GATE_WAIT, 'the dimmer to go away');
}

// Types `password` into the lock screen and submits it until `done()` holds.
// Plain keys only: a chord's modifier may stay down in the driver.
export async function submitLock(driver, password, done) {
  let last = null;
  for (let attempt = 0; attempt < 6; attempt += 1) {
    try {
      await wake(driver);
      const input = await driver.findElement(By.css('.lock-input'));
      const old = await driver.executeScript('return arguments[0].value', input);
      await input.sendKeys(Key.END, ...Array(old.length).fill(Key.BACK_SPACE), password);
      if ((await driver.executeScript('return arguments[0].value', input)) !== password) continue;
      await input.sendKeys(Key.ENTER);
      await waitFor(done, 20000, 'the unlock attempt');
      return;
    } catch (e) {
      // The dimmer came back over the field (it returns after three quiet
      // seconds) and took the keys, or the field was drawn anew under us: try again.
      last = e;
    }
  }
  if (last) throw last;
  throw new Error('the lock screen never took the password');
}

export async function unlock(driver, password = 'correct horse 7') {
  await waitGate(driver, '.lock-screen');
  await submitLock(driver, password, async () => !(await present(driver, '.lock-screen')));
  await waitForOpenShell(driver);
}
