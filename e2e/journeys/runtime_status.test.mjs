// A new user's first chat and a runtime that goes away and comes back. The
// dashboard's "New Chat" leads to a chat whose model is picked in place, among
// the runtime's chat models only (an embedding model is never offered as a
// brain), and counts read in the singular when they are one. Then the runtime
// stops and starts again, more than once: within a few seconds the chat header
// and the dashboard, whichever is shown, say so with no turn sent; a turn sent
// while it is down meets the routing gate, and the next turn after it is back
// is answered.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, openModule, passFirstRun, present, texts, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const CHAT = 'llama3.2';
const EMBED = 'nomic-embed-text';
// Within a few seconds, on a loaded machine.
const FEW_SECONDS = 20000;

const text = async (driver, css) => (await texts(driver, css)).join(' ');
const badge = (driver) =>
  driver.executeScript(`const b = document.querySelector('.loquenta__model-badge');
    return b ? (b.classList.contains('badge--verified') ? 'loaded' : 'preference') : 'none';`);

test('the first chat is one step from the dashboard, and one runtime status shows everywhere', { timeout: 600000 }, async (t) => {
  let runtime = await new StandInRuntime({ models: [CHAT, EMBED], loaded: [CHAT] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver } = s;
  await passFirstRun(driver);

  // --- the dashboard counts the models a chat can use, the embedding model left out ---
  await waitFor(async () => (await text(driver, '[data-card="health"]')).includes('1 chat model available'), GATE_WAIT, 'the runtime on the dashboard');
  assert.match(await text(driver, '[data-card="health"]'), /Ollama connected/);
  assert.match(await text(driver, '[data-card="workspace"]'), /0 sessions · 0 corpora/);

  // --- New Chat: the model is picked in place, chat models only ---
  await driver.findElement(By.xpath(`//button[contains(., 'New Chat')]`)).click();
  await waitGate(driver, '.loquenta__no-model-choice');
  await saveScreenshot(driver, 'runtime-1-pick-model.png');
  const offered = await driver.executeScript(
    `return [...document.querySelectorAll('.loquenta__no-model-choice')].map((b) => b.dataset.model)`);
  assert.deepEqual(offered, [CHAT], 'the embedding model is not offered as a chat brain');
  await driver.findElement(By.css(`.loquenta__no-model-choice[data-model="${CHAT}"]`)).click();
  await waitGate(driver, '.loquenta__input');
  assert.equal(await present(driver, '.loquenta__no-model'), false);
  // The hint to pick a model is gone once one is picked.
  const empty = await text(driver, '.loquenta__empty');
  assert.doesNotMatch(empty, /Pick a local model/);
  assert.equal(await badge(driver), 'loaded');

  // The runtime panel offers the same brains and counts in the singular.
  await openModule(driver, 'ai_runtime');
  await waitGate(driver, `.runtime-select option[value="${CHAT}"]`);
  const options = await driver.executeScript(
    `return [...document.querySelectorAll('.runtime-select option')].map((o) => o.value).filter(Boolean)`);
  assert.deepEqual(options, [CHAT]);
  await openModule(driver, 'loquenta');

  // --- a turn while the runtime is up ---
  runtime.nextChat({ chunks: ['Hello ', 'there.'] });
  await send(driver, 'first question');
  await idle(driver);
  await waitFor(async () => (await text(driver, '.loquenta__message--assistant')).includes('Hello there.'), GATE_WAIT, 'the first answer');

  // --- the runtime stops while the chat is shown: the header notices with no turn sent ---
  await runtime.stop();
  await waitFor(async () => (await badge(driver)) === 'preference', FEW_SECONDS, 'the chat header to lose the loaded model');
  await saveScreenshot(driver, 'runtime-2-down.png');
  // A turn now meets the routing gate; it is answered with Cancel, and the
  // header keeps what it learned.
  await send(driver, 'second question');
  await waitGate(driver, '.routing-gate');
  await driver.findElement(By.css('.routing-gate .dialog-actions .btn:not(.btn--primary)')).click();
  await waitFor(async () => !(await present(driver, '.routing-gate')), GATE_WAIT, 'the gate to close');
  assert.equal(await badge(driver), 'preference');
  await openModule(driver, 'command_center');
  const health = () => text(driver, '[data-card="health"]');
  await waitFor(async () => (await health()).includes('Ollama not detected'), FEW_SECONDS, 'the dashboard to say so');
  assert.match(await health(), /No Ollama-compatible runtime is listening on localhost\./);
  assert.doesNotMatch(await health(), /No models installed/);

  // --- the dashboard shown alone follows it too: back, then gone again ---
  runtime = await new StandInRuntime({ models: [CHAT, EMBED], loaded: [CHAT] }).start();
  await waitFor(async () => (await health()).includes('Ollama connected'), FEW_SECONDS, 'the dashboard to see the runtime again');
  assert.match(await health(), /1 chat model available/);
  await runtime.stop();
  await waitFor(async () => (await health()).includes('Ollama not detected'), FEW_SECONDS, 'the dashboard to see the runtime gone');
  await saveScreenshot(driver, 'runtime-3-dashboard-down.png');
  assert.doesNotMatch(await health(), /Ollama connected|models? available|No models installed|No chat model/);

  // --- it starts again: within a few seconds the header agrees, no turn needed ---
  runtime = await new StandInRuntime({ models: [CHAT, EMBED], loaded: [CHAT] }).start();
  await openModule(driver, 'loquenta');
  await waitFor(async () => (await badge(driver)) === 'loaded', FEW_SECONDS, 'the chat header to see the runtime again');
  await saveScreenshot(driver, 'runtime-4-back.png');
  runtime.nextChat({ chunks: ['Back ', 'again.'] });
  await send(driver, 'third question');
  await idle(driver);
  await waitFor(async () => (await text(driver, '.loquenta__message--assistant')).includes('Back again.'), GATE_WAIT, 'the answer after the return');
  await openModule(driver, 'command_center');
  assert.match(await text(driver, '[data-card="health"]'), /Ollama connected/);
});
