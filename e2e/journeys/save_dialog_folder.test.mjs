// The save dialog of an export says what it saves, and opens where the user
// last saved an export, also after a restart; before any export, or once that
// folder is gone, in the user's documents folder as the desktop names it,
// else in the home folder. Never in the folder the app was started from. Each
// dialog is answered with a bare file name, as a user who keeps the folder the
// dialog shows: where the file lands is the folder the dialog opened in.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { invoke, newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import {
  answerSaveDialog,
  openMenuItem,
  openModule,
  passFirstRun,
  present,
  saveDialogTitle,
  saveScreen,
  unlock,
  waitForSaveDialog,
  waitGate,
} from '../lib/journey.mjs';

const WAIT = 30000;
const SESSION = '1765000000000_abcdef';
const TITLE = 'Launch plan';
const META = {
  id: SESSION, title: TITLE, personaId: null, model: null, createdAt: '2025-12-06T05:46:40.000Z',
  updatedAt: '2025-12-06T05:46:40.000Z', messageCount: 1, archived: false, archivedAt: null,
};
const CHAT_EXPORT = {
  export_txt: `Export chat “\u2068${TITLE}\u2069” · TXT (branded)`,
  export_pdf: `Export chat “\u2068${TITLE}\u2069” · PDF (branded)`,
  export_jsonl: `Export chat “\u2068${TITLE}\u2069” · JSONL (raw)`,
};

// Picks an export in the chat's row menu; its save dialog opens.
async function chatExport(driver, action) {
  if (!(await present(driver, '.session-drawer'))) {
    await driver.findElement(By.css('.loquenta__toggle')).click();
    await waitGate(driver, '.session-drawer');
  }
  await (await waitGate(driver, `.session-item[data-session-id="${SESSION}"] .session-item__menu-button`)).click();
  await (await waitGate(driver, `.session-item-menu [data-action="${action}"]`)).click();
}

// The dialog `open` brings up says `title`; `typed` is saved in it, and the
// file is waited for at `expected`. With `shot`, the screen is kept as the
// user sees it, dialog and all.
async function save(open, title, typed, expected, shot = null) {
  await open();
  const win = await waitForSaveDialog();
  assert.equal(saveDialogTitle(win), title);
  if (shot) saveScreen(shot);
  await answerSaveDialog(expected, WAIT, { typed });
}

// The chat module; no runtime is needed to export a saved chat.
async function openChat(driver) {
  await openModule(driver, 'loquenta');
  await waitGate(driver, '.loquenta__toggle');
}

test('the save dialog says what it saves and opens in the last export folder, else documents, else home', { timeout: 300000 }, async (t) => {
  const home = newHome();
  t.after(() => removeHome(home));
  const docs = join(home, 'Papers');
  const out = join(home, 'exports', 'reports');
  mkdirSync(docs, { recursive: true });
  mkdirSync(out, { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\n');
  const env = { XDG_CONFIG_HOME: join(home, '.config') };

  const first = await startSession({ home, keepHome: true, env });
  let firstClosed = false;
  t.after(() => (firstClosed ? undefined : first.cleanup()));
  let driver = first.driver;
  await waitGate(driver, 'body[data-ready="1"]');
  assert.deepEqual(await invoke(driver, 'sessions_create_meta', { id: SESSION, metaRaw: JSON.stringify(META) }), { ok: null });
  assert.deepEqual(await invoke(driver, 'sessions_append', { id: SESSION, line: '{"role":"user","content":"when is the launch"}' }), { ok: null });
  await passFirstRun(driver);
  await openChat(driver);

  // No export yet: the documents folder. Then wherever the user went.
  await save(() => chatExport(driver, 'export_txt'), CHAT_EXPORT.export_txt, 'first.txt', join(docs, 'first.txt'), 'save-dialog-00-documents.png');
  await save(() => chatExport(driver, 'export_pdf'), CHAT_EXPORT.export_pdf, join(out, 'second.pdf'), join(out, 'second.pdf'));
  await save(() => chatExport(driver, 'export_jsonl'), CHAT_EXPORT.export_jsonl, 'third.jsonl', join(out, 'third.jsonl'));
  await saveScreenshot(driver, 'save-dialog-01-exported.png');

  // The audit vault's own dialog, shown by the core: titled and placed alike.
  await driver.findElement(By.css('.session-drawer [data-dialog-close]')).click();
  await waitFor(async () => !(await present(driver, '.session-drawer')), WAIT, 'the drawer to close');
  await openMenuItem(driver, 'Tools', 'tools.openAuditVault');
  await save(async () => (await waitGate(driver, '.audit-vault-modal [data-export="pdf"]')).click(),
    "Export today's audit vault · PDF", 'audit.pdf', join(out, 'audit.pdf'));
  await waitFor(async () => (await driver.findElements(By.css('.audit-vault-modal__export-ok'))).length > 0, WAIT, 'the export notice');
  await (await waitGate(driver, '.audit-vault-modal [data-dialog-close]')).click();

  // Another start keeps the folder.
  await first.cleanup();
  firstClosed = true;
  const second = await startSession({ home, keepHome: true, env });
  t.after(() => second.cleanup());
  driver = second.driver;
  await unlock(driver);
  await openChat(driver);
  await save(() => chatExport(driver, 'export_txt'), CHAT_EXPORT.export_txt, 'fourth.txt', join(out, 'fourth.txt'), 'save-dialog-02-after-restart.png');

  // That folder gone: the documents folder; that gone too: home.
  rmSync(join(home, 'exports'), { recursive: true, force: true });
  await save(() => chatExport(driver, 'export_txt'), CHAT_EXPORT.export_txt, 'fifth.txt', join(docs, 'fifth.txt'));
  rmSync(docs, { recursive: true, force: true });
  await save(() => chatExport(driver, 'export_txt'), CHAT_EXPORT.export_txt, 'sixth.txt', join(home, 'sixth.txt'));
});
