// Links the page shows open in the user's browser: a stand-in opener first on
// the app's PATH (inside the test's own folder) records what it is handed.
// The search providers' sign-up link (a link with a target of its own) opens
// through the core's opener; a link that reaches the window's own
// new-window request opens through the same opener; a link the opener
// refuses is told to the user with the reason. An answer's links: every one
// opens or says why, and a primary and a middle click get one answer.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { Button, By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { clickInView, newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, openChatWith, openModule, passFirstRun, present, texts } from '../lib/journey.mjs';
import { openKeyCard } from '../lib/provider_keys.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const SIGNUP = 'https://api-dashboard.search.brave.com/register';

// A window whose opener is a stand-in first on the app's PATH (inside the
// test's own folder), recording each link it is handed.
async function windowWithOpener(t) {
  const home = newHome();
  t.after(() => removeHome(home));
  const bin = join(home, 'bin');
  const record = join(home, 'opened.txt');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const s = await startSession({ home, keepHome: true, env: { PATH: `${bin}:${process.env.PATH}` } });
  t.after(() => s.cleanup());
  const opened = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
  return { driver: s.driver, opened };
}

const toastWith = async (driver, text) => (await texts(driver, '.toast').catch(() => [])).some((x) => x.includes(text));

async function dismissToasts(driver) {
  await driver.executeScript(`document.querySelectorAll('.toast__dismiss').forEach((b) => b.click())`);
  await waitFor(async () => !(await present(driver, '.toast')), GATE_WAIT, 'the toasts dismissed');
}

test('every link opens in the browser, and a refused one says why', { timeout: 180000 }, async (t) => {
  const { driver, opened } = await windowWithOpener(t);
  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  const card = await openKeyCard(driver, 'search', 'brave_search');

  // The sign-up link opens in the browser; the window stays on the app.
  await driver.findElement(By.css(`${card} .provider-key-card__signup a`)).click();
  await waitFor(async () => opened().includes(SIGNUP), GATE_WAIT, 'the sign-up page handed to the opener');
  assert.deepEqual(opened(), [SIGNUP]);
  assert.equal(await driver.getCurrentUrl(), 'zv://app/index.html');
  await saveScreenshot(driver, 'links-1-signup.png');

  // Links no handler of the page takes reach the window's own new-window
  // request: the shell hands them to the same opener.
  await driver.executeScript(`for (const [id, href] of [['zv-direct', 'https://direct.example/page'], ['zv-plain', 'http://plain.example/']]) {
      const a = document.createElement('a');
      a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
      a.style.cssText = 'position:fixed;left:300px;top:' + (id === 'zv-direct' ? 300 : 340) + 'px;z-index:99999;padding:8px;background:#fff';
      a.addEventListener('click', (e) => e.stopPropagation());
      document.body.append(a);
    }`);
  await driver.findElement(By.id('zv-direct')).click();
  await waitFor(async () => opened().includes('https://direct.example/page'), GATE_WAIT, 'the new-window link handed to the opener');

  // A refused link: nothing is opened, and the toast gives the opener's reason.
  await driver.findElement(By.id('zv-plain')).click();
  await waitFor(() => toastWith(driver, 'only_https_urls_allowed'), GATE_WAIT, 'the refusal told by the shell');
  await driver.executeScript(`for (const id of ['zv-direct', 'zv-plain']) document.getElementById(id).remove();
    const a = document.createElement('a');
    a.id = 'zv-page'; a.href = 'http://page.example/'; a.target = '_blank'; a.textContent = 'page';
    a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999;padding:8px;background:#fff';
    document.body.append(a);`);
  await driver.executeScript(`document.querySelectorAll('.toast__dismiss').forEach((b) => b.click())`);
  await waitFor(async () => !(await toastWith(driver, 'only_https_urls_allowed')), GATE_WAIT, 'the first refusal dismissed');
  await driver.findElement(By.id('zv-page')).click();
  await waitFor(() => toastWith(driver, 'only_https_urls_allowed'), GATE_WAIT, 'the refusal told by the page');
  await saveScreenshot(driver, 'links-2-refused.png');
  assert.deepEqual(opened(), [SIGNUP, 'https://direct.example/page']);
  assert.equal(await driver.getCurrentUrl(), 'zv://app/index.html');
});

// An answer's links, each clicked as the user does: a web address opens
// whatever the case of its scheme; any other link is refused with the
// opener's reason; a primary and a middle click on one link get one answer.
test('every link of an answer opens, or says why not', { timeout: 240000 }, async (t) => {
  const MODEL = 'llama3:8b';
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const { driver, opened } = await windowWithOpener(t);
  await openChatWith(driver, MODEL);

  const links = [
    ['upper', 'HTTPS://EXAMPLE.COM/upper'],
    ['plain', 'http://plain.example/'],
    ['local', 'http://localhost:8080/'],
    ['script', 'javascript:alert(1)'],
    ['file', 'file:///etc/passwd'],
    ['relative', 'docs/page.html'],
  ];
  runtime.nextChat({ chunks: [`Links: ${links.map(([label, href]) => `[${label}](${href})`).join(' ')}.`] });
  await send(driver, 'where to read more?');
  await idle(driver);
  const link = async (label) => {
    for (const a of await driver.findElements(By.css('.loquenta__message--assistant .loquenta__message-body a'))) {
      if ((await a.getText()) === label) return a;
    }
    throw new Error(`no link ${label} in the answer`);
  };
  await waitFor(async () => (await driver.findElements(By.css('.loquenta__message--assistant a'))).length === links.length,
    GATE_WAIT, 'the answer and its links');
  const middle = async (label) => {
    const a = await link(label);
    await driver.executeScript("arguments[0].scrollIntoView({block: 'center'})", a);
    await driver.actions().move({ origin: a }).press(Button.MIDDLE).release(Button.MIDDLE).perform();
  };
  await saveScreenshot(driver, 'links-3-answer.png');

  // A valid https address, its scheme in capitals: opened, by either click.
  await clickInView(driver, await link('upper'));
  await waitFor(async () => opened().length === 1, GATE_WAIT, 'the upper-case link handed to the opener');
  assert.deepEqual(opened(), ['https://EXAMPLE.COM/upper']);
  await middle('upper');
  await waitFor(async () => opened().length === 2, GATE_WAIT, 'the middle-clicked link handed to the opener');
  assert.match(opened()[1], /^https:\/\/example\.com\/upper$/i);
  assert.equal(await present(driver, '.toast'), false, 'no refusal for a link that opened');

  // Refused links say why, whichever click; nothing more is opened.
  for (const [label] of links.slice(1)) {
    await clickInView(driver, await link(label));
    await waitFor(() => toastWith(driver, 'only_https_urls_allowed'), GATE_WAIT, `the refusal of ${label} on click`);
    await dismissToasts(driver);
    await middle(label);
    await waitFor(() => toastWith(driver, 'only_https_urls_allowed'), GATE_WAIT, `the refusal of ${label} on middle click`);
    await dismissToasts(driver);
  }
  assert.equal(opened().length, 2);
  assert.equal(await driver.getCurrentUrl(), 'zv://app/index.html');
});
