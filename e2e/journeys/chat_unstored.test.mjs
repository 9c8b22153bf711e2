// A question the chat's transcript cannot keep is never sent: with the
// session's transcript turned into a folder the store cannot append to, the
// question reaches neither the stand-in runtime nor the records, its text
// stays in the composer and the user reads why; once the transcript is back,
// the same text is sent as it stands. A text with half of a surrogate pair
// (set by script, as no keyboard types one) is refused before anything of it
// leaves, and the composer states how long a message may be before one that
// is too long can be sent. With "Use docs" on, the web search on, or both,
// a question the transcript cannot keep asks nothing of the documents (no
// embedding of it reaches the runtime) and sends no search, and nothing of
// it is sealed or logged; with the transcript back, the same turn retrieves,
// searches and is answered.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { clickWhenFree, holds, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditChain, auditEvents, dataDir, interactionRows, openChatWith, present, texts, waitGate } from '../lib/journey.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { BRAVE, localChatWithSearchKey, searchJourney } from '../lib/standin-search.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const THIS = fileURLToPath(import.meta.url);
const EMBED = 'nomic-embed-text:latest';
// Longer than a turn takes to ask anything once Enter is pressed.
const QUIET = 3000;

const MODEL = 'llama3:8b';
const WAIT = 30000;
// The figures the composer states (web/src/lib/messageText.ts), as English writes them.
const MAX = 4_700_000;

const activeDir = (home) => join(dataDir(home), 'sessions', 'active');
const composerText = (driver) => driver.executeScript("return document.querySelector('.loquenta__input').value");
const messageCount = (driver) => driver.executeScript("return document.querySelectorAll('.loquenta__message').length");
// Toasts expire on their own: one may go between finding and reading it.
const toasts = (driver) => texts(driver, '.toast').catch(() => []);
const sendSeals = (home) => auditEvents(home).filter((e) => e === 'audit.ai_chat.send').length;

// What a paste or a script puts into the composer, through the page's own
// input handling.
async function setComposer(driver, script) {
  await driver.executeScript(`
    const el = document.querySelector('.loquenta__input');
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    set.call(el, ${script});
    el.dispatchEvent(new Event('input', { bubbles: true }));`);
}

async function pressEnter(driver) {
  await driver.executeScript(`document.querySelector('.loquenta__input').dispatchEvent(
    new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))`);
}

if (!process.env.ZV_PRIVATE_NET) {
  test('a question the transcript cannot keep is not sent, and stays in the composer with the reason', { timeout: 300000 }, unsentTurns);
  test('nor are its documents asked or its web search sent', { timeout: 400000 }, (t) =>
    runInPrivateNet(t, THIS, [BRAVE], 'documents and web search of an unstored question'));
} else {
  test('documents and web search of an unstored question', { timeout: 380000 }, (t) =>
    searchJourney(t, { models: [MODEL, EMBED], loaded: [MODEL] }, 'chat-unstored-failed.png', unstoredWithDocsAndSearch));
}

async function unsentTurns(t) {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await openChatWith(driver, MODEL);

  // --- a first turn saves the chat ---
  runtime.nextChat({ chunks: ['First answer.'] });
  await send(driver, 'first question');
  await waitFor(async () => (await messageCount(driver)) === 2 && (await texts(driver, '.loquenta__message--assistant .loquenta__message-body'))[0] === 'First answer.', WAIT, 'the first answer');
  await idle(driver);
  let id;
  await waitFor(async () => {
    const metas = existsSync(activeDir(home)) ? readdirSync(activeDir(home)).filter((f) => f.endsWith('.meta.json')) : [];
    id = metas[0]?.replace('.meta.json', '');
    return metas.length === 1 && existsSync(join(activeDir(home), `${id}.jsonl`))
      && readFileSync(join(activeDir(home), `${id}.jsonl`), 'utf8').trim().split('\n').length === 2;
  }, WAIT, 'the first turn on disk');
  const transcript = join(activeDir(home), `${id}.jsonl`);
  const kept = readFileSync(transcript, 'utf8');
  await waitFor(async () => interactionRows(home).length === 2 && sendSeals(home) === 1, WAIT, 'the first turn recorded');
  const chats = runtime.requestsTo('/api/chat').length;

  // --- the store refuses the next question ---
  rmSync(transcript);
  mkdirSync(transcript);
  await send(driver, 'second question');
  await waitFor(async () => (await toasts(driver)).some((x) =>
    x.startsWith('Not sent: the message could not be saved in this chat (') && x.endsWith('It is back in the composer.')),
  WAIT, 'the reason the question was not sent');
  await idle(driver);
  assert.equal(await composerText(driver), 'second question');
  await saveScreenshot(driver, 'chat-unstored-01-refused.png');
  // The turn has ended, and its question was to be stored before anything of it left.
  assert.equal(runtime.requestsTo('/api/chat').length, chats, 'no request reached the runtime');
  assert.equal(await messageCount(driver), 2, 'the chat shows no question without its place on disk');
  assert.equal(interactionRows(home).length, 2);
  assert.equal(sendSeals(home), 1);

  // --- the transcript is back: the same text goes as it stands ---
  rmSync(transcript, { recursive: true });
  writeFileSync(transcript, kept);
  runtime.nextChat({ chunks: ['Second answer.'] });
  // The notice lies over Send until it goes.
  await clickWhenFree(driver, '.loquenta__send', WAIT, 'Send');
  const second = await runtime.waitForRequest('/api/chat', (r) => JSON.stringify(r.json?.messages ?? []).includes('second question'));
  assert.equal(second.json.messages.at(-1).content, 'second question');
  await waitFor(async () => (await messageCount(driver)) === 4, WAIT, 'the second turn');
  await idle(driver);
  await waitFor(async () => readFileSync(transcript, 'utf8').trim().split('\n').length === 4, WAIT, 'the second turn on disk');
  const lines = readFileSync(transcript, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((l) => [l.role, l.content]), [
    ['user', 'first question'], ['assistant', 'First answer.'], ['user', 'second question'], ['assistant', 'Second answer.'],
  ]);
  assert.deepEqual([lines[3].provider, lines[3].model], ['local', MODEL]);

  // --- half of a surrogate pair: refused before anything of it leaves ---
  await setComposer(driver, "'broken \\ud800 text'");
  await pressEnter(driver);
  await waitFor(async () => (await toasts(driver)).includes(
    'Not sent: the message holds a broken character (half of a surrogate pair) that cannot be saved. Remove it and send again.'),
  WAIT, 'the broken character named');
  assert.equal(await driver.executeScript("return document.querySelector('.loquenta__input').value === 'broken \\ud800 text'"), true,
    'the text stays in the composer as it was');
  assert.equal(runtime.requestsTo('/api/chat').length, chats + 1, 'nothing reached the runtime');
  assert.equal(await messageCount(driver), 4);

  // --- a text longer than a message may be: the bound is stated, Send waits ---
  await setComposer(driver, `'a few words\\n'.repeat(${Math.ceil((MAX + 1) / 12)}).slice(0, ${MAX + 1})`);
  await waitFor(async () => (await texts(driver, '.loquenta__limit--over'))[0] === 'Too long to send: 4,700,001 characters, at most 4,700,000.',
    WAIT, 'the bound stated');
  assert.equal(await driver.findElement(By.css('.loquenta__send')).isEnabled(), false);
  await saveScreenshot(driver, 'chat-unstored-02-too-long.png');
  await pressEnter(driver);
  // A short text again: no note, and Send is back.
  await setComposer(driver, "'short again'");
  await waitFor(async () => !(await present(driver, '.loquenta__limit')), WAIT, 'the note to go');
  runtime.nextChat({ chunks: ['Third answer.'] });
  await clickWhenFree(driver, '.loquenta__send', WAIT, 'Send');
  await waitFor(async () => (await messageCount(driver)) === 6, WAIT, 'the third turn');
  await idle(driver);
  // The long text never left: the only request since is the short one's.
  const sent = runtime.requestsTo('/api/chat').slice(chats).map((r) => r.json.messages.at(-1).content);
  assert.deepEqual(sent, ['second question', 'short again']);
}

const searchLabel = (driver) =>
  driver.executeScript(`return document.querySelector('.composer-model-dropdown--search .composer-model-dropdown__button')?.textContent.trim() ?? ''`);

async function searchWith(driver, row) {
  await driver.findElement(By.css('.composer-model-dropdown--search .composer-model-dropdown__button')).click();
  await driver.findElement(By.xpath(`//button[@role='menuitemradio'][normalize-space()='${row}']`)).click();
  await waitFor(async () => (await searchLabel(driver)) === row, WAIT, `search: ${row}`);
}

async function useDocs(driver, on) {
  if ((await present(driver, '.rag-composer-toggle--on')) !== on) await driver.findElement(By.css('.rag-composer-toggle')).click();
  await waitFor(async () => (await present(driver, '.rag-composer-toggle--on')) === on, WAIT, `Use docs ${on ? 'on' : 'off'}`);
}

async function dismissToasts(driver) {
  for (const b of await driver.findElements(By.css('.toast__dismiss'))) await b.click().catch(() => {});
  await waitFor(async () => !(await present(driver, '.toast')), WAIT, 'the toasts to go');
}

async function unstoredWithDocsAndSearch(driver, home, runtime, search) {
  // --- a search key, added in the External Providers tab; the chat runs locally, a corpus of its own ---
  await localChatWithSearchKey(driver, home, MODEL, 'brave_search');
  await waitFor(async () => (await searchLabel(driver)) === 'Brave Search', WAIT, 'the search menu');
  await searchWith(driver, 'Search · off');
  await clickWhenFree(driver, 'button[aria-label="Open docs drawer"]', WAIT, 'Open docs drawer');
  await (await waitGate(driver, '.corpus-drawer__new')).click();
  await (await waitGate(driver, '.corpus-create-modal input[maxlength="120"]')).sendKeys('Project notes');
  await driver.findElement(By.css('.corpus-create-modal__confirm')).click();
  await waitGate(driver, '.corpus-item');
  // The corpus's notice may still be coming in over the drawer's corner.
  await clickWhenFree(driver, 'button[aria-label="Close docs drawer"]', WAIT, 'Close docs drawer');
  await waitFor(async () => !(await present(driver, '.corpus-drawer')), WAIT, 'the drawer to close');
  await dismissToasts(driver);

  // --- a first turn saves the chat ---
  runtime.nextChat({ chunks: ['First answer.'] });
  await send(driver, 'first question');
  await waitFor(async () => (await messageCount(driver)) === 2, WAIT, 'the first turn');
  await idle(driver);
  let id;
  await waitFor(async () => {
    id = existsSync(activeDir(home)) ? readdirSync(activeDir(home)).find((f) => f.endsWith('.meta.json'))?.replace('.meta.json', '') : undefined;
    return id !== undefined && existsSync(join(activeDir(home), `${id}.jsonl`))
      && readFileSync(join(activeDir(home), `${id}.jsonl`), 'utf8').trim().split('\n').length === 2;
  }, WAIT, 'the first turn on disk');
  await waitFor(async () => interactionRows(home).length === 2 && sendSeals(home) === 1, WAIT, 'the first turn recorded');
  const transcript = join(activeDir(home), `${id}.jsonl`);
  const kept = readFileSync(transcript, 'utf8');

  // --- the transcript cannot keep the next question, whatever the turn would use ---
  rmSync(transcript);
  mkdirSync(transcript);
  const chats = runtime.requestsTo('/api/chat').length;
  const chain = auditChain(home).length;
  const rows = interactionRows(home).length;
  assert.equal(runtime.requestsTo('/api/embed').length, 0);
  let typed = false;
  for (const [docs, searching, shot] of [[true, false, '03-docs'], [false, true, '04-search'], [true, true, '05-both']]) {
    await useDocs(driver, docs);
    await searchWith(driver, searching ? 'Brave Search' : 'Search · off');
    if (!typed) await send(driver, 'second question');
    else await clickWhenFree(driver, '.loquenta__send', WAIT, 'Send');
    typed = true;
    await waitFor(async () => (await toasts(driver)).some((x) =>
      x.startsWith('Not sent: the message could not be saved in this chat (') && x.endsWith('It is back in the composer.')),
    WAIT, `the reason, ${shot}`);
    await idle(driver);
    assert.equal(await composerText(driver), 'second question');
    await saveScreenshot(driver, `chat-unstored-${shot}.png`);
    await holds(async () => runtime.requestsTo('/api/embed').length === 0 && search.searches().length === 0
      && runtime.requestsTo('/api/chat').length === chats && interactionRows(home).length === rows
      && !auditEvents(home).slice(chain).some((e) => /^audit\.(rag|ai_chat|privacy_filter|session)\./.test(e)),
    QUIET, `nothing asked, searched, sealed or logged (${shot})`);
    assert.ok(!(await toasts(driver)).some((x) => x.includes('sent to your local model')), 'no notice of a send');
    assert.equal(await messageCount(driver), 2);
    await dismissToasts(driver);
  }

  // --- the transcript is back: the same turn retrieves, searches and is answered ---
  rmSync(transcript, { recursive: true });
  writeFileSync(transcript, kept);
  runtime.nextChat({ chunks: ['Second answer.'] });
  await clickWhenFree(driver, '.loquenta__send', WAIT, 'Send');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Search with Brave Search']")).click();
  const answered = await runtime.waitForRequest('/api/chat', (r) => JSON.stringify(r.json?.messages ?? []).includes('second question'));
  assert.equal(answered.json.messages.at(-1).content, 'second question');
  assert.ok(runtime.requestsTo('/api/embed').some((r) => String(r.json?.input).includes('second question')), 'the question was embedded');
  assert.equal(search.searches(BRAVE).length, 1);
  await idle(driver);
  await waitFor(async () => auditEvents(home).includes('audit.rag.query_executed'), WAIT, 'the query sealed');
  await saveScreenshot(driver, 'chat-unstored-06-answered.png');
}
