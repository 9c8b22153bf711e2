// The product's main job, end to end against a stand-in runtime at its real
// address: the runtime panel detects it, a model is synced for the whole
// session, a message with an e-mail address leaves only as a placeholder and
// comes back restored, everything is sealed and recorded; stop, a runtime
// failure, an answer the runtime cuts off (told as the local runtime's) and
// the not-loaded gate; then a session's life: rename, archive,
// read-only preview, restore, and delete with an exported copy.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { assertReadable, readColours } from '../lib/contrast.mjs';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import {
  answerSaveDialog,
  auditChain,
  auditEvents,
  dataDir,
  interactionRows,
  openModule,
  passFirstRun,
  present,
  readState,
  texts,
  waitGate,
} from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const DEFAULT_ANSWERER = readFileSync(new URL('../../web/src/personas/builtin/default/answerer.md', import.meta.url), 'utf8').trimEnd();

const MODEL = 'llama3:8b';
const WAIT = 30000;

const sessionsDir = (home, scope) => join(dataDir(home), 'sessions', scope);
// The turns' maps; the chats' values lie in a folder of their own.
const roundtripFiles = (home) => {
  const dir = join(dataDir(home), 'vault', 'scrubber-roundtrip');
  return existsSync(dir) ? readdirSync(dir).filter((name) => name !== 'chats') : [];
};
const chatValueFiles = (home) => {
  const dir = join(dataDir(home), 'vault', 'scrubber-roundtrip', 'chats');
  return existsSync(dir) ? readdirSync(dir).filter((name) => name.endsWith('.json')).map((name) => join(dir, name)) : [];
};

async function lastAssistant(driver) {
  const items = await driver.findElements(By.css('.loquenta__message--assistant'));
  return items[items.length - 1];
}

async function assistantTexts(driver) {
  return texts(driver, '.loquenta__message--assistant .loquenta__message-body');
}

// Counted inside the page in one step: a driver-side element search can trip
// over a message list that is being redrawn.
async function messageCount(driver) {
  return driver.executeScript("return document.querySelectorAll('.loquenta__message').length");
}

async function openDrawer(driver) {
  if (!(await present(driver, '.session-drawer'))) {
    await driver.findElement(By.css('.loquenta__toggle')).click();
    await waitGate(driver, '.session-drawer');
  }
}

async function rowMenu(driver, id, action) {
  const row = await waitGate(driver, `.session-item[data-session-id="${id}"]`);
  await row.findElement(By.css('.session-item__menu-button')).click();
  await driver.findElement(By.css(`.session-item-menu [data-action="${action}"]`)).click();
}

function readMeta(home, scope, id) {
  return readFileSync(join(sessionsDir(home, scope), `${id}.meta.json`), 'utf8');
}

test('a local chat turn with scrub and restore, stop, errors, the gate and a session\'s life', { timeout: 600000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL, 'phi3:mini'] }).start();
  t.after(() => runtime.stop());
  const exportDir = mkdtempSync(join(tmpdir(), 'zv-export-'));
  t.after(() => rmSync(exportDir, { recursive: true, force: true }));
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;

  await passFirstRun(driver);

  // --- the Local tab finds the runtime ---
  await openModule(driver, 'ai_runtime');
  await waitFor(async () => (await texts(driver, '.runtime-status-badge'))[0] === 'Runtime detected', WAIT, 'the runtime badge');
  assert.ok((await texts(driver, '.status-card'))[0].includes('2 local models detected'));
  await saveScreenshot(driver, 'chat-01-runtime-detected.png');

  // --- choose the model and sync it for the whole session ---
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  await waitFor(async () => auditEvents(home).includes('audit.ai_runtime.model_selected'), WAIT, 'the model_selected seal');
  const selected = auditChain(home).find((e) => e.eventType === 'audit.ai_runtime.model_selected');
  assert.equal(selected.activeModelHash, MODEL);
  assert.deepEqual(JSON.parse(selected.payloadHash), { provider: 'ollama', model: MODEL });
  await driver.findElement(By.css('.runtime-sync')).click();
  await waitGate(driver, '.sync-confirm');
  await driver.findElement(By.css('.sync-confirm input[value="session"]')).click();
  await saveScreenshot(driver, 'chat-02-sync-dialog.png');
  await driver.findElement(By.css('.sync-confirm .btn--primary')).click();
  const load = await runtime.waitForRequest('/api/generate', (r) => r.json?.model === MODEL);
  assert.equal(load.json.keep_alive, -1);
  await waitFor(async () => (await texts(driver, '.status-card'))[2]?.includes(`\u2068${MODEL}\u2069 is loaded in the local runtime`),
    WAIT, 'the loaded model');
  await saveScreenshot(driver, 'chat-03-synced.png');
  await waitFor(async () => auditEvents(home).includes('audit.ai_runtime.model_synced'), WAIT, 'the model_synced seal');

  // --- a turn with an e-mail address ---
  await openModule(driver, 'loquenta');
  await waitGate(driver, '.loquenta__model-strip');
  assert.deepEqual(await texts(driver, '.loquenta__model-strip .eyebrow'), ['LOADED:']);
  await saveScreenshot(driver, 'chat-04-empty-chat.png');
  runtime.nextChat({ chunks: ['Sure, I will **mail** ', '[EMAIL_01]', ' about it today.'], delayMs: 30 });
  await send(driver, 'mail alice@example.com about it');
  const chat = await runtime.waitForRequest('/api/chat');
  assert.ok(chat.body.includes('[EMAIL_01]'), chat.body);
  assert.ok(!chat.body.includes('alice@example.com'), 'the address never left the interface');
  assert.equal(chat.json.model, MODEL);
  // The default persona's answerer prompt is the system message.
  assert.deepEqual(chat.json.messages, [
    { content: DEFAULT_ANSWERER, role: 'system' },
    { content: 'mail [EMAIL_01] about it', role: 'user' },
  ]);
  await waitFor(async () => (await assistantTexts(driver))[0]?.includes('alice@example.com'), WAIT, 'the restored answer');
  await idle(driver);
  assert.equal((await assistantTexts(driver))[0], 'Sure, I will mail alice@example.com about it today.');
  assert.equal(await (await lastAssistant(driver)).findElement(By.css('strong')).getText(), 'mail');
  assert.deepEqual(await texts(driver, '.per-turn-pii-badge__pill'), ['1 PII', '1 PII']);
  await saveScreenshot(driver, 'chat-05-restored-answer.png');

  // Session files: the meta in its key order and two transcript lines.
  let sessionId;
  await waitFor(async () => {
    const metas = existsSync(sessionsDir(home, 'active')) ? readdirSync(sessionsDir(home, 'active')).filter((f) => f.endsWith('.meta.json')) : [];
    if (metas.length !== 1) return false;
    sessionId = metas[0].replace('.meta.json', '');
    return JSON.parse(readMeta(home, 'active', sessionId)).messageCount === 2;
  }, WAIT, 'the session meta with two messages');
  const meta = JSON.parse(readMeta(home, 'active', sessionId));
  assert.deepEqual(Object.keys(meta), ['id', 'title', 'personaId', 'model', 'createdAt', 'updatedAt', 'messageCount',
    'archived', 'archivedAt', 'engineChoice', 'externalSelection', 'searchSelection']);
  assert.equal(meta.title, 'mail alice@example.com about it');
  assert.equal(meta.model, MODEL);
  assert.equal(meta.engineChoice, 'local_only');
  const lines = readFileSync(join(sessionsDir(home, 'active'), `${sessionId}.jsonl`), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(lines.length, 2);
  assert.deepEqual(Object.keys(lines[0]), ['id', 'role', 'content', 'createdAt', 'pii']);
  assert.equal(lines[0].content, 'mail alice@example.com about it');
  assert.deepEqual(Object.keys(lines[1]), ['id', 'role', 'content', 'createdAt', 'personaId', 'personaLabel', 'provider', 'model', 'pii']);
  assert.equal(lines[1].content, 'Sure, I will **mail** alice@example.com about it today.');
  assert.deepEqual([lines[1].provider, lines[1].model], ['local', MODEL]);

  // The interaction log and the audit trail.
  await waitFor(async () => interactionRows(home).length >= 2, WAIT, 'two interaction rows');
  const rows = interactionRows(home);
  assert.deepEqual(rows.map((r) => r.direction), ['user_to_local', 'local_to_user']);
  assert.equal(rows[0].content, 'mail alice@example.com about it');
  assert.deepEqual(rows[1].model, { name: MODEL, route: 'local', version: '' });
  assert.equal(rows[0].sessionId, sessionId);
  await waitFor(async () => auditEvents(home).includes('audit.ai_chat.receive'), WAIT, 'the receive seal');
  const events = auditEvents(home);
  const at = (e) => events.indexOf(e);
  for (const e of ['audit.session.created', 'audit.inference.started', 'audit.inference.route_checked',
    'audit.ai_chat.send', 'audit.inference.completed', 'audit.ai_chat.receive']) {
    assert.ok(at(e) >= 0, `${e} in ${JSON.stringify(events)}`);
  }
  assert.ok(at('audit.session.created') < at('audit.ai_chat.send'), JSON.stringify(events));
  // The send seal follows the core's acceptance of the request, so a short answer can complete before it.
  assert.ok(at('audit.ai_chat.send') < at('audit.ai_chat.receive'), JSON.stringify(events));
  assert.ok(at('audit.inference.started') < at('audit.inference.route_checked'), JSON.stringify(events));
  assert.ok(at('audit.inference.route_checked') < at('audit.inference.completed'), JSON.stringify(events));
  assert.ok(at('audit.inference.completed') < at('audit.ai_chat.receive'), JSON.stringify(events));
  assert.deepEqual(roundtripFiles(home), [], 'the round-trip map was removed by the reverse step');
  // The chat keeps the values it replaced for its later turns, never in the clear.
  assert.deepEqual(chatValueFiles(home).map((f) => f.split('/').at(-1)), [`${sessionId}.json`]);
  assert.ok(!readFileSync(chatValueFiles(home)[0]).includes('alice@example.com'), 'the chat\'s values are sealed');

  // --- stop mid-stream ---
  runtime.nextChat({ chunks: ['Once ', 'upon ', 'a ', 'time'], delayMs: 50, stallAfter: 2 });
  await send(driver, 'tell me a long story');
  await waitFor(async () => (await assistantTexts(driver))[1] === 'Once upon', WAIT, 'the first tokens');
  await saveScreenshot(driver, 'chat-06-streaming.png');
  // The red stop button and the red line it leaves read in every theme.
  const readings = { stop: await readColours(driver, await driver.findElement(By.css('.loquenta__send--abort'))) };
  await driver.findElement(By.css('.loquenta__send--abort')).click();
  await waitFor(async () => (await texts(driver, '.loquenta__message-error'))[0] === 'Stopped by you.', WAIT, 'the stop text');
  readings.stoppedLine = await readColours(driver, await driver.findElement(By.css('.loquenta__message-error')));
  assertReadable(readings);
  await idle(driver);
  assert.equal(await present(driver, '.toast'), false, 'a stop raises no failure toast');
  await saveScreenshot(driver, 'chat-07-stopped.png');
  await waitFor(async () => auditEvents(home).filter((e) => e === 'audit.ai_chat.receive').length === 2, WAIT, 'the second receive');
  const receive = auditChain(home).filter((e) => e.eventType === 'audit.ai_chat.receive')[1];
  assert.equal(receive.riskTier, 'medium');

  // --- the runtime fails with 500 ---
  runtime.nextChat({ status: 500, errorBody: '{"error":"boom"}' });
  await send(driver, 'hello again');
  await waitFor(async () => (await texts(driver, '.loquenta__message-error')).includes('The runtime returned an unexpected status: 500.'),
    WAIT, 'the status text');
  await waitFor(async () => (await texts(driver, '.toast')).some((x) => x.includes('Inference failed')), WAIT, 'the failure toast');
  await saveScreenshot(driver, 'chat-08-runtime-500.png');
  await idle(driver);

  // --- the runtime closes its connection mid-answer: named, its reason after ---
  runtime.nextChat({ chunks: ['Half ', 'an ', 'answer'], delayMs: 20, cutAfter: 2 });
  await send(driver, 'tell me everything');
  await waitFor(async () => (await texts(driver, '.loquenta__message-error')).some((x) =>
    x.startsWith('The answer from the local runtime broke off or could not be read (') && !x.includes('provider')),
  WAIT, 'the broken answer named as the local runtime\'s');
  await saveScreenshot(driver, 'chat-08b-runtime-cut.png');
  await idle(driver);

  // --- the model was unloaded: the gate offers a sync and the turn goes on ---
  runtime.loaded.clear();
  runtime.nextChat({ chunks: ['Yes, ', 'I am here.'] });
  const before = runtime.requestsTo('/api/generate').length;
  await send(driver, 'are you there?');
  await waitGate(driver, '.routing-gate__card--not-loaded');
  assert.equal(await driver.findElement(By.css('.routing-gate__primary')).getText(), `Sync \u2068${MODEL}\u2069`);
  await saveScreenshot(driver, 'chat-09-gate-not-loaded.png');
  await driver.findElement(By.css('.routing-gate__primary')).click();
  await waitFor(async () => runtime.requestsTo('/api/generate').length > before, WAIT, 'the sync from the gate');
  await waitFor(async () => (await assistantTexts(driver)).includes('Yes, I am here.'), WAIT, 'the answer after the sync');
  await idle(driver);
  assert.equal(await present(driver, '.routing-gate'), false);
  await saveScreenshot(driver, 'chat-10-after-gate.png');
  assert.equal(await messageCount(driver), 10);

  // --- rename, archive (banner), restore, delete with export ---
  await openDrawer(driver);
  await saveScreenshot(driver, 'chat-11-drawer.png');
  await rowMenu(driver, sessionId, 'rename');
  const field = await waitGate(driver, '.session-item__rename-input');
  await field.sendKeys(Key.END, ...Array(60).fill(Key.BACK_SPACE), 'Mail plan', Key.ENTER);
  await waitFor(async () => JSON.parse(readMeta(home, 'active', sessionId)).title === 'Mail plan', WAIT, 'the renamed meta');

  await rowMenu(driver, sessionId, 'archive');
  await waitFor(async () => existsSync(join(sessionsDir(home, 'archive'), `${sessionId}.meta.json`)), WAIT, 'the archived files');
  const archived = JSON.parse(readMeta(home, 'archive', sessionId));
  assert.equal(archived.archived, true);
  assert.equal(typeof archived.archivedAt, 'string');
  assert.equal(existsSync(join(sessionsDir(home, 'active'), `${sessionId}.meta.json`)), false);
  await waitFor(async () => (await messageCount(driver)) === 0, WAIT, 'the chat to clear');
  await driver.findElement(By.css('.session-drawer__archive')).click();
  await (await waitGate(driver, `.archive-view .session-item[data-session-id="${sessionId}"] .session-item__title`)).click();
  await waitGate(driver, '.loquenta__readonly-banner');
  // The chat's title stands isolated in its own direction within the sentence.
  assert.equal((await texts(driver, '.loquenta__readonly-banner span'))[0], 'Viewing archived session — \u2068Mail plan\u2069');
  assert.equal(await present(driver, '.loquenta__composer'), false, 'a preview has no composer');
  assert.equal(await messageCount(driver), 10);
  await saveScreenshot(driver, 'chat-12-archive-preview.png');
  await driver.findElement(By.css('.loquenta__readonly-banner button')).click();

  await openDrawer(driver);
  await driver.findElement(By.css('.session-drawer__archive')).click();
  await (await waitGate(driver, `.archive-view .session-item[data-session-id="${sessionId}"] [data-action="restore"]`)).click();
  await waitFor(async () => existsSync(join(sessionsDir(home, 'active'), `${sessionId}.meta.json`)), WAIT, 'the restored files');
  assert.equal(JSON.parse(readMeta(home, 'active', sessionId)).archived, false);
  // The chat's carried values went to the archive with it and came back.
  const values = join(dataDir(home), 'vault', 'scrubber-roundtrip', 'chats', `${sessionId}.json`);
  assert.ok(existsSync(values), 'a restored chat keeps its values');
  await driver.findElement(By.css('.archive-view__back')).click();

  await rowMenu(driver, sessionId, 'delete');
  await waitGate(driver, '.persona-modal--delete');
  await driver.findElement(By.css('.persona-modal--delete input[type="checkbox"]')).click();
  const confirm = await driver.findElement(By.css('.session-delete__confirm'));
  assert.equal(await confirm.getText(), 'Export and delete');
  assert.equal(await confirm.isEnabled(), false);
  await driver.findElement(By.css('.session-delete__input')).sendKeys('  Mail plan ');
  await saveScreenshot(driver, 'chat-13-delete-dialog.png');
  await confirm.click();
  const exported = join(exportDir, 'mail-plan.jsonl');
  await answerSaveDialog(exported);
  await waitFor(async () => !existsSync(join(sessionsDir(home, 'active'), `${sessionId}.meta.json`)), WAIT, 'the deleted files');
  assert.equal(readFileSync(exported, 'utf8').trim().split('\n').length, 10);
  await waitFor(async () => auditEvents(home).includes('audit.session.deleted'), WAIT, 'the delete seal');
  assert.equal(existsSync(values), false, 'the deleted chat\'s values went with it');
  const trail = auditEvents(home).filter((e) => e.startsWith('audit.session.') && e !== 'audit.session.created');
  assert.deepEqual(trail.filter((e) => /archived|restored|exported|deleted/.test(e)), [
    'audit.session.archived', 'audit.session.restored', 'audit.session.exported', 'audit.session.deleted',
  ]);
  await saveScreenshot(driver, 'chat-14-deleted.png');
  assert.equal(readState(home).preferences.selectedLocalModel, MODEL);
});
