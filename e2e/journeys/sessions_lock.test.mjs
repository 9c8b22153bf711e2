// Sessions and the window's native dialogs against a stand-in runtime:
// "Abort and start new chat" keeps the aborted question in its own session
// and the next chat is named after its own first message; locking closes an
// open save dialog so that answering it afterwards writes nothing; one save
// dialog at a time; Quit with a save dialog open closes it and quits.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { idle, send } from '../lib/composer.mjs';
import { holds, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import {
  auditEvents,
  dataDir,
  fileChoosers,
  interactionRows,
  openChatWith,
  present,
  texts,
  tryAnswerSaveDialog,
  unlock,
  waitForSaveDialog,
  waitGate,
} from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';
const WAIT = 30000;
const ABORTED = 'What changed in the contract?';
const NEXT = 'Plan my week';

const activeDir = (home) => join(dataDir(home), 'sessions', 'active');
function sessions(home) {
  const dir = activeDir(home);
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((f) => f.endsWith('.meta.json'))
    .map((f) => {
      const id = f.replace('.meta.json', '');
      const meta = JSON.parse(readFileSync(join(dir, f), 'utf8'));
      const raw = existsSync(join(dir, `${id}.jsonl`)) ? readFileSync(join(dir, `${id}.jsonl`), 'utf8').trim() : '';
      return { id, meta, lines: raw === '' ? [] : raw.split('\n').map((l) => JSON.parse(l)) };
    });
}
const byTitle = (home, title) => sessions(home).find((x) => x.meta.title === title) ?? null;

async function openDrawer(driver) {
  if (!(await present(driver, '.session-drawer'))) {
    await driver.findElement(By.css('.loquenta__toggle')).click();
    await waitGate(driver, '.session-drawer');
  }
}

async function rowMenu(driver, id, action) {
  await openDrawer(driver);
  const row = await waitGate(driver, `.session-item[data-session-id="${id}"]`);
  await row.findElement(By.css('.session-item__menu-button')).click();
  await driver.findElement(By.css(`.session-item-menu [data-action="${action}"]`)).click();
}

test('abort and start new chat, then save dialogs under the lock and at Quit', { timeout: 600000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const exportDir = mkdtempSync(join(tmpdir(), 'zv-export-'));
  t.after(() => rmSync(exportDir, { recursive: true, force: true }));
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await openChatWith(driver, MODEL);

  // --- "Abort and start new chat" while the answer streams ---
  runtime.nextChat({ chunks: ['The notice ', 'period ', 'changed.'], delayMs: 50, stallAfter: 1 });
  await send(driver, ABORTED);
  await waitFor(async () => (await texts(driver, '.loquenta__message--assistant .loquenta__message-body'))[0] === 'The notice',
    WAIT, 'the first tokens');
  await openDrawer(driver);
  await driver.findElement(By.css('.session-drawer__new')).click();
  const confirm = await waitGate(driver, '.confirm-dialog');
  await saveScreenshot(driver, 'sessions-lock-1-abort-and-new.png');
  await confirm.findElement(By.css('.btn--primary')).click();
  await idle(driver);
  await waitFor(async () => byTitle(home, ABORTED)?.lines.length === 1, WAIT, 'the aborted question in its transcript');
  const aborted = byTitle(home, ABORTED);
  assert.deepEqual(aborted.lines.map((l) => [l.role, l.content]), [['user', ABORTED]]);
  assert.equal(aborted.meta.messageCount, 1);
  // Transcript and interaction log agree on the question.
  await waitFor(async () => interactionRows(home).some((r) => r.sessionId === aborted.id && r.content === ABORTED), WAIT,
    'the question in the interaction log');
  assert.equal(await present(driver, '.loquenta__message'), false, 'the new chat starts empty');

  // The next chat is its own session, named after its own first message.
  runtime.nextChat({ chunks: ['Monday: ', 'review.'] });
  await send(driver, NEXT);
  await idle(driver);
  await waitFor(async () => byTitle(home, NEXT)?.lines.length === 2, WAIT, 'the next chat saved under its own title');
  const next = byTitle(home, NEXT);
  assert.notEqual(next.id, aborted.id);
  assert.deepEqual(next.lines.map((l) => [l.role, l.content]), [['user', NEXT], ['assistant', 'Monday: review.']]);
  assert.ok(Date.parse(next.meta.createdAt) >= Date.parse(aborted.meta.createdAt));
  assert.deepEqual(byTitle(home, ABORTED).lines.map((l) => l.content), [ABORTED], 'the aborted session is left as it was');
  assert.equal(sessions(home).length, 2);
  await saveScreenshot(driver, 'sessions-lock-2-next-chat.png');

  // --- a save dialog open, then the lock: the dialog goes, answering it writes nothing ---
  await rowMenu(driver, aborted.id, 'export_txt');
  const dialog = await waitForSaveDialog();
  await driver.findElement(By.css('.window-control--lock')).click();
  await waitGate(driver, '.lock-screen');
  await waitFor(async () => fileChoosers().length === 0, WAIT, 'the save dialog to close with the lock');
  await saveScreenshot(driver, 'sessions-lock-3-locked.png');
  const afterLock = join(exportDir, 'after-lock.txt');
  tryAnswerSaveDialog(dialog, afterLock);
  await holds(async () => !existsSync(afterLock), 3000, 'nothing written after the lock');
  const events = auditEvents(home);
  const locked = events.lastIndexOf('audit.session.locked');
  assert.ok(locked >= 0, JSON.stringify(events));
  assert.ok(!events.slice(locked).includes('audit.session.exported'), JSON.stringify(events.slice(locked)));
  await unlock(driver);

  // --- one save dialog at a time; Quit with one open closes it and quits ---
  await rowMenu(driver, next.id, 'export_txt');
  await waitForSaveDialog();
  await rowMenu(driver, next.id, 'export_pdf').catch(() => {
    // The window may take no clicks while the dialog holds it: that is fine too.
  });
  await holds(async () => fileChoosers().length <= 1, 3000, 'a single save dialog');
  assert.equal(fileChoosers().length, 1);
  await saveScreenshot(driver, 'sessions-lock-4-one-dialog.png');
  // Quit in the title bar: the dialog goes, the safe shutdown runs, the app ends.
  await driver.findElement(By.css('.window-control--close')).click();
  await waitFor(async () => fileChoosers().length === 0, WAIT, 'the save dialog to close with Quit');
  await waitFor(async () => s.pids().length === 0, 60000, 'the app to quit');
  assert.equal(fileChoosers().length, 0);
  assert.ok(!auditEvents(home).slice(locked).includes('audit.session.exported'));
  assert.equal(readdirSync(exportDir).length, 0, 'no export was written');
});
