// A question the chat's transcript cannot keep is never sent: with the
// session's transcript turned into a folder the store cannot append to, the
// question reaches neither the stand-in runtime nor the records, its text
// stays in the composer and the user reads why; once the transcript is back,
// the same text is sent as it stands. A text with half of a surrogate pair
// (set by script, as no keyboard types one) is refused before anything of it
// leaves, and the composer states how long a message may be before one that
// is too long can be sent.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { clickWhenFree, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditEvents, dataDir, interactionRows, openChatWith, present, texts } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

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

test('a question the transcript cannot keep is not sent, and stays in the composer with the reason', { timeout: 300000 }, async (t) => {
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
});
