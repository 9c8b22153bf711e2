// The chat stays where the user is while a long answer streams in and when it
// settles: a list pinned to the bottom stays at the bottom, a list the user
// scrolled up keeps showing what it showed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { send } from '../lib/composer.mjs';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { openModule, passFirstRun, present, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';
const WAIT = 60000;
const PARAGRAPHS = 120;

// One chunk per paragraph: a long answer of many blocks.
const answer = (tag) =>
  Array.from({ length: PARAGRAPHS }, (_, i) =>
    `${tag} paragraph ${i}: ${'the quick brown fox jumps over the lazy dog '.repeat(3).trim()}.\n\n`);

// Where the list is: its scroll offset and distance from the bottom, and the
// message text at the middle of the list with its offset on screen.
const WHERE = `
  const el = document.querySelector('.loquenta__messages');
  const box = el.getBoundingClientRect();
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  let node = document.elementFromPoint(x, y);
  while (node && node !== el && !(node.tagName === 'P' && node.closest('.loquenta__message-body'))) node = node.parentElement;
  const p = node && node !== el ? node : null;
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

const streaming = (driver) => present(driver, '.loquenta__send--abort');
const answerText = (driver) =>
  driver.executeScript(`const items = document.querySelectorAll('.loquenta__message--assistant .loquenta__message-body');
    return items.length ? items[items.length - 1].textContent : '';`);

test('a long streamed answer: the pinned view stays at the bottom, a scrolled-up view stays put', { timeout: 600000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  await driver.findElement(By.css(`.runtime-select option[value="${MODEL}"]`)).click();
  await openModule(driver, 'loquenta');
  await waitGate(driver, '.loquenta__input');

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
