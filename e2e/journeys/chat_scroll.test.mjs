// The chat stays where the user is while a long answer streams in and when it
// settles: a list pinned to the bottom stays at the bottom, a list the user
// scrolled up keeps showing what it showed.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { send } from '../lib/composer.mjs';
import { dataDir } from '../lib/data.mjs';
import { newHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { openChatWith, present, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';
const WAIT = 60000;
const PARAGRAPHS = 120;

// One chunk per paragraph: a long answer of many blocks.
const answer = (tag) =>
  Array.from({ length: PARAGRAPHS }, (_, i) =>
    `${tag} paragraph ${i}: ${'the quick brown fox jumps over the lazy dog '.repeat(3).trim()}.\n\n`);

// Where the list is: its scroll offset and distance from the bottom, and the
// message text at the middle of the list (or nearest it) with its offset on screen.
const WHERE = `
  const el = document.querySelector('.loquenta__messages');
  const box = el.getBoundingClientRect();
  const x = box.left + box.width / 2;
  // The paragraph at the middle, or the nearest one should the middle fall
  // between two paragraphs.
  const paragraphAt = (y) => {
    let node = document.elementFromPoint(x, y);
    while (node && node !== el && !(node.tagName === 'P' && node.closest('.loquenta__message-body'))) node = node.parentElement;
    return node && node !== el ? node : null;
  };
  let p = null;
  for (let d = 0; !p && d <= 40; d += 2) p = paragraphAt(box.top + box.height / 2 + d) || paragraphAt(box.top + box.height / 2 - d);
  return {
    top: el.scrollTop,
    fromBottom: el.scrollHeight - el.scrollTop - el.clientHeight,
    text: p ? p.textContent.slice(0, 40) : null,
    at: p ? Math.round(p.getBoundingClientRect().top) : null,
  };`;

// A few painted frames: the late layout of a settled answer has happened.
const frames = (driver) =>
  driver.executeAsyncScript(`const done = arguments[0]; let n = 0;
    const tick = () => (++n < 5 ? requestAnimationFrame(tick) : done());
    requestAnimationFrame(tick);`);

// Send comes back as the stream ends; the rest of an answer that came faster
// than the page draws follows, the answer marked finished with its last part.
const streaming = (driver) => present(driver, '.loquenta__send--abort, .loquenta__message--streaming');
const answerText = (driver) =>
  driver.executeScript(`const items = document.querySelectorAll('.loquenta__message--assistant .loquenta__message-body');
    return items.length ? items[items.length - 1].textContent : '';`);

test('a long streamed answer: the pinned view stays at the bottom, a scrolled-up view stays put', { timeout: 600000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await openChatWith(driver, MODEL);

  // --- pinned: the view follows the answer and stays at its end ---
  runtime.nextChat({ chunks: answer('First'), delayMs: 15 });
  await send(driver, 'write a long answer', WAIT);
  await waitFor(async () => (await answerText(driver)).includes('First paragraph 40'), WAIT, 'the answer to grow');
  await waitFor(async () => !(await streaming(driver)), WAIT, 'the answer to settle');
  assert.ok((await answerText(driver)).includes(`First paragraph ${PARAGRAPHS - 1}`));
  await frames(driver);
  const pinned = await driver.executeScript(WHERE);
  assert.ok(pinned.fromBottom <= 2, `the pinned view stays at the bottom: ${JSON.stringify(pinned)}`);
  await saveScreenshot(driver, 'chat-scroll-01-pinned-settled.png');

  // --- scrolled up mid-answer: the view keeps its place to the end ---
  let resume;
  runtime.nextChat({ chunks: answer('Second'), delayMs: 15, pauseAt: 60, resume: new Promise((ok) => (resume = ok)) });
  await send(driver, 'another long answer', WAIT);
  await waitFor(async () => (await answerText(driver)).includes('Second paragraph 59'), WAIT, 'half of the answer');
  await driver.executeScript(`const el = document.querySelector('.loquenta__messages');
    el.scrollTop = el.scrollTop - 3 * el.clientHeight;`);
  // The scroll event has been handled once a frame has passed.
  await frames(driver);
  const before = await driver.executeScript(WHERE);
  assert.ok(before.text !== null && before.fromBottom > 1000, JSON.stringify(before));
  resume();
  await waitFor(async () => !(await streaming(driver)), WAIT, 'the second answer to settle');
  assert.ok((await answerText(driver)).includes(`Second paragraph ${PARAGRAPHS - 1}`));
  await frames(driver);
  const after = await driver.executeScript(WHERE);
  assert.equal(after.top, before.top, `the scrolled-up view stays put: ${JSON.stringify({ before, after })}`);
  assert.deepEqual([after.text, after.at], [before.text, before.at]);
  await saveScreenshot(driver, 'chat-scroll-02-unpinned-settled.png');
});

const LONG_SESSION = '1765000000000_long50';
const LONG = 500;

// A saved chat of LONG messages, on disk before the app starts.
function seedLongSession(home) {
  const dir = join(dataDir(home), 'sessions', 'active');
  mkdirSync(dir, { recursive: true });
  const now = Date.now();
  const lines = Array.from({ length: LONG }, (_, i) => {
    const createdAt = new Date(now - (LONG - i) * 60000).toISOString();
    return JSON.stringify(
      i % 2 === 0
        ? { id: `${now}_u${i}`, role: 'user', content: `Question ${i}`, createdAt }
        : { id: `${now}_a${i}`, role: 'assistant', content: `Answer ${i} with **bold** text.\n\n- one\n- two`, createdAt },
    );
  });
  writeFileSync(join(dir, `${LONG_SESSION}.jsonl`), lines.join('\n') + '\n');
  const at = new Date(now).toISOString();
  writeFileSync(join(dir, `${LONG_SESSION}.meta.json`), JSON.stringify({
    id: LONG_SESSION, title: 'A long chat', personaId: null, model: null, createdAt: at, updatedAt: at,
    messageCount: LONG, archived: false, archivedAt: null, engineChoice: null, externalSelection: null, searchSelection: null,
  }));
}

// The list's scroll state, how many messages are drawn, and the first and
// last of them on screen; whether the view shows no message at all, and
// whether an answer on screen shows its raw markdown.
const LIST = `
  const el = document.querySelector('.loquenta__messages');
  const box = el.getBoundingClientRect();
  const items = [...document.querySelectorAll('.loquenta__message')];
  const seen = items.filter((li) => { const r = li.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; });
  const body = (li) => (li ? li.querySelector('.loquenta__message-body').innerText.trim().slice(0, 20) : null);
  return {
    top: el.scrollTop,
    fromBottom: el.scrollHeight - el.scrollTop - el.clientHeight,
    drawn: items.length,
    first: body(seen[0]),
    last: body(seen[seen.length - 1]),
    rawOnScreen: seen.filter((li) => li.querySelector('.loquenta__message-body').textContent.includes('**')).length,
  };`;

test('a long saved chat opens on its newest message, scrolls through all of it, and Home reaches its first', { timeout: 300000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const home = newHome();
  seedLongSession(home);
  const s = await startSession({ home });
  t.after(() => s.cleanup());
  const { driver } = s;
  await openChatWith(driver, MODEL);
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await (await waitGate(driver, `.session-item[data-session-id="${LONG_SESSION}"]`)).click();

  // The newest message at the bottom, drawn in full; only the messages near
  // the view are drawn.
  let where;
  await waitFor(async () => {
    where = await driver.executeScript(LIST);
    return where.last === `Answer ${LONG - 1} with bold`;
  }, WAIT, 'the newest message on screen');
  await frames(driver);
  where = await driver.executeScript(LIST);
  assert.equal(where.last, `Answer ${LONG - 1} with bold`, JSON.stringify(where));
  // Within the distance at which the list still follows new text.
  assert.ok(where.fromBottom <= 80, `the view stays at the bottom: ${JSON.stringify(where)}`);
  assert.equal(where.rawOnScreen, 0, JSON.stringify(where));
  assert.ok(where.drawn < LONG / 2, `only the messages near the view are drawn: ${JSON.stringify(where)}`);
  await saveScreenshot(driver, 'chat-scroll-03-long-chat-opened.png');

  // Scrolling up a page at a time by the wheel's way (the scroll offset),
  // every view shows messages, in order, a page further up each time.
  let above = LONG;
  for (let page = 0; page < 6; page++) {
    await driver.executeScript(`const el = document.querySelector('.loquenta__messages'); el.scrollTop -= el.clientHeight;`);
    await frames(driver);
    where = await driver.executeScript(LIST);
    const index = Number(/^(?:Question|Answer) (\d+)/.exec(where.first ?? '')?.[1]);
    assert.ok(index < above, `page ${page} shows older messages: ${JSON.stringify(where)}`);
    assert.ok(where.last !== null && where.rawOnScreen === 0, `page ${page}: ${JSON.stringify(where)}`);
    above = index;
  }
  // The scroll bar dragged to the middle of the chat shows its middle.
  await driver.executeScript(`const el = document.querySelector('.loquenta__messages'); el.scrollTop = (el.scrollHeight - el.clientHeight) / 2;`);
  await frames(driver);
  where = await driver.executeScript(LIST);
  const middle = Number(/^(?:Question|Answer) (\d+)/.exec(where.first ?? '')?.[1]);
  assert.ok(middle > LONG / 5 && middle < (4 * LONG) / 5, `the middle of the chat: ${JSON.stringify(where)}`);

  // Home on the list goes to the first message of the whole chat.
  const shown = await driver.executeScript(`const box = document.querySelector('.loquenta__messages').getBoundingClientRect();
    return [...document.querySelectorAll('.loquenta__message-body')].find((b) => { const r = b.getBoundingClientRect(); return r.top >= box.top && r.bottom <= box.bottom; });`);
  await shown.click();
  await driver.actions().sendKeys(Key.HOME).perform();
  await waitFor(async () => {
    where = await driver.executeScript(LIST);
    return where.top === 0 && where.first === 'Question 0';
  }, WAIT, 'Home to reach the first message').catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(where)}`);
  });
  await frames(driver);
  where = await driver.executeScript(LIST);
  assert.equal(where.rawOnScreen, 0, `the first answers are drawn in full: ${JSON.stringify(where)}`);
  await saveScreenshot(driver, 'chat-scroll-04-long-chat-home.png');
});
