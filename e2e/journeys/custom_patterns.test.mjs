// The user's own scrub patterns, end to end against the stand-in runtime:
// three patterns are added in the privacy panel (one switched off), stay
// listed when the panel is left and opened again, are still there after a
// restart, and a chat turn's outbound text has the enabled ones' matches
// replaced by placeholders, restored in the answer. A pattern that could
// reach across messages (`b.*c`) matches within one: a new chat's turns
// reach the runtime as their system message, history and question, in
// their roles, with no joint between messages anywhere. No answer moves a
// joint: one ending in a NUL and the delimiter's letters, and one holding a
// whole joint, go out in every later request as written (each NUL as
// U+FFFD), in their roles, also after a restart, and nothing the vault
// keeps holds a shifted joint.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { unlock } from '../lib/gates.mjs';
import { auditChain, auditEvents, dataDir, interactionRows, openModule, passFirstRun, present, readState, sessionMetas, texts, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';
const WAIT = 30000;
const PATTERNS = [
  ['Staff ID', 'EMP-\\d{6}', 'custom_identifier'],
  ['Project', 'Project [A-Z]\\w+', 'custom_secret'],
  ['Ticket', 'TCK-\\d+', 'custom_other'],
];

async function openPrivacyTab(driver) {
  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, '.runtime-tabs__tab[data-tab="privacy"]')).click();
  await waitGate(driver, '#privacy-patterns-title');
}

const listed = (driver) => texts(driver, '.privacy-patterns__item strong');
const badge = async (driver) =>
  driver.executeScript("return document.querySelector('.privacy-filter__section-header .badge')?.textContent ?? ''");

async function addPattern(driver, [name, source, category]) {
  const before = (await listed(driver)).length;
  await driver.findElement(By.xpath("//button[text()='Add pattern']")).click();
  await waitGate(driver, '.privacy-pattern-modal');
  await driver.findElement(By.css('.privacy-pattern-modal input[placeholder="e.g. Internal employee ID"]')).sendKeys(name);
  await driver.findElement(By.css(`.privacy-pattern-modal select option[value="${category}"]`)).click();
  await driver.findElement(By.css('.privacy-pattern-modal input[spellcheck="false"]')).sendKeys(source);
  await waitFor(async () => (await texts(driver, '.privacy-pattern-modal code'))[0]?.length === 16, WAIT, 'the audit hash');
  await driver.findElement(By.css('.privacy-pattern-modal .btn--primary')).click();
  await waitFor(async () => (await listed(driver)).length === before + 1, WAIT, `the pattern ${name} in the list`);
}

test('custom patterns are kept across the panel and a restart and scrub a turn', { timeout: 900000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL] }).start();
  t.after(() => runtime.stop());
  const home = newHome();
  t.after(() => removeHome(home));
  const first = await startSession({ home, keepHome: true });
  let firstClosed = false;
  t.after(() => (firstClosed ? undefined : first.cleanup()));
  let driver = first.driver;
  await passFirstRun(driver);

  // A chosen model, loaded for the session, so that the chat can answer.
  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  await driver.findElement(By.css('.runtime-sync')).click();
  await waitGate(driver, '.sync-confirm');
  await driver.findElement(By.css('.sync-confirm input[value="session"]')).click();
  await driver.findElement(By.css('.sync-confirm .btn--primary')).click();
  await runtime.waitForRequest('/api/generate', (r) => r.json?.model === MODEL);

  // --- three patterns, the second switched off ---
  await openPrivacyTab(driver);
  for (const p of PATTERNS) await addPattern(driver, p);
  await driver.findElements(By.css('.privacy-patterns__item .toggle')).then((toggles) => toggles[1].click());
  await waitFor(async () => (await badge(driver)) === '2 active', WAIT, 'two active patterns');
  await saveScreenshot(driver, 'patterns-1-added.png');

  // Another tab and back: still listed.
  await (await waitGate(driver, '.runtime-tabs__tab[data-tab="local"]')).click();
  await waitFor(async () => !(await present(driver, '#privacy-patterns-title')), WAIT, 'the privacy tab to close');
  await (await waitGate(driver, '.runtime-tabs__tab[data-tab="privacy"]')).click();
  await waitFor(async () => (await listed(driver)).length === 3, WAIT, 'the patterns after switching tabs');
  assert.equal(await badge(driver), '2 active');

  // Kept in the data directory, readable by the owner only.
  const statePath = join(dataDir(home), 'reze-zadado-state.json');
  await waitFor(async () => readState(home)?.preferences?.privacyFilter?.customPatterns?.length === 3, WAIT, 'the saved patterns');
  const saved = readState(home).preferences.privacyFilter;
  assert.deepEqual(
    saved.customPatterns.map((p) => [p.name, p.regexSource, p.category, p.enabled]),
    PATTERNS.map(([n, s, c], i) => [n, s, c, i !== 1]),
  );
  assert.equal(saved.customPatternCount, 2);
  assert.equal(statSync(statePath).mode & 0o777, 0o600);
  assert.equal(auditEvents(home).filter((e) => e === 'audit.privacy_filter.custom_pattern_added').length, 3);
  await first.cleanup();
  firstClosed = true;

  // --- after a restart ---
  const second = await startSession({ home, keepHome: true });
  let secondClosed = false;
  t.after(() => (secondClosed ? undefined : second.cleanup()));
  driver = second.driver;
  await unlock(driver);
  await openPrivacyTab(driver);
  await waitFor(async () => (await listed(driver)).length === 3, WAIT, 'the patterns after the restart');
  assert.deepEqual(await listed(driver), PATTERNS.map(([n]) => n));
  assert.equal(await badge(driver), '2 active');
  await saveScreenshot(driver, 'patterns-2-after-restart.png');

  // --- a chat turn: the enabled patterns' matches leave as placeholders ---
  await openModule(driver, 'loquenta');
  runtime.nextChat({ chunks: ['Filed ', '[CUSTOM_OTHER_01]', ' for ', '[CUSTOM_IDENTIFIER_01]', '.'], delayMs: 20 });
  await send(driver, 'open TCK-4711 for EMP-123456 on Project Falcon');
  const chat = await runtime.waitForRequest('/api/chat');
  const user = chat.json.messages.at(-1);
  assert.equal(user.content, 'open [CUSTOM_OTHER_01] for [CUSTOM_IDENTIFIER_01] on Project Falcon');
  assert.ok(!chat.body.includes('EMP-123456') && !chat.body.includes('TCK-4711'), chat.body);
  await waitFor(
    async () => (await texts(driver, '.loquenta__message--assistant .loquenta__message-body'))[0]?.includes('Filed TCK-4711 for EMP-123456.'),
    WAIT,
    'the restored answer',
  );
  await saveScreenshot(driver, 'patterns-3-turn.png');
  // The state file still holds the patterns as written (no copy elsewhere).
  assert.deepEqual(JSON.parse(readFileSync(statePath, 'utf8')).preferences.privacyFilter.customPatterns, saved.customPatterns);
  await idle(driver);

  // --- a pattern that could reach across messages matches within one ---
  await openPrivacyTab(driver);
  await addPattern(driver, ['Span', 'b.*c', 'custom_secret']);
  await openModule(driver, 'loquenta');
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await (await waitGate(driver, '.session-drawer__new')).click();
  const shown = (role) => texts(driver, `.loquenta__message--${role} .loquenta__message-body`);
  await waitFor(async () => (await shown('assistant')).length === 0, WAIT, 'the new chat');
  if (await present(driver, '.session-drawer')) await driver.findElement(By.css('.loquenta__toggle')).click();
  const questions = ['bravo first', 'then charlie second', 'plain hello message'];
  const answers = ['Noted one.', 'Noted two.', 'Noted three.'];
  const before = runtime.requestsTo('/api/chat').length;
  for (const [i, question] of questions.entries()) {
    runtime.nextChat({ chunks: [answers[i]] });
    await send(driver, question);
    await waitFor(async () => (await shown('assistant'))[i] === answers[i], WAIT, `the answer to "${question}"`);
    await idle(driver);
  }
  await saveScreenshot(driver, 'patterns-4-within-messages.png');
  const chats = runtime.requestsTo('/api/chat').slice(before);
  assert.equal(chats.length, 3);
  // The system prompt leaves as the system message of every turn, its own
  // match of the pattern replaced within it.
  const system = chats[0].json.messages[0];
  assert.equal(system.role, 'system');
  assert.ok(system.content.startsWith('You are Tam'), system.content);
  for (const [i, chat] of chats.entries()) {
    const expected = [{ role: 'system', content: system.content }];
    for (let j = 0; j <= i; j++) {
      expected.push({ role: 'user', content: questions[j] });
      if (j < i) expected.push({ role: 'assistant', content: answers[j] });
    }
    assert.deepEqual(chat.json.messages.map(({ role, content }) => ({ role, content })), expected, `turn ${i + 1}`);
    assert.ok(!chat.body.includes('ZARN_PF_DELIM') && !chat.body.includes('\\u0000'), chat.body);
  }
  // What the chat shows is what was typed and answered, nothing of the
  // system prompt and no joint.
  assert.deepEqual(await shown('user'), [...questions]);
  assert.deepEqual(await shown('assistant'), answers);
  for (const body of await texts(driver, '.loquenta__message')) {
    assert.ok(!body.includes('ZARN_PF_DELIM') && !body.includes('\0') && !body.includes('Tamberlin'), body);
  }

  // --- answers that would move a joint ---
  // A model or provider may answer anything: one answer ends in a NUL and
  // the delimiter's letters (the next question would otherwise start with
  // them and a NUL, and the answer lose its tail), one holds a whole joint.
  const JOINT_LETTERS = '__ZARN_PF_DELIM_v1__';
  const tricky = [
    { question: 'fourth question', chunks: ['Noted four.', `\u0000${JOINT_LETTERS}`] },
    { question: 'fifth question', chunks: ['Noted', `\u0000${JOINT_LETTERS}\u0000`, 'five.'] },
  ];
  const carried = (chunks) => chunks.join('').replaceAll('\u0000', '\uFFFD');
  const history = [{ role: 'system', content: system.content }];
  for (const [i, question] of questions.entries()) history.push({ role: 'user', content: question }, { role: 'assistant', content: answers[i] });
  const sent = (chat) => chat.json.messages.map(({ role, content }) => ({ role, content }));
  const expectCarried = (chat, question, what) => {
    assert.deepEqual(sent(chat), [...history, { role: 'user', content: question }], what);
    assert.ok(!chat.body.includes(`${JOINT_LETTERS}\\u0000`), `${what}: a shifted joint in ${chat.body}`);
  };
  for (const [i, turn] of tricky.entries()) {
    const at = runtime.requestsTo('/api/chat').length;
    runtime.nextChat({ chunks: turn.chunks });
    await send(driver, turn.question);
    await waitFor(async () => (await shown('assistant')).length === questions.length + i + 1, WAIT, `the answer to "${turn.question}"`);
    await idle(driver);
    expectCarried(runtime.requestsTo('/api/chat')[at], turn.question, turn.question);
    history.push({ role: 'user', content: turn.question }, { role: 'assistant', content: carried(turn.chunks) });
  }
  const followUp = async (question, what) => {
    const at = runtime.requestsTo('/api/chat').length;
    runtime.nextChat({ chunks: ['Fine.'] });
    await send(driver, question);
    await waitFor(async () => runtime.requestsTo('/api/chat').length > at, WAIT, `the request of "${question}"`);
    await idle(driver);
    expectCarried(runtime.requestsTo('/api/chat')[at], question, what);
    history.push({ role: 'user', content: question }, { role: 'assistant', content: 'Fine.' });
  };
  await followUp('sixth question', 'the turn after both answers');
  await saveScreenshot(driver, 'patterns-5-joint-letters.png');

  // After a restart the chat is read back from disk: the same messages go out.
  const chatId = sessionMetas(home).find((m) => m.title === questions[0])?.id;
  assert.ok(chatId, JSON.stringify(sessionMetas(home)));
  const savedCount = history.length - 1;  // all but the system prompt
  await waitFor(async () => sessionMetas(home).find((m) => m.id === chatId)?.messageCount === savedCount, WAIT, 'the chat saved');
  await second.cleanup();
  secondClosed = true;
  const third = await startSession({ home, keepHome: true });
  t.after(() => third.cleanup());
  driver = third.driver;
  await unlock(driver);
  await openModule(driver, 'loquenta');
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await (await waitGate(driver, `.session-item[data-session-id="${chatId}"]`)).click();
  let reopened = [];
  await waitFor(async () => (reopened = await shown('user')).at(-1) === 'sixth question', WAIT, 'the chat after the restart')
    .catch((e) => assert.fail(`${e.message}; shown: ${JSON.stringify(reopened)}`));
  if (await present(driver, '.session-drawer')) await driver.findElement(By.css('.loquenta__toggle')).click();
  await followUp('seventh question', 'the turn after a restart');

  // The vault keeps each question as asked and each answer as written; no
  // seal holds any of the delimiter's letters.
  await waitFor(async () => interactionRows(home).some((r) => r.content === 'seventh question'), WAIT, 'the last question logged');
  const rows = interactionRows(home).filter((r) => r.sessionId === chatId);
  const asked = rows.filter((r) => r.direction.startsWith('user_to_')).map((r) => r.content);
  assert.deepEqual(asked, [...questions, ...tricky.map((turn) => turn.question), 'sixth question', 'seventh question']);
  const answered = rows.filter((r) => r.direction.endsWith('_to_user')).map((r) => r.content);
  assert.deepEqual(answered.slice(questions.length, questions.length + tricky.length), tricky.map((turn) => turn.chunks.join('')));
  for (const seal of auditChain(home)) assert.ok(!JSON.stringify(seal).includes(JOINT_LETTERS), JSON.stringify(seal));
});
