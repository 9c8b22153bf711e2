// What the chat shows as chosen is what answers. A new chat not routed yet
// reads "off" in the model menu as in the header's pill. The model menu moves
// with the arrow keys; a model picked by keys opens the route review, headed
// as a re-route, and Escape there gives focus back to the menu's button. On a
// chat routed "Local only", an external model picked in the composer's menu by a click opens
// the route picker, which says why the model does not answer yet; confirmed
// "External only", the header's route pill, the external model pill, the
// subtitle and the toolbar's chat-mode switch all name the external route and
// the stand-in Claude answers, the local runtime not asked. The toolbar's
// "Local" goes through the same picker, and the next turn is the local
// model's, every part of the header saying so. A stand-in Claude API at its
// real host name (private network and mount namespaces, a test CA) and the
// stand-in local runtime.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { saveScreenshot, waitFor } from '../lib/harness.mjs';
import { openModule, present, texts, waitGate } from '../lib/journey.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { startWithClaudeKey } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-0123456789abcdef';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
const MODEL_MENU = '.composer-model-dropdown:not(.composer-model-dropdown--search) .composer-model-dropdown__button';

// Everything the window says about the chat's route, read in one step.
const shownRoute = (driver) =>
  driver.executeScript(`const q = (css) => document.querySelector(css);
    const pill = q('.engine-choice-pill');
    return {
      pill: pill ? [...pill.classList].find((c) => /^engine-choice-pill--(local_only|external_only|pipeline)$/.test(c)) ?? null : null,
      external: q('.external-model-pill')?.innerText.trim() ?? null,
      menu: q('${MODEL_MENU} .composer-model-dropdown__text')?.innerText.trim() ?? null,
      subtitle: q('.loquenta__heading .muted')?.innerText.trim() ?? null,
      mode: [...document.querySelectorAll('.chat-mode__option[aria-pressed="true"]')].map((b) => b.innerText.trim()),
    };`);

const press = (driver, key) => driver.actions({ async: true }).sendKeys(key).perform();
const focusIs = (driver, css) => driver.executeScript('return !!document.activeElement?.matches(arguments[0])', css);

const lastAnswer = (driver) =>
  driver.executeScript(`const all = document.querySelectorAll('.loquenta__message--assistant');
    return all.length ? all[all.length - 1].querySelector('.loquenta__message-body')?.innerText.trim() ?? '' : null;`);

if (!process.env.ZV_PRIVATE_NET) {
  test('the route shown is the route taken', { timeout: 300000 }, (t) => runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'route picks inside the private network'));
} else {
  test('route picks inside the private network', { timeout: 280000 }, async (t) => {
    const { provider, runtime, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, loaded: [MODEL], appdata: true });

    // A new chat not routed yet: the menu and the header's pill agree that no
    // external model answers it.
    await openModule(driver, 'loquenta');
    await waitFor(async () => (await shownRoute(driver)).menu === 'External · off', WAIT, 'the menu of a chat with no route');
    assert.equal((await shownRoute(driver)).external, 'External · off');
    assert.ok((await driver.findElement(By.css(MODEL_MENU)).getAttribute('title')).includes('This chat has no route yet'));

    // The chat is routed "Local only" at its first focus.
    await (await waitGate(driver, '.loquenta__input')).click();
    await (await waitGate(driver, '.engine-choice-picker__option[data-choice="local_only"]')).click();
    await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
    await waitGate(driver, '.engine-choice-pill--local_only');
    await waitFor(async () => (await shownRoute(driver)).menu === 'External · off', WAIT, 'the menu reading off on a local chat');
    assert.deepEqual(await shownRoute(driver), {
      pill: 'engine-choice-pill--local_only',
      external: 'External · off',
      menu: 'External · off',
      subtitle: 'Local Ollama inference. Streaming, abortable, audited.',
      mode: ['Local'],
    });
    const menuTitle = await driver.findElement(By.css(MODEL_MENU)).getAttribute('title');
    assert.ok(menuTitle.includes('This chat is routed Local only: the local model answers it.'), menuTitle);

    // The model menu by keyboard: open with Enter (focus in its search),
    // Down and Up among the models, End and Home, Escape back to its button.
    const button = await driver.findElement(By.css(MODEL_MENU));
    await driver.executeScript('arguments[0].focus()', button);
    await press(driver, Key.ENTER);
    await waitFor(() => focusIs(driver, '.composer-model-dropdown__search input'), WAIT, 'focus in the menu\'s search');
    const rows = await driver.executeScript(`return [...document.querySelectorAll('[role="menu"] [role="menuitemradio"]')].map((r) => r.dataset.model)`);
    for (const [key, at] of [[Key.ARROW_DOWN, 0], [Key.ARROW_DOWN, 1], [Key.ARROW_UP, 0], [Key.ARROW_UP, rows.length - 1], [Key.HOME, 0], [Key.END, rows.length - 1]]) {
      await press(driver, key);
      await waitFor(() => focusIs(driver, `[role="menu"] [data-model="${rows[at]}"]`), WAIT, `${key === Key.HOME ? 'Home' : key === Key.END ? 'End' : 'an arrow'} to ${rows[at]}`);
    }
    await press(driver, Key.ESCAPE);
    await waitFor(async () => !(await present(driver, '[role="menu"]')) && (await focusIs(driver, MODEL_MENU)), WAIT, 'Escape back to the menu button');

    // Haiku picked by keys opens the review, headed as a re-route; Escape
    // changes nothing and gives focus back to the menu's button.
    await press(driver, Key.ENTER);
    await waitFor(() => focusIs(driver, '.composer-model-dropdown__search input'), WAIT, 'the menu open again');
    for (let i = 0; i < rows.length && !(await focusIs(driver, '[data-model="claude-haiku-4-5-20251001"]')); i += 1) await press(driver, Key.ARROW_DOWN);
    await press(driver, Key.ENTER);
    await waitGate(driver, '.engine-choice-picker__reason');
    assert.equal((await texts(driver, '.engine-choice-picker .eyebrow'))[0], 'RE-ROUTE · ROUTING CHOICE');
    await press(driver, Key.ESCAPE);
    await waitFor(async () => !(await present(driver, '.engine-choice-picker')), WAIT, 'Escape to close the review');
    await waitFor(() => focusIs(driver, MODEL_MENU), WAIT, 'focus back on the model menu\'s button');
    assert.equal((await shownRoute(driver)).pill, 'engine-choice-pill--local_only', 'Escape changed no route');

    // Claude Haiku picked by a click: the route picker asks, saying why.
    await driver.findElement(By.css(MODEL_MENU)).click();
    await (await waitGate(driver, '.composer-model-dropdown__row[data-model="claude-haiku-4-5-20251001"]')).click();
    const reason = await waitGate(driver, '.engine-choice-picker__reason');
    assert.equal(
      await reason.getText(),
      '\u2068Claude · Claude Haiku 4.5\u2069 answers only on the External only or Pipeline route. This chat is routed Local only now: confirm one of those routes to use it.',
    );
    await waitGate(driver, '.engine-choice-picker__option[data-choice="external_only"][aria-pressed="true"]');
    assert.equal((await shownRoute(driver)).pill, 'engine-choice-pill--local_only', 'the pick alone changes no route');
    await saveScreenshot(driver, 'route-pick-1-review.png');
    await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
    await waitFor(async () => !(await present(driver, '.engine-choice-picker')), WAIT, 'the picker to close');
    await waitFor(async () => (await shownRoute(driver)).external === 'Claude · Claude Haiku 4.5', WAIT, 'the header naming the picked model');
    assert.deepEqual(await shownRoute(driver), {
      pill: 'engine-choice-pill--external_only',
      external: 'Claude · Claude Haiku 4.5',
      menu: 'Claude · Claude Haiku 4.5',
      subtitle: 'External provider inference. Streaming, abortable, audited.',
      mode: ['External'],
    });

    // The turn is the picked model's, on the provider; the local model is not asked.
    provider.nextChat({ chunks: ['From ', 'Claude.'], delayMs: 20 });
    await send(driver, 'who answers?');
    const sent = await provider.waitForRequest((r) => r.method === 'POST' && r.path === '/v1/messages', WAIT);
    assert.equal(sent.json.model, 'claude-haiku-4-5-20251001');
    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver)) === 'From Claude.', WAIT, 'the provider\'s answer');
    assert.equal(runtime.requestsTo('/api/chat').length, 0, 'the local model did not answer');
    await saveScreenshot(driver, 'route-pick-2-external-answer.png');

    // The toolbar's "Local" asks through the same picker; confirmed, the next
    // turn is the local model's and the whole header says so.
    const local = (await driver.findElements(By.xpath('//button[contains(@class,"chat-mode__option") and normalize-space()="Local"]')))[0];
    await local.click();
    await waitGate(driver, '.engine-choice-picker__option[data-choice="local_only"][aria-pressed="true"]');
    assert.deepEqual((await shownRoute(driver)).mode, ['External'], 'the switch shows the route until it changes');
    await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
    await waitFor(async () => (await shownRoute(driver)).pill === 'engine-choice-pill--local_only', WAIT, 'the chat routed locally');
    assert.deepEqual(await shownRoute(driver), {
      pill: 'engine-choice-pill--local_only',
      external: 'External · off',
      menu: 'External · off',
      subtitle: 'Local Ollama inference. Streaming, abortable, audited.',
      mode: ['Local'],
    });
    const asked = provider.chatRequests().length;
    runtime.nextChat({ chunks: ['From ', 'the local model.'] });
    await send(driver, 'and now?');
    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver)) === 'From the local model.', WAIT, 'the local answer');
    assert.equal(runtime.requestsTo('/api/chat').length, 1);
    assert.equal(provider.chatRequests().length, asked, 'the provider was not asked');
    await saveScreenshot(driver, 'route-pick-3-local-answer.png');
    assert.deepEqual(await texts(driver, '.chat-mode__option[aria-pressed="true"]'), ['Local']);
  });
}
