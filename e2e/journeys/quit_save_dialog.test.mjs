// Quit while the audit vault's PDF export waits in the save dialog, in each
// way a user quits from the window, with the real pointer and keyboard (the
// driver's own clicks and keys reach the page whatever the toolkit does with
// the user's): its close button, Ctrl+Q, File › Quit. Then while a chat's
// export asks whether to replace the file of that name already there (the
// close button, Ctrl+Q, Alt+F4), and while the save dialog shows an error of
// the toolkit's own (the window manager's close, as a taskbar gives it). The
// dialog ends as cancelled, the page hears the export end and nothing is
// written (the existing file keeps its bytes), and the shutdown runs, the app
// ending within its bound with its shutdown sealed last.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { invoke, saveScreenshot, startSession, waitEnabled, waitFor } from '../lib/harness.mjs';
import {
  auditEvents,
  By,
  closeByWindowManager,
  dialogWindows,
  fileChoosers,
  openMenuItem,
  openModule,
  passFirstRun,
  saveScreen,
  waitForSaveDialog,
  waitGate,
} from '../lib/journey.mjs';

const BOUND = 10000;
const WAIT = 30000;
const MODAL = '.audit-vault-modal';
const EXPORT_PDF = `${MODAL} [data-export="pdf"]`;
const SESSION = '1765000000000_abcdef';
const META = {
  id: SESSION, title: 'Launch plan', personaId: null, model: null, createdAt: '2025-12-06T05:46:40.000Z',
  updatedAt: '2025-12-06T05:46:40.000Z', messageCount: 1, archived: false, archivedAt: null,
};
const KEPT = "the user's own notes, not to be lost\n";

const xdo = (...args) =>
  execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 15000, killSignal: 'SIGKILL' });

// The app's main window on the display: its visible window under the app's name.
function mainWindow(pid) {
  const main = xdo('search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Zarn Vantor$').split('\n').filter(Boolean);
  assert.equal(main.length, 1, `the app's main windows ${main}`);
  return main[0];
}

// A press of the real pointer (XTEST) at the centre of `el`, in the main window.
async function pointerClick(driver, win, el) {
  const [x, y] = await driver.executeScript(`const r = arguments[0].getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, el);
  xdo('mousemove', '--window', win, String(x), String(y));
  xdo('click', '1');
}

async function fileTrigger(driver) {
  for (const trigger of await driver.findElements(By.css('.menu-bar .menu-trigger'))) {
    if ((await trigger.getText()) === 'File') return trigger;
  }
  throw new Error('no File menu');
}

// The key goes where the user put the focus: on the window, with a click on
// its File menu (which the dialogs leave uncovered; the title bar would start
// a move of the window).
async function focusWindow(driver, win) {
  await pointerClick(driver, win, await fileTrigger(driver));
}

const ways = {
  'close button': async (driver, win) => pointerClick(driver, win, await driver.findElement(By.css('.window-control--close'))),
  'Ctrl+Q': async (driver, win) => {
    await focusWindow(driver, win);
    xdo('key', '--clearmodifiers', 'ctrl+q');
  },
  // The dialog, centred over the window, covers the menu's Quit: the user
  // moves it aside first.
  'File › Quit': async (driver, win, dialog) => {
    xdo('windowmove', '--sync', dialog, '700', '450');
    await pointerClick(driver, win, await fileTrigger(driver));
    await pointerClick(driver, win, await waitGate(driver, '.menu-item[data-item="file.quit"]'));
  },
  // The window manager's close of the window that has the focus.
  'Alt+F4': async (driver, win) => {
    await focusWindow(driver, win);
    xdo('key', '--clearmodifiers', 'alt+F4');
  },
  // The window manager's close of the window, whichever has the focus.
  'taskbar close': async (driver, win) => {
    closeByWindowManager(win);
  },
};

// The dialogs on the display other than the save dialog: its question.
const questions = () => {
  const choosers = fileChoosers();
  return dialogWindows().filter((w) => !choosers.includes(w));
};

// Saves under the name the save dialog `win` offers, with its Save button's
// key (Alt+S), until something else asks; answers what asks. A key pressed
// the moment the dialog maps may be lost, and that key does nothing where
// the question has the focus (Return would replace the file).
async function saveAsOffered(win) {
  const deadline = Date.now() + WAIT;
  while (Date.now() < deadline) {
    try {
      xdo('windowactivate', '--sync', win);
      xdo('key', '--clearmodifiers', 'alt+s');
    } catch {
      // The dialog was hidden meanwhile, or the display was slow to answer.
    }
    try {
      await waitFor(async () => questions().length > 0, 5000, 'the question whether to replace the file');
      return questions()[0];
    } catch {
      // Not asked yet: pressed too early.
    }
  }
  try { saveScreen('quit-save-dialog-never-asked.png'); } catch { /* no capture */ }
  throw new Error('the save dialog never asked whether to replace the file');
}

// Answers the question `q` with `key` and waits for it to go.
async function answer(q, key) {
  xdo('windowactivate', '--sync', q);
  xdo('key', '--clearmodifiers', key);
  await waitFor(async () => questions().length === 0, WAIT, `the question gone on ${key}`);
}

// Every PDF anywhere in the session's home (where the dialog would save).
function pdfsIn(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name.toLowerCase().endsWith('.pdf'))
    .map((e) => join(e.parentPath ?? e.path, e.name));
}

// The page's calls, as they end, told on the window's output: the page is
// gone by the time the journey could ask it.
const TELL_ANSWERS = `window.__ipcTrace = Object.assign([], {
  push(entry) { console.log('[journey] the page heard back from ' + entry[0]); return 0; },
});`;

// Starts the app, opens the audit vault and its PDF export's save dialog;
// answers the session, the dialog's window and the app's main window.
async function exportWithDialogOpen(t) {
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver } = s;
  await passFirstRun(driver);
  await openMenuItem(driver, 'Tools', 'tools.openAuditVault');
  await waitGate(driver, MODAL);
  await driver.executeScript(TELL_ANSWERS);
  await (await waitEnabled(driver, EXPORT_PDF, WAIT, 'the export button')).click();
  const dialog = await waitForSaveDialog(WAIT);
  return { s, dialog, win: mainWindow(s.pids()[0]) };
}

// Quits `way`, then waits for the app to end within its bound, the page's
// `call` that waited for the dialog heard ended and the shutdown sealed last,
// with no dialog left.
async function quitEnds(t, s, way, win, dialog, call, shot) {
  const { driver, home } = s;
  const quitAt = Date.now();
  await ways[way](driver, win, dialog);
  await waitFor(async () => s.pids().length === 0, 30000, 'the app to end').catch(async (e) => {
    try { saveScreen(`${shot}.png`); } catch { /* no capture */ }
    await saveScreenshot(driver, `${shot}-page.png`).catch(() => {});
    throw e;
  });
  const took = Date.now() - quitAt;
  t.diagnostic(`ended ${took} ms after ${way}`);
  assert.ok(took < BOUND, `the app ended ${took} ms after ${way}`);
  assert.deepEqual(dialogWindows(), [], 'no dialog left on the display');
  assert.ok(s.log().includes(`[journey] the page heard back from ${call}`), `the page heard ${call} end`);
  assert.equal(auditEvents(home).at(-1), 'audit.lifecycle.shutdown_clean');
}

for (const way of ['close button', 'Ctrl+Q', 'File › Quit']) {
  test(`${way} with the save dialog of the audit PDF open ends the app, the export cancelled`, { timeout: 180000 }, async (t) => {
    const { s, dialog, win } = await exportWithDialogOpen(t);
    await quitEnds(t, s, way, win, dialog, 'export_audit_vault_pdf', `quit-save-dialog-${way}`);
    assert.deepEqual(pdfsIn(s.home), [], 'nothing written');
  });
}

// Starts the app with a saved chat, and a file under its text export's name
// in the folder the save dialog opens in (home); shows the chat's list.
async function chatToExport(t) {
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await waitGate(driver, 'body[data-ready="1"]');
  assert.deepEqual(await invoke(driver, 'sessions_create_meta', { id: SESSION, metaRaw: JSON.stringify(META) }), { ok: null });
  assert.deepEqual(await invoke(driver, 'sessions_append', { id: SESSION, line: '{"role":"user","content":"when is the launch"}' }), { ok: null });
  const existing = join(home, `${SESSION}.txt`);
  writeFileSync(existing, KEPT);
  await passFirstRun(driver);
  await openModule(driver, 'loquenta');
  await (await waitGate(driver, '.loquenta__toggle')).click();
  await waitGate(driver, '.session-drawer');
  await driver.executeScript(TELL_ANSWERS);
  return { s, existing, win: mainWindow(s.pids()[0]) };
}

// Picks the chat's text export and says save in its dialog, which asks
// whether to replace the file of that name; answers the dialog and question.
async function exportChatOntoItsFile(driver) {
  await (await waitGate(driver, `.session-item[data-session-id="${SESSION}"] .session-item__menu-button`)).click();
  await (await waitGate(driver, '.session-item-menu [data-action="export_txt"]')).click();
  const dialog = await waitForSaveDialog(WAIT);
  return { dialog, question: await saveAsOffered(dialog) };
}

// What the export left: the file keeps its bytes, and no other was written.
function nothingWritten(home, existing) {
  assert.equal(readFileSync(existing, 'utf8'), KEPT, 'the existing file keeps its bytes');
  assert.deepEqual(readdirSync(home).filter((n) => n.endsWith('.txt')), [`${SESSION}.txt`], 'nothing else written');
}

// The question is the app's own, in the main loop like its other dialogs: a
// close made while it is up ends it and the dialog as cancelled. Its "no"
// goes back to the dialog, which asks again on the same name; its "yes"
// (once, before) writes the export over the file.
for (const way of ['close button', 'Ctrl+Q', 'Alt+F4']) {
  test(`${way} while the save dialog asks to replace a file ends the app, the file untouched`, { timeout: 180000 }, async (t) => {
    const { s, existing, win } = await chatToExport(t);
    const { driver, home } = s;
    let { dialog, question } = await exportChatOntoItsFile(driver);
    if (way === 'close button') {
      await answer(question, 'alt+r');
      await waitFor(async () => readFileSync(existing, 'utf8').includes('when is the launch'), WAIT, 'the export written over the file');
      writeFileSync(existing, KEPT);
      ({ dialog, question } = await exportChatOntoItsFile(driver));
    }
    await answer(question, 'Escape');
    await waitFor(async () => fileChoosers().length === 1, WAIT, 'the save dialog back after the "no"');
    await saveAsOffered(fileChoosers()[0]);

    await quitEnds(t, s, way, win, dialog, 'plugin:dialog|save', `quit-save-dialog-replace-${way}`);
    nothingWritten(home, existing);
  });
}

// The window `win` is kept above: its WM_TRANSIENT_FOR.
function transientFor(win) {
  try {
    const line = execFileSync('xprop', ['-id', win, 'WM_TRANSIENT_FOR'], { encoding: 'utf8', timeout: 15000, killSignal: 'SIGKILL' });
    const m = /window id # (0x[0-9a-f]+)/.exec(line);
    return m ? String(parseInt(m[1], 16)) : null;
  } catch {
    return null; // gone meanwhile
  }
}

// The toolkit's own prompts run a loop of their own, each over the save
// dialog (its error on a folder that is not there): a close of the window
// made meanwhile is carried out once that loop has returned.
test('the window manager\'s close while the save dialog shows an error of its own ends the app', { timeout: 180000 }, async (t) => {
  const { s, existing, win } = await chatToExport(t);
  const { driver, home } = s;
  // The dialog takes keys once it has asked; back from the "no", a path in a
  // folder that is not there, and save.
  const { dialog, question } = await exportChatOntoItsFile(driver);
  await answer(question, 'Escape');
  await waitFor(async () => fileChoosers().length === 1, WAIT, 'the save dialog back after the "no"');
  const [back] = fileChoosers();
  xdo('windowactivate', '--sync', back);
  xdo('key', '--clearmodifiers', 'ctrl+a');
  xdo('type', '--delay', '5', join(home, 'no such folder', 'notes.txt'));
  xdo('key', '--clearmodifiers', 'alt+s');
  await waitFor(async () => questions().some((q) => transientFor(q) === back), WAIT, 'the save dialog\'s error');

  await quitEnds(t, s, 'taskbar close', win, dialog, 'plugin:dialog|save', 'quit-save-dialog-error');
  nothingWritten(home, existing);
});
