// What a pipeline turn with "Use docs" hands the external provider, end to
// end: a stand-in Claude API at its real host name (private network and mount
// namespaces, a test CA) and the stand-in local runtime, with a corpus of the
// user's notes indexed through the docs drawer. The local model's plan repeats
// the user's address as its placeholder, adds an address of its own and ends
// in a NUL and half a character (a lone surrogate's escape): the provider reads
// the plan filtered under the turn's map (the new address as the next
// placeholder, the NUL and the half character as U+FFFD) and the passages of
// the notes, filtered too, while the local stages never read them. The stages
// panel shows the plan with the user's values back. The seal that the
// inference with the passages started comes after the request carrying them,
// and the retrieval row links it. A turn stopped while the external stage's
// TLS handshake is under way sent no passage: no such seal, no retrieval row.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { dismissToasts, lastAnswer } from '../lib/answers.mjs';
import { idle, send } from '../lib/composer.mjs';
import { clickWhenFree, holds, saveScreenshot, waitFor } from '../lib/harness.mjs';
import { dataDir, interactionRows, openModule, present, sealedPayloads, texts, waitGate } from '../lib/journey.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { startWithClaudeKey } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-pipeline-filter-0123456789';
const MODEL = 'llama3:8b';
const EMBED = 'nomic-embed-text:latest';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
const PREFIX = 'You have access to documents from the user\'s corpus "Project notes".';
const STARTED = 'audit.rag.augmented_inference_started';
// The values of the user, of the notes and of the local model's plan.
const RAW = ['alice@example.com', 'bob@example.org', 'jane.roe@example.com'];

// A corpus "Project notes" holding one note, indexed through the drawer, and
// "Use docs" switched on.
async function indexNotes(driver, home, runtime) {
  await driver.findElement(By.css('button[aria-label="Open docs drawer"]')).click();
  await (await waitGate(driver, '.corpus-drawer__new')).click();
  await (await waitGate(driver, '.corpus-create-modal input[maxlength="120"]')).sendKeys('Project notes');
  await driver.findElement(By.css('.corpus-create-modal__confirm')).click();
  await waitFor(async () => !(await present(driver, '.corpus-create-modal')), WAIT, 'the create dialog to close');
  const row = await waitGate(driver, '.corpus-item');
  const [id] = readdirSync(join(dataDir(home), 'corpora'));
  const docs = join(dataDir(home), 'corpora', id, 'docs');
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, 'notes.md'), 'Ask bob@example.org about the May launch.\n');
  await row.findElement(By.css('.corpus-item__menu-button')).click();
  for (const item of await driver.findElements(By.css('.corpus-item-menu [role="menuitem"]'))) {
    if ((await item.getText()) !== 'Reindex') continue;
    await item.click();
    break;
  }
  await waitFor(async () => (await texts(driver, '.toast')).some((x) => x.includes('Reindex complete')), WAIT, 'the reindex');
  assert.ok(runtime.requestsTo('/api/embed').length > 0, 'the note was embedded');
  await dismissToasts(driver);
  await clickWhenFree(driver, 'button[aria-label="Close docs drawer"]', WAIT, 'Close docs drawer');
  await waitFor(async () => !(await present(driver, '.corpus-drawer')), WAIT, 'the drawer to close');
  await driver.findElement(By.css('.rag-composer-toggle')).click();
  await waitGate(driver, '.rag-composer-toggle--on');
}

if (!process.env.ZV_PRIVATE_NET) {
  test('a pipeline turn with Use docs hands the provider only filtered text', { timeout: 420000 }, (t) =>
    runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'filtered pipeline turns inside the private network'));
} else {
  test('filtered pipeline turns inside the private network', { timeout: 400000 }, async (t) => {
    const { home, provider, runtime, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, models: [MODEL, EMBED], loaded: [MODEL] });
    await dismissToasts(driver);
    await openModule(driver, 'loquenta');
    await waitGate(driver, '.loquenta__model-strip');
    await indexNotes(driver, home, runtime);

    // --- the plan and the passages reach the provider filtered ---
    runtime.nextChat({ chunks: ['<plan>Ask [EMAIL_01] about the launch,', ' then write to jane.roe@example.com today\u0000tail\ud800</plan>'] });
    provider.nextChat({ chunks: ['Write to ', '[EMAIL_01]', ' and [EMAIL_03] about May.'] });
    runtime.nextChat({ chunks: ['Kindly write to [EMAIL_01] and [EMAIL_03] about May.'] });
    const chatsBefore = runtime.requestsTo('/api/chat').length;
    // The first Enter answers the route picker with the pipeline it offers first.
    await (await waitGate(driver, '.loquenta__input')).click();
    await driver.actions({ async: true }).sendKeys('mail alice@example.com about the launch', Key.ENTER).perform();
    await waitGate(driver, '.engine-choice-pill--pipeline');
    const sent = await provider.waitForRequest((r) => r.method === 'POST' && r.path === '/v1/messages', WAIT);
    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver))?.seal.startsWith('Sealed'), WAIT, 'the seal line');

    for (const value of RAW) assert.ok(!sent.body.includes(value), `${value} never reaches the provider: ${sent.body}`);
    assert.ok(!sent.body.includes('\\u0000'), 'no raw NUL reaches the provider');
    assert.deepEqual(sent.json.messages.at(-2), {
      role: 'assistant',
      content: '<plan>Ask [EMAIL_01] about the launch, then write to [EMAIL_03] today\uFFFDtail\uFFFD</plan>',
    });
    const system = typeof sent.json.system === 'string' ? sent.json.system : JSON.stringify(sent.json.system);
    assert.ok(system.includes(PREFIX), system);
    assert.ok(system.includes('[notes.md]\nAsk [EMAIL_02] about the May launch.'), system);
    assert.deepEqual(sent.json.messages[0], { role: 'user', content: 'mail [EMAIL_01] about the launch' });
    const local = runtime.requestsTo('/api/chat').slice(chatsBefore).map((r) => JSON.stringify(r.json));
    assert.equal(local.length, 2);
    assert.ok(local.every((b) => !b.includes('May launch')), 'the local stages never read the passages');

    const done = await lastAnswer(driver);
    assert.equal(done.error, '');
    assert.equal(done.body.trim(), 'Kindly write to alice@example.com and jane.roe@example.com about May.');
    // The plan as the user reads it: their own values back in it.
    assert.equal(done.plan, '<plan>Ask alice@example.com about the launch, then write to jane.roe@example.com today\uFFFDtail\uFFFD</plan>');
    await driver.executeScript(`document.querySelector('.loquenta__message--assistant:last-of-type [data-stage="local_plan"]')?.scrollIntoView({ block: 'center' })`);
    await saveScreenshot(driver, 'pipeline-filtered-1-plan-restored.png');
    // Back at the end of the chat, which then follows the next answer again.
    await driver.executeScript(`const el = document.querySelector('.loquenta__messages'); el.scrollTop = el.scrollHeight;`);

    // Sealed once the request carrying the passages had left, and linked from the retrieval row.
    const started = sealedPayloads(home, STARTED);
    assert.equal(started.length, 1);
    assert.ok(started[0].timestampMs >= sent.at, `sealed at ${started[0].timestampMs}, the request arrived at ${sent.at}`);
    await waitFor(async () => interactionRows(home).length >= 5, WAIT, 'the interaction rows');
    const rows = interactionRows(home);
    assert.deepEqual(rows.map((r) => r.direction), ['rag_retrieval', 'local_to_user', 'api_to_local', 'user_to_local', 'local_to_user']);
    assert.equal(rows[0].linkedAuditSeal, started[0].sealHash);
    assert.equal(rows[1].content, done.plan);

    // --- a stop while the external stage's TLS handshake is under way ---
    const asking = provider.chatRequests().length;
    const connected = provider.connections.length;
    runtime.nextChat({ chunks: ['<plan>look it up</plan>'] });
    // Long enough that the stop lands while the handshake waits on a busy
    // machine, short of the core's 15 s connect time-out.
    provider.handshakeDelayMs = 10000;
    await send(driver, 'and the budget?');
    await waitFor(async () => provider.connections.length > connected && (await lastAnswer(driver))?.stages.external === 'running', WAIT,
      'the external stage connecting');
    await (await waitGate(driver, '.loquenta__send--abort')).click();
    await waitFor(async () => (await lastAnswer(driver))?.error.includes('Stopped by you.'), WAIT, 'the stop message');
    await idle(driver);
    await waitFor(async () => sealedPayloads(home, 'audit.ai_chat.receive').length === 2, WAIT, 'the stopped turn sealed');
    await holds(async () => provider.chatRequests().length === asking, provider.handshakeDelayMs + 2000, 'no request reached the provider');
    provider.handshakeDelayMs = 0;
    assert.deepEqual(sealedPayloads(home, 'audit.ai_chat.receive').at(-1).payload.stagesExecuted, ['local_plan']);
    assert.equal(sealedPayloads(home, STARTED).length, 1, 'no inference with the passages started');
    // The plan had left: the exchange is recorded, without the passages.
    await waitFor(async () => interactionRows(home).length >= 8, WAIT, 'the stopped turn rows');
    assert.deepEqual(interactionRows(home).slice(5).map((r) => r.direction), ['local_to_user', 'user_to_local', 'local_to_user']);
    await saveScreenshot(driver, 'pipeline-filtered-2-stopped-at-handshake.png');
  });
}
