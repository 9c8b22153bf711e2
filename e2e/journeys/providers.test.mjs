// Provider keys end to end against a stand-in Claude API at its real host
// name, inside private network and mount namespaces: a key is saved, validated
// (the probe reaches the stand-in with the key in its header; a refused key
// gets the auth-failed message), made active and
// removed behind the typed confirmation; the secret never shows in the window
// nor in any file of the data directory in clear.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, openModule, passFirstRun, present, texts, waitGate } from '../lib/journey.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { addKey, openKeyCard } from '../lib/provider_keys.mjs';

const HOST = 'api.anthropic.com';
const SECRET = 'sk-ant-test-0123456789abcdef';
const THIS = fileURLToPath(import.meta.url);

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

if (!process.env.ZV_PRIVATE_NET) {
  test('provider keys against a stand-in provider', { timeout: 300000 }, (t) => runInPrivateNet(t, THIS, [HOST], 'provider keys inside the private network'));
} else {
  test('provider keys inside the private network', { timeout: 280000 }, async (t) => {
    const home = newHome();
    const undo = [() => removeHome(home)];
    t.after(async () => {
      for (const step of undo.reverse()) await step();
    });

    const requests = [];
    const server = createServer(
      { cert: readFileSync(process.env.ZV_STANDIN_CERT), key: readFileSync(process.env.ZV_STANDIN_KEY) },
      (req, res) => {
        requests.push({ method: req.method, host: req.headers.host, path: req.url, key: req.headers['x-api-key'] ?? null });
        res.setHeader('content-type', 'application/json');
        if (req.url.startsWith('/v1/models') && req.headers['x-api-key'] === SECRET) {
          res.end(JSON.stringify({ data: [{ id: 'claude-opus-4-8', type: 'model' }], has_more: false }));
        } else {
          res.statusCode = 401;
          res.end(JSON.stringify({ type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } }));
        }
      },
    );
    await new Promise((r) => server.listen(443, '127.0.0.1', r));
    undo.push(() => server.close());

    const s = await startSession({ home, keepHome: true });
    undo.push(() => s.cleanup());
    const { driver } = s;
    await passFirstRun(driver);
    await openModule(driver, 'ai_runtime');
    const card = await openKeyCard(driver, 'chat', 'claude');
    // Saved with Enter from the secret field: focus goes on to the new key's
    // row, never to the panel's heading.
    await addKey(driver, 'claude', '  main ', SECRET, { withEnter: true });
    await waitGate(driver, `${card} .provider-key-card__key-row[data-key="main"]`);
    const focusOn = (css) => driver.executeScript('return !!document.activeElement?.matches(arguments[0])', css);
    await waitFor(() => focusOn(`${card} .provider-key-card__key-row[data-key="main"]`), GATE_WAIT, 'focus on the new key');

    // Validate pressed from the keyboard keeps focus through the check.
    // Toasts expire on their own: one may go between finding and reading it.
    // A key's name sits between isolate marks, which are not read here.
    const toastsWith = async (text) => (await texts(driver, '.toast').catch(() => [])).some((x) => x.replace(/[\u2068\u2069]/g, '').includes(text));
    const validate = `${card} [data-key="main"] [data-action="validate"]`;
    await driver.executeScript('document.querySelector(arguments[0]).focus()', validate);
    await driver.actions({ async: true }).sendKeys(Key.ENTER).perform();
    await waitFor(() => toastsWith('main reached Claude successfully (HTTP 200).'), GATE_WAIT, 'the reachable toast');
    await waitFor(async () => (await texts(driver, `${card} [data-key="main"]`)).join(' ').includes('Reachable'), GATE_WAIT, 'the key shown reachable');
    assert.ok(await focusOn(validate), 'focus stays on Validate');
    assert.deepEqual(
      requests.map((r) => [r.method, r.host, r.path.split('?')[0], r.key]),
      [['GET', HOST, '/v1/models', SECRET]],
    );
    await saveScreenshot(driver, 'providers-1-validated.png');

    // A key the provider refuses: the auth-failed toast, and it cannot be made active.
    await addKey(driver, 'claude', 'stale', 'sk-ant-revoked');
    await (await waitGate(driver, `${card} [data-key="stale"] [data-action="validate"]`)).click();
    await waitFor(() => toastsWith('Provider Claude rejected stale (HTTP 401 — auth failed).'), GATE_WAIT, 'the auth-failed toast');
    await waitGate(driver, `${card} [data-key="stale"] [data-action="validate-first"]`);
    requests.length = 0;

    await driver.findElement(By.css(`${card} [data-key="main"] [data-action="use"]`)).click();
    await waitGate(driver, '.provider-key-card--connected[data-provider="claude"]');
    await waitGate(driver, `${card} [data-key="main"] [data-action="disconnect"]`);
    const page = await driver.findElement(By.css('body')).getText();
    assert.ok(!page.includes(SECRET), 'the secret is never shown back');
    for (const f of filesUnder(home)) {
      assert.ok(!readFileSync(f).includes(SECRET), `the secret is not stored in clear in ${f}`);
    }
    await saveScreenshot(driver, 'providers-2-active.png');


    await driver.findElement(By.css(`${card} [data-key="main"] [data-action="remove"]`)).click();
    const field = await waitGate(driver, '#provider-remove-input');
    const confirm = await driver.findElement(By.css('.ai-runtime-delete-modal__confirm'));
    await field.sendKeys('remov');
    assert.equal(await confirm.isEnabled(), false);
    await field.sendKeys('e');
    assert.equal(await field.getAttribute('value'), 'REMOVE');
    await saveScreenshot(driver, 'providers-3-remove.png');
    await confirm.click();
    await waitFor(() => toastsWith('Removed key main.'), GATE_WAIT, 'the removal toast');
    await waitFor(async () => (await driver.findElements(By.css(`${card} [data-key="main"]`))).length === 0, GATE_WAIT, 'the row to go');
    assert.equal(await present(driver, '.provider-key-card--connected[data-provider="claude"]'), false, 'the provider is disconnected');
  });
}
