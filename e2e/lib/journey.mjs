// What journeys share, in one import: the gates before the shell, the files
// of the data directory, the save dialog, and the shell's own ways to a
// module or a menu item.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, until } from 'selenium-webdriver';

export { APP_DIR, auditChain, auditEvents, dataDir, filesHolding, interactionRows, readState, sealedPayloads, sessionMetas } from './data.mjs';
export { GATE_WAIT, passFirstRun, present, submitLock, texts, unlock, waitForOpenShell, waitGate, wake } from './gates.mjs';
import { passFirstRun, waitGate } from './gates.mjs';
import { auditChain } from './data.mjs';
import { waitFor } from './harness.mjs';
export { answerSaveDialog, cancelSaveDialog, closeByWindowManager, dialogWindows, fileChoosers, saveDialogTitle, saveScreen, tryAnswerSaveDialog, waitForSaveDialog } from './save_dialog.mjs';
export { By, Key };

// Opens a module and waits for its panel: a panel's code is fetched the first
// time it is shown.
export async function openModule(driver, id) {
  await driver.findElement(By.css(`.sidebar__module[data-module="${id}"]`)).click();
  await waitGate(driver, '.panel-body > *');
}

// Through the first-run gates to the chat, with `model` chosen in the
// runtime module, ready for a question.
export async function openChatWith(driver, model) {
  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, `.runtime-select option[value="${model}"]`)).click();
  await openModule(driver, 'loquenta');
  await waitGate(driver, '.loquenta__input');
}

// `clicking`, when given, is called right before the item is clicked.
export async function openMenuItem(driver, menuLabel, itemId, clicking = () => {}) {
  for (const trigger of await driver.findElements(By.css('.menu-bar .menu-trigger'))) {
    if ((await trigger.getText()) === menuLabel) {
      await trigger.click();
      break;
    }
  }
  const item = await driver.wait(until.elementLocated(By.css(`.menu-item[data-item="${itemId}"]`)), 10000);
  clicking();
  await item.click();
}

// When the newest chat's saving was sealed (milliseconds since the epoch),
// once it is: a new chat is saved right before its first answer's request
// is started, so what the core asks the runtime from then on is for that
// request.
export async function chatSavedAt(home, timeoutMs = 30000) {
  let at = 0;
  await waitFor(async () => {
    at = auditChain(home).findLast((e) => e.eventType === 'audit.session.created')?.timestampMs ?? 0;
    return at > 0;
  }, timeoutMs, 'the new chat saved');
  return at;
}

// The search path with every folder holding the desktop's opener (xdg-open)
// left out: Open Folder then shows the folder's path instead of a file manager.
export const pathWithoutOpener = () =>
  (process.env.PATH ?? '')
    .split(':')
    .filter((dir) => dir !== '' && !existsSync(join(dir, 'xdg-open')))
    .join(':');
