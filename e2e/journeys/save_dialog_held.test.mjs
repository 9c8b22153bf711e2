// A save dialog left open, again and again. The audit vault's PDF export
// opens the window's save dialog, which stays open for more than ten seconds
// with nobody at the page, then is cancelled or saved in turn; every third
// round the vault's folder is shown, its path copied and the viewer closed
// with Escape. The export's answer to the page waits the whole time the
// dialog is open: the window must live through every round, the page get
// each answer, and the page must answer a call afterwards, never reloaded.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { holds, invoke, startSession, waitEnabled, waitFor } from '../lib/harness.mjs';
import {
  answerSaveDialog,
  cancelSaveDialog,
  fileChoosers,
  GATE_WAIT,
  openMenuItem,
  passFirstRun,
  pathWithoutOpener,
  present,
  texts,
  waitForSaveDialog,
  waitGate,
} from '../lib/journey.mjs';

const ROUNDS = 30;
// Long enough for what the window's script engine lets go of when it is idle.
const HELD_MS = 10500;
const WAIT = 30000;
const MODAL = '.audit-vault-modal';
const EXPORT_PDF = `${MODAL} [data-export="pdf"]`;

// Whether `pid` still runs (a process that crashed stays a zombie until its
// parent, the driver, collects it).
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return false;
  }
}

// Open Folder, Copy path, then Escape closes the viewer.
async function copyFolderPath(driver, round) {
  const modal = await waitGate(driver, MODAL);
  await modal.findElement(By.xpath(".//button[normalize-space()='Open Folder']")).click();
  const copy = await waitGate(driver, `${MODAL} .vault-modal__folder button`);
  await copy.click();
  await waitFor(async () => (await copy.getText()) === 'Copied', GATE_WAIT, `round ${round}: the path copied`);
  await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => !(await present(driver, MODAL)), GATE_WAIT, `round ${round}: the viewer closed by Escape`);
}

// The window once died here now and then: an answer that waited for the
// dialog released the script context the page's message came in, tearing the
// script engine down while the page lived.
test('a save dialog held open, cancelled and saved thirty times, with the viewer between', {
  timeout: 1200000,
}, async (t) => {
  const exportDir = mkdtempSync(join(tmpdir(), 'zv-held-'));
  t.after(() => rmSync(exportDir, { recursive: true, force: true }));
  const s = await startSession({ env: { PATH: pathWithoutOpener() } });
  t.after(() => s.cleanup());
  const { driver } = s;
  await passFirstRun(driver);
  const [pid] = s.pids();
  await driver.executeScript('window.__zvHeldMark = 1');

  for (let round = 1; round <= ROUNDS; round++) {
    const what = `round ${round}`;
    const save = round % 2 === 0;
    if (!(await present(driver, MODAL))) await openMenuItem(driver, 'Tools', 'tools.openAuditVault');
    (await waitEnabled(driver, EXPORT_PDF, WAIT, `${what}: the export button`)).click();
    const dialog = await waitForSaveDialog(WAIT);
    // Nobody at the page meanwhile: no script, no click, only the process looked at.
    await holds(async () => running(pid), HELD_MS, `${what}: the window with its save dialog open`);
    if (save) {
      await answerSaveDialog(join(exportDir, `round-${round}.pdf`), WAIT);
    } else {
      await cancelSaveDialog(dialog, WAIT);
    }
    await waitFor(async () => fileChoosers().length === 0, WAIT, `${what}: the dialog gone`);
    assert.deepEqual(s.pids(), [pid], `${what}: the same window process`);

    // The page got the export's answer: the button is free again, and the
    // notice says what became of it (a cancelled export says nothing).
    await waitEnabled(driver, EXPORT_PDF, WAIT, `${what}: the export's answer`);
    assert.deepEqual(
      { ok: (await texts(driver, `${MODAL}__export-ok`)).length, failed: await texts(driver, `${MODAL}__export-err`) },
      { ok: save ? 1 : 0, failed: [] },
      `${what}: the export's notice`,
    );
    assert.equal(existsSync(join(exportDir, `round-${round}.pdf`)), save, `${what}: the file`);
    const status = await invoke(driver, 'get_shell_status');
    assert.ok(status.ok && typeof status.ok === 'object', `${what}: the page's call answered: ${JSON.stringify(status)}`);
    assert.equal(await driver.executeScript('return window.__zvHeldMark'), 1, `${what}: the page never reloaded`);

    if (round % 3 === 0) await copyFolderPath(driver, round);
  }
  assert.ok(!s.log().includes("the page's process ended"), 'the page process never ended');
});
