// The chat composer as a user drives it: a message typed and sent with
// Enter, and the wait for the turn to end.
import { By, Key } from 'selenium-webdriver';
import { chord, releaseModifiers, waitEnabled, waitFor } from './harness.mjs';
import { present } from './journey.mjs';

const WAIT = 30000;

export async function send(driver, text, timeoutMs = WAIT) {
  const input = await waitEnabled(driver, '.loquenta__input', timeoutMs, 'the composer to be enabled');
  await input.click();
  await input.sendKeys(text);
  await input.sendKeys(Key.ENTER);
}

// A message of several lines, Shift+Enter between them, sent with Enter.
export async function sendLines(driver, lines, timeoutMs = WAIT) {
  const input = await waitEnabled(driver, '.loquenta__input', timeoutMs, 'the composer to be enabled');
  await input.click();
  for (const [i, line] of lines.entries()) {
    await input.sendKeys(line);
    if (i < lines.length - 1) await chord(driver, Key.ENTER, Key.SHIFT);
  }
  await input.sendKeys(Key.ENTER);
}

// Empties the composer as a user does (WebDriver's clear() bypasses the
// page's input events); the chord's Ctrl is let go explicitly afterwards.
export async function emptyComposer(driver) {
  try {
    await (await driver.findElement(By.css('.loquenta__input'))).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  } finally {
    await releaseModifiers(driver);
  }
}

// The send button is back, no abort button shows, and the composer is not
// busy with a turn (one is drawn only once its request has left, so Send
// still shows right after Enter).
export async function idle(driver, timeoutMs = WAIT) {
  await waitFor(async () => (await present(driver, '.loquenta__send')) && !(await present(driver, '.loquenta__send--abort'))
    && !(await present(driver, '.loquenta__composer[aria-busy="true"]')),
    timeoutMs, 'the turn to end');
}
