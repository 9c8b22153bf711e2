// Every view of the runtime follows it, with nothing sent. With the runtime
// module's Local tab open the runtime stops: within seconds the panel no
// longer says it is detected or that the chosen model is loaded, and the
// notice about that model gives way to the outage; it says so again once the
// runtime is back. A model installed outside the app shows in the catalog as
// loaded, and in the dashboard's count, which holds after leaving and coming
// back. A turn asks the runtime for its loaded models once before its request.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { chord, clickInView, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, openModule, passFirstRun, texts, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const CHAT = 'llama3.2:latest';
// Phi-4 Mini's card in the catalog, and its name in the runtime.
const PHI_CARD = 'phi4_mini_instruct';
const PHI = 'phi4-mini';
// Within a few seconds, on a loaded machine.
const FEW_SECONDS = 20000;
// The watch's pace while the runtime answers: after one of its checks the
// next comes no sooner.
const WATCH_UP_MS = 4000;

const text = async (driver, css) => (await texts(driver, css)).join(' ');
const panel = (driver) => text(driver, '.runtime-foundry');
const badge = (driver) => text(driver, '.runtime-status-badge');
const notice = (driver) => text(driver, '.main-panel__notice');
const health = (driver) => text(driver, '[data-card="health"]');

// One of the watch's checks: its loaded-model listing followed by the
// installed one (a full read asks in the other order). Resolves with the
// moment the second came in.
async function watchCheck(runtime) {
  const from = runtime.requests.length;
  let at = 0;
  await waitFor(async () => {
    const seen = runtime.requests.slice(from);
    const i = seen.findIndex((r, k) => k > 0 && r.path === '/api/tags' && seen[k - 1].path === '/api/ps');
    if (i >= 0) at = seen[i].at;
    return at > 0;
  }, FEW_SECONDS, 'a check of the runtime watch');
  return at;
}

// Chooses the preferred model in the Local tab and waits for the notice of
// the choice. Opening the module checks the runtime and puts what it found in
// the same notice line; on a busy machine that check can end after the
// choice, its notice taking the choice's place: the choice is then made again.
async function chooseModel(driver, model) {
  const chosen = `\u2068${model}\u2069 is now the preferred local brain.`;
  const deadline = Date.now() + GATE_WAIT;
  for (;;) {
    const select = await waitGate(driver, '.runtime-select');
    if ((await select.getAttribute('value')) === model) await driver.findElement(By.css('.runtime-select option[value=""]')).click();
    await (await waitGate(driver, `.runtime-select option[value="${model}"]`)).click();
    try {
      await waitFor(async () => (await notice(driver)).includes(chosen), 5000, 'the notice of the choice');
      return;
    } catch (e) {
      if (Date.now() > deadline) throw e;
    }
  }
}

test('the runtime panel, the catalog, the dashboard and the notice line follow the runtime', { timeout: 600000 }, async (t) => {
  let runtime = await new StandInRuntime({ models: [CHAT], loaded: [CHAT] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver } = s;
  await passFirstRun(driver);
  await waitFor(async () => (await health(driver)).includes('1 chat model available'), GATE_WAIT, 'the runtime on the dashboard');

  // --- the Local tab, a model chosen ---
  await openModule(driver, 'ai_runtime');
  await chooseModel(driver, CHAT);
  await waitFor(async () => (await panel(driver)).includes(`\u2068${CHAT}\u2069 is loaded in the local runtime`), GATE_WAIT, 'the model loaded');
  assert.equal(await badge(driver), 'Runtime detected');
  assert.match(await panel(driver), /Ollama-compatible runtime detected on localhost\./);
  await saveScreenshot(driver, 'runtime-follow-1-panel-up.png');

  // --- the runtime stops: the panel and the notice say so, no button pressed ---
  await runtime.stop();
  const stopped = Date.now();
  await waitFor(async () => {
    const shown = await panel(driver);
    return (await badge(driver)) !== 'Runtime detected' && !shown.includes('detected on localhost') && !shown.includes('is loaded');
  }, FEW_SECONDS, 'the panel to stop saying the runtime is there');
  const tookMs = Date.now() - stopped;
  assert.equal(await badge(driver), 'Runtime missing');
  await waitFor(async () => (await notice(driver)) === 'No Ollama-compatible runtime is listening on localhost.', FEW_SECONDS,
    'the notice to give way to the outage');
  await saveScreenshot(driver, 'runtime-follow-2-panel-down.png');
  t.diagnostic(`the panel saw the runtime stop after ${tookMs} ms`);

  // --- it is back ---
  runtime = await new StandInRuntime({ models: [CHAT], loaded: [CHAT] }).start();
  await waitFor(async () => (await badge(driver)) === 'Runtime detected', FEW_SECONDS, 'the panel to see the runtime again');
  await waitFor(async () => (await panel(driver)).includes(`\u2068${CHAT}\u2069 is loaded in the local runtime`), FEW_SECONDS, 'the model loaded again');
  assert.equal(await notice(driver), 'Ollama-compatible runtime detected on localhost.');

  // --- the notice line says something else: the panel alone follows it ---
  await chord(driver, 's');
  await waitFor(async () => (await notice(driver)) === 'Preferences saved.', GATE_WAIT, 'the saved notice');
  await runtime.stop();
  await waitFor(async () => (await badge(driver)) === 'Runtime missing', FEW_SECONDS, 'the panel to see the runtime stop again');
  assert.equal(await notice(driver), 'Preferences saved.');
  runtime = await new StandInRuntime({ models: [CHAT], loaded: [CHAT] }).start();
  await waitFor(async () => (await badge(driver)) === 'Runtime detected', FEW_SECONDS, 'the panel to see it back again');

  // --- the catalog: a model installed and loaded outside the app ---
  await driver.findElement(By.css('.runtime-tabs__tab[data-tab="catalog"]')).click();
  const tier = await waitGate(driver, '.catalog-tier[data-tier="light"] .catalog-tier__header');
  if ((await tier.getAttribute('aria-expanded')) !== 'true') await clickInView(driver, tier);
  const head = await waitGate(driver, `.model-card[data-model-id="${PHI_CARD}"] .model-card__header`);
  if ((await head.getAttribute('aria-expanded')) !== 'true') await clickInView(driver, head);
  const row = `.model-card[data-model-id="${PHI_CARD}"] .ai-runtime-row-action`;
  await waitFor(async () => (await text(driver, row)).includes('Pull'), GATE_WAIT, 'the card offering a pull');
  runtime.models.push(PHI);
  runtime.loaded.add(PHI);
  await waitFor(async () => (await text(driver, row)).includes('Loaded'), FEW_SECONDS, 'the card to show the model loaded');
  await saveScreenshot(driver, 'runtime-follow-3-catalog.png');

  // --- the dashboard counts what the runtime lists, and goes on counting ---
  await openModule(driver, 'command_center');
  await waitFor(async () => (await health(driver)).includes('2 chat models available'), GATE_WAIT, 'the count of two');
  runtime.models.push('qwen3:8b');
  await waitFor(async () => (await health(driver)).includes('3 chat models available'), FEW_SECONDS, 'the count to follow a third model');
  await openModule(driver, 'personas');
  await openModule(driver, 'command_center');
  await waitFor(async () => (await health(driver)).includes('3 chat models available'), GATE_WAIT, 'the count after coming back');
  await saveScreenshot(driver, 'runtime-follow-4-dashboard.png');

  // --- a turn asks the runtime once before its request ---
  await openModule(driver, 'loquenta');
  runtime.nextChat({ chunks: ['Hello.'] });
  await send(driver, 'first question');
  await idle(driver);
  // Right after one of the watch's checks, the next is seconds away: a
  // listing before the turn's request, until then, is the turn's own.
  const checkedAt = await watchCheck(runtime);
  const from = runtime.requests.length;
  runtime.nextChat({ chunks: ['Once.'] });
  await send(driver, 'second question');
  const chat = await runtime.waitForRequest('/api/chat', (r) => r.at >= checkedAt && runtime.requests.indexOf(r) >= from, GATE_WAIT);
  await idle(driver);
  const listings = runtime.requests.slice(from, runtime.requests.indexOf(chat)).filter((r) => r.path === '/api/ps');
  const turns = listings.filter((r) => r.at < checkedAt + WATCH_UP_MS);
  assert.ok(turns.length <= 1, `a turn listed the loaded models ${turns.length} times before its request`);
  if (chat.headAt < checkedAt + WATCH_UP_MS) assert.equal(listings.length, 1, 'the turn checks the runtime once');
  t.diagnostic(`listings before the request: ${listings.length}, Enter to request within the watch's quiet: ${chat.headAt < checkedAt + WATCH_UP_MS}`);
});
