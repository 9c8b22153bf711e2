// Answers from the user's own files: a corpus is created and its documents
// folder shown in its row (and named in the toast when no file manager can
// open it), its embedding model
// is missing (needs pull) until the runtime has it, two documents are
// re-indexed with the progress pill and the result toast. A "Use docs" turn
// stopped before its request left leaves no retrieval row, in particular none
// under the id the chat is then saved with, and no seal that an inference
// with its passages started; the next one sends the retrieval context first,
// recorded and sealed.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { clickWhenFree, holds, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditChain, auditEvents, chatSavedAt, dataDir, interactionRows, sessionMetas, openModule, passFirstRun, present, texts, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';
const EMBED = 'nomic-embed-text:latest';
const WAIT = 30000;
// Longer than the core waits for a loaded-model check: an answer request not
// seen by then was not sent.
const QUIET = 3000;
const PREFIX = 'You have access to documents from the user\'s corpus "Project notes". Ground your answer in the provided documents.';

const corporaDir = (home) => join(dataDir(home), 'corpora');
// Whether the desktop's opener is installed where the app would look for it.
const opener = () => (process.env.PATH ?? '').split(':').some((dir) => dir !== '' && existsSync(join(dir, 'xdg-open')));

async function rowMenu(driver, action) {
  const row = await waitGate(driver, '.corpus-item');
  await row.findElement(By.css('.corpus-item__menu-button')).click();
  const items = await driver.findElements(By.css('.corpus-item-menu [role="menuitem"]'));
  for (const item of items) if ((await item.getText()) === action) return item.click();
  throw new Error(`no menu item ${action}`);
}

test('a corpus from creation to a "Use docs" turn', { timeout: 600000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;

  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  await waitFor(async () => (await texts(driver, '.runtime-status-badge'))[0] === 'Runtime detected', WAIT, 'the runtime badge');
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  await waitFor(async () => auditEvents(home).includes('audit.ai_runtime.model_selected'), WAIT, 'the model choice');

  // --- create "Project notes" ---
  await openModule(driver, 'loquenta');
  await waitGate(driver, '.loquenta__model-strip');
  assert.deepEqual(await texts(driver, '.rag-composer-toggle--disabled'), ['Use docs']);
  await driver.findElement(By.css('button[aria-label="Open docs drawer"]')).click();
  await waitGate(driver, '.corpus-drawer');
  assert.deepEqual(await texts(driver, '.corpus-drawer .session-drawer__empty h3'), ['No corpora yet']);
  await driver.findElement(By.css('.corpus-drawer__new')).click();
  await waitGate(driver, '.corpus-create-modal');
  await driver.findElement(By.css('.corpus-create-modal input[maxlength="120"]')).sendKeys('Project notes');
  await saveScreenshot(driver, 'corpora-01-create.png');
  await driver.findElement(By.css('.corpus-create-modal__confirm')).click();
  await waitFor(async () => !(await present(driver, '.corpus-create-modal')), WAIT, 'the create dialog to close');
  await waitGate(driver, '.corpus-item');

  const ids = readdirSync(corporaDir(home));
  assert.equal(ids.length, 1);
  const id = ids[0];
  assert.match(id, /^\d+_[a-z0-9]{6}$/);
  const metaPath = join(corporaDir(home), id, 'meta.json');
  const meta0 = JSON.parse(readFileSync(metaPath, 'utf8'));
  assert.deepEqual(Object.keys(meta0), ['id', 'title', 'embedModel', 'embedDim', 'createdAt', 'updatedAt', 'docCount', 'chunkCount', 'lastIndexedAt']);
  assert.deepEqual({ ...meta0, createdAt: 0, updatedAt: 0 }, {
    id, title: 'Project notes', embedModel: 'nomic-embed-text', embedDim: 768, createdAt: 0, updatedAt: 0, docCount: 0, chunkCount: 0, lastIndexedAt: null,
  });
  await waitFor(async () => auditEvents(home).includes('audit.rag.corpus_created'), WAIT, 'the corpus_created seal');

  // --- where its documents go: shown in the row, opened or not ---
  const docs = join(corporaDir(home), id, 'docs');
  await waitFor(async () => (await texts(driver, '.corpus-item__folder-path'))[0] === docs, WAIT, 'the documents folder in the row');
  if (!opener()) {
    // No file manager to open it with: the toast names the folder, then why, in words.
    await waitFor(async () => (await texts(driver, '.toast').catch(() => [])).some((x) =>
      x.includes('Could not open the corpus folder') &&
      x.includes(`The documents folder \u2068${docs}\u2069 could not be opened: \u2068no file manager opener (xdg-open) is installed\u2069.`)),
    WAIT, 'the folder named in the toast');
  }
  await saveScreenshot(driver, 'corpora-01b-folder.png');

  // --- the embedding model is missing: "needs pull" and the pull hint ---
  assert.ok(await present(driver, '.corpus-item.corpus-item--active.corpus-item--needs-pull'));
  assert.deepEqual(await texts(driver, '.corpus-item__needs-pull'), ['needs pull']);
  await rowMenu(driver, 'Reindex');
  await waitGate(driver, '.pull-model-popover');
  assert.equal((await texts(driver, '.pull-model-popover__command'))[0], 'ollama pull nomic-embed-text');
  await saveScreenshot(driver, 'corpora-02-needs-pull.png');
  assert.equal(runtime.requestsTo('/api/embed').length, 0, 'nothing was indexed');
  runtime.models.push(EMBED);
  const refresh = await driver.findElements(By.css('.pull-model-popover .btn'));
  await refresh[1].click();
  await waitFor(async () => !(await present(driver, '.pull-model-popover')), WAIT, 'the popover to close once the model is installed');
  assert.equal(await present(driver, '.corpus-item--needs-pull'), false);

  // --- two documents, re-index with the pill ---
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, 'plan.md'), '# Plan\n\nThe launch moves to March. The budget stays at forty thousand.\n');
  writeFileSync(join(docs, 'team.txt'), 'Ada leads the design review every Tuesday.\n');
  const release = runtime.holdEmbeds(1);
  await rowMenu(driver, 'Reindex');
  await waitFor(async () => (await texts(driver, '.reindex-pill__counter'))[0]?.startsWith('1/2'), WAIT, 'the pill at 1/2');
  // The corpus's title stands isolated in its own direction within the sentence.
  assert.equal((await texts(driver, '.reindex-pill__label'))[0], 'Reindexing "\u2068Project notes\u2069"');
  await saveScreenshot(driver, 'corpora-03-reindex-pill.png');
  release();
  let toast = '';
  await waitFor(async () => {
    toast = (await texts(driver, '.toast')).find((x) => x.includes('Reindex complete')) ?? '';
    return toast !== '';
  }, WAIT, 'the reindex toast');
  const chunks = Number(/"\u2068Project notes\u2069" — (\d+) chunks/.exec(toast)?.[1]);
  assert.ok(chunks >= 2, toast);
  assert.equal(await present(driver, '.reindex-pill'), false);
  await waitFor(async () => JSON.parse(readFileSync(metaPath, 'utf8')).docCount === 2, WAIT, 'the meta counts');
  const meta1 = JSON.parse(readFileSync(metaPath, 'utf8'));
  assert.equal(meta1.chunkCount, chunks);
  assert.equal(typeof meta1.lastIndexedAt, 'string');
  assert.ok((await texts(driver, '.corpus-item__counts'))[0].startsWith(`2 docs · ${chunks} chunks · Last indexed`));
  await saveScreenshot(driver, 'corpora-04-indexed.png');
  await waitFor(async () => auditEvents(home).includes('audit.rag.reindex_completed'), WAIT, 'the reindex seals');
  assert.ok(auditEvents(home).includes('audit.rag.reindex_started'));

  // --- a "Use docs" turn ---
  // The toast sits over the composer's toolbar until dismissed.
  for (const b of await driver.findElements(By.css('.toast__dismiss'))) await b.click();
  await waitFor(async () => !(await present(driver, '.toast')), WAIT, 'the toasts to go');
  await clickWhenFree(driver, 'button[aria-label="Close docs drawer"]', WAIT, 'Close docs drawer');
  await waitFor(async () => !(await present(driver, '.corpus-drawer')), WAIT, 'the drawer to close');
  await driver.findElement(By.css('.rag-composer-toggle')).click();
  await waitGate(driver, '.rag-composer-toggle--on');
  assert.equal((await texts(driver, '.rag-composer-toggle--on'))[0], 'Using \u2068Project notes\u2069');

  // --- a "Use docs" turn stopped while the core checks the loaded model,
  // after its passages were retrieved and before its request left ---
  // The query's embedding is held, so the routing gate's own check before it
  // is answered at once.
  const indexEmbeds = runtime.requestsTo('/api/embed').length;
  const releaseQuery = runtime.holdEmbeds(0);
  await send(driver, 'How much may we spend?');
  await runtime.waitForRequest('/api/embed', (r) => String(r.json?.input).includes('spend'), WAIT);
  assert.equal(runtime.requestsTo('/api/embed').length, indexEmbeds + 1, 'one query embedding');
  // Held long enough that the core checks the runtime again before the request.
  await runtime.outlastTurnCheck();
  // Every check is held from here on, the core's one before the request
  // until the stop has ended it: that request cannot leave first.
  const releaseChecks = runtime.holdLoadedChecks();
  releaseQuery();
  await runtime.heldCheckSince(await chatSavedAt(home), WAIT);
  await clickWhenFree(driver, '.loquenta__send--abort', WAIT, 'Stop');
  await waitFor(async () => (await texts(driver, '.loquenta__message-error')).at(-1) === 'Stopped by you.', WAIT, 'the stopped turn');
  releaseChecks();
  await idle(driver);
  await holds(async () => runtime.requestsTo('/api/chat').length === 0, QUIET, 'no answer request after the stop');
  assert.ok(auditEvents(home).includes('audit.rag.query_executed'), 'the passages were retrieved');
  assert.deepEqual(interactionRows(home), [], 'no row of the withdrawn turn');
  assert.ok(!auditEvents(home).includes('audit.rag.augmented_inference_started'), 'no inference started for the withdrawn turn');
  await saveScreenshot(driver, 'corpora-05-stopped-use-docs.png');

  // --- the next "Use docs" turn completes ---
  runtime.nextChat({ chunks: ['The launch moves to March [plan.md].'] });
  await send(driver, 'When is the launch?');
  const chat = await runtime.waitForRequest('/api/chat', () => true, WAIT);
  // The persona's own system message comes first, the retrieval context next;
  // the stopped question stays in the conversation.
  const messages = chat.json.messages;
  assert.deepEqual(messages.map((m) => [m.role, m.role === 'user' ? m.content : '']),
    [['system', ''], ['system', ''], ['user', 'How much may we spend?'], ['user', 'When is the launch?']]);
  assert.ok(!messages[0].content.startsWith(PREFIX), messages[0].content);
  const context = messages[1].content;
  assert.ok(context.startsWith(PREFIX), context);
  assert.ok(context.includes('[plan.md]\n# Plan'), context);
  assert.deepEqual(messages[messages.length - 1], { role: 'user', content: 'When is the launch?' });
  await waitFor(async () => (await texts(driver, '.loquenta__message--assistant .loquenta__message-body')).at(-1)?.includes('March'),
    WAIT, 'the answer');
  await idle(driver);
  await saveScreenshot(driver, 'corpora-06-use-docs-answer.png');
  await waitFor(async () => interactionRows(home).length >= 3, WAIT, 'the interaction rows');
  // Only the completed turn's own rows, all under the id its chat is saved
  // with: the stopped turn's retrieval is not filed there.
  await waitFor(async () => sessionMetas(home).length === 1, WAIT, 'the chat saved');
  const saved = sessionMetas(home).map((m) => m.id);
  assert.equal(typeof saved[0], 'string');
  await holds(async () => interactionRows(home).length === 3, QUIET, 'three rows');
  const rows = interactionRows(home);
  assert.deepEqual(rows.map((r) => r.direction), ['rag_retrieval', 'user_to_local', 'local_to_user']);
  assert.deepEqual([...new Set(rows.map((r) => r.sessionId))], saved);
  assert.equal(rows[0].content, context);
  assert.equal(rows[1].content, 'When is the launch?');
  // The one inference with passages that started is sealed, and its row links that seal.
  const started = auditChain(home).filter((e) => e.eventType === 'audit.rag.augmented_inference_started');
  assert.equal(started.length, 1);
  assert.equal(rows[0].linkedAuditSeal, started[0].sealHash);
  const events = auditEvents(home);
  for (const e of ['audit.rag.corpus_created', 'audit.rag.reindex_started', 'audit.rag.reindex_completed',
    'audit.rag.query_executed', 'audit.rag.augmented_inference_started']) {
    assert.ok(events.includes(e), `${e} in ${JSON.stringify(events)}`);
  }
  assert.ok(existsSync(metaPath));
});
