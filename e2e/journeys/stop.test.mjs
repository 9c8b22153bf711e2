// Stop, as the user means it: once pressed, nothing more of that turn leaves
// the device. Against the stand-in runtime at its real address and the
// stand-in search providers at their real host names (private network and
// mount namespaces, a test CA), with the runtime's loaded-model check and a
// search held open: a stop that lands while the core checks the model
// again before the answer's request (the user having taken their time over
// the review) keeps that request from being sent; a stop
// while the search runs, or at the very moment the user says "Search", sends
// nothing after it. Each stopped turn reads "Stopped by you." with no failure
// toast, and the interaction log and the seals record no exchange that never
// took place; a stop while the answer streams records the exchange that did.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { clickWhenFree, holds, saveScreenshot, waitFor } from '../lib/harness.mjs';
import { auditEvents, chatSavedAt, interactionRows, openModule, passFirstRun, present, texts, waitGate } from '../lib/journey.mjs';
import { activateKey } from '../lib/provider_keys.mjs';
import { BRAVE, SEARCH_KEYS, searchJourney } from '../lib/standin-search.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';

const MODEL = 'llama3:8b';
const WAIT = 30000;
// Longer than the core waits for a loaded-model check, and than the held
// search: what has not arrived by then was not sent.
const QUIET = 3000;
const THIS = fileURLToPath(import.meta.url);

const countOf = (home, event) => auditEvents(home).filter((e) => e === event).length;
// Toasts expire on their own: one may go between finding and reading it.
const toasts = (driver) => texts(driver, '.toast').catch(() => []);
const lastError = async (driver) => (await texts(driver, '.loquenta__message-error')).at(-1);

if (!process.env.ZV_PRIVATE_NET) {
  test('stop journey against stand-in runtime and search', { timeout: 300000 }, (t) => runInPrivateNet(t, THIS, [BRAVE], 'stop inside the private network'));
} else {
  test('stop inside the private network', { timeout: 280000 }, (t) =>
    searchJourney(t, { models: [MODEL], loaded: [MODEL] }, 'stop-failed.png', journey));
}

// The stopped turn's end: its words, no failure toast, its receipt sealed.
async function stoppedTurn(driver, home, receipts) {
  await waitFor(async () => (await lastError(driver)) === 'Stopped by you.', WAIT, 'the stopped turn');
  await idle(driver);
  await waitFor(async () => countOf(home, 'audit.ai_chat.receive') === receipts, WAIT, 'the stopped turn sealed');
  assert.ok(!(await toasts(driver)).some((x) => x.includes('Inference failed')), 'a stop is no failure');
}

async function journey(driver, home, runtime, search) {
  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  await activateKey(driver, { section: 'search', provider: 'brave_search', name: 'main', secret: SEARCH_KEYS.brave_search });
  // A model and an active key: the first focus asks how the chat runs.
  await openModule(driver, 'loquenta');
  await (await waitGate(driver, '.loquenta__input')).click();
  await (await waitGate(driver, '.engine-choice-picker__option[data-choice="local_only"]')).click();
  await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
  await waitFor(async () => !(await present(driver, '.engine-choice-picker')), WAIT, 'the picker to close');

  // --- a stop while the core checks the loaded model: no /api/chat ---
  // The key's toast goes first: Stop must be free to click at once.
  await waitFor(async () => !(await present(driver, '.toast')), WAIT, 'the toasts to go');
  await send(driver, 'when is the launch');
  await waitGate(driver, '.scrubbed-preview-modal');
  // The local route keeps its words: skipping the search sends nothing out.
  assert.deepEqual(await texts(driver, '.scrubbed-preview-modal .dialog-actions button'),
    ['Cancel send', 'Send locally (no search)', 'Search with Brave Search']);
  // The routing gate's own check answered before the review. The user takes
  // their time over it: the core then checks again, right before the
  // answer's request.
  await runtime.outlastTurnCheck();
  // Every check is held from here on, the core's one before the request
  // until the stop has ended it: that request cannot leave first.
  const releaseChecks = runtime.holdLoadedChecks();
  await driver.findElement(By.xpath("//button[text()='Send locally (no search)']")).click();
  await runtime.heldCheckSince(await chatSavedAt(home), WAIT);
  await clickWhenFree(driver, '.loquenta__send--abort', WAIT, 'Stop');
  await waitFor(async () => (await lastError(driver)) === 'Stopped by you.', WAIT, 'the turn stopped during the check');
  releaseChecks();
  await stoppedTurn(driver, home, 1);
  await holds(async () => runtime.requestsTo('/api/chat').length === 0, QUIET, 'no answer request after the stop');
  // Nothing was exchanged: no rows, no send seal, nothing the core started.
  assert.deepEqual(interactionRows(home), []);
  assert.equal(countOf(home, 'audit.ai_chat.send'), 0);
  assert.deepEqual(auditEvents(home).filter((e) => e.startsWith('audit.inference.')), []);
  assert.equal(search.searches().length, 0);
  await saveScreenshot(driver, 'stop-01-during-check.png');

  // --- a stop while the search runs: the model is never asked ---
  search.hold();
  await send(driver, 'what changed in mail clients');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Search with Brave Search']")).click();
  await waitFor(async () => search.searches().length === 1, WAIT, 'the held search');
  await waitFor(async () => !(await present(driver, '.scrubbed-preview-modal')), WAIT, 'the review to close');
  await clickWhenFree(driver, '.loquenta__send--abort', WAIT, 'Stop');
  const stoppedAt = Date.now();
  search.release();
  await stoppedTurn(driver, home, 2);
  await holds(async () => runtime.requestsTo('/api/chat').length === 0 && search.searches().length === 1, QUIET,
    'nothing sent after the stop');
  assert.ok(search.searches().every((r) => r.at < stoppedAt), 'the search stand-in received nothing after the stop');
  assert.deepEqual(interactionRows(home), []);
  await saveScreenshot(driver, 'stop-02-during-search.png');

  // --- a stop in the very moment of "Search": no query, no answer ---
  await send(driver, 'and which one is fastest');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.executeScript(`
    [...document.querySelectorAll('.scrubbed-preview-modal .dialog-actions button')].find((b) => b.textContent === 'Search with Brave Search').click();
    document.querySelector('.loquenta__send--abort').click();`);
  await stoppedTurn(driver, home, 3);
  await holds(async () => runtime.requestsTo('/api/chat').length === 0 && search.searches().length === 1, QUIET,
    'nothing sent after the stop');
  assert.equal(countOf(home, 'audit.ai_chat.send'), 0);
  assert.deepEqual(interactionRows(home), []);

  // --- a stop while the answer streams: the request left, and is recorded ---
  runtime.nextChat({ chunks: ['Partly ', 'said'], stallAfter: 1 });
  await send(driver, 'tell me slowly');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Send locally (no search)']")).click();
  await runtime.waitForRequest('/api/chat', () => true, WAIT);
  await waitFor(async () => (await texts(driver, '.loquenta__message-body')).some((x) => x.includes('Partly')), WAIT, 'the first part');
  await clickWhenFree(driver, '.loquenta__send--abort', WAIT, 'Stop');
  await stoppedTurn(driver, home, 4);
  await waitFor(async () => interactionRows(home).length === 2, WAIT, 'the stopped exchange recorded');
  assert.deepEqual(interactionRows(home).map((r) => [r.direction, r.content.trim()]), [['user_to_local', 'tell me slowly'], ['local_to_user', 'Partly']]);
  assert.equal(countOf(home, 'audit.ai_chat.send'), 1);

  // --- the next turn runs as usual ---
  runtime.nextChat({ chunks: ['Fine.'], delayMs: 10 });
  await send(driver, 'thanks');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Send locally (no search)']")).click();
  await waitFor(async () => runtime.requestsTo('/api/chat').length === 2, WAIT, 'the next answer request');
  await idle(driver);
  await waitFor(async () => interactionRows(home).length === 4, WAIT, 'the answered turn recorded');
  assert.deepEqual(interactionRows(home).slice(2).map((r) => [r.direction, r.content]), [['user_to_local', 'thanks'], ['local_to_user', 'Fine.']]);
  await saveScreenshot(driver, 'stop-03-next-turn.png');
}
