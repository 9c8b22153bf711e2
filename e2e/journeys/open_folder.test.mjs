// A folder the file manager cannot open is shown. On a machine without the
// desktop's opener (the app's search path holds no xdg-open), Open Folder in
// the audit vault and in the interaction log says why in words, and shows
// the vault folder's path where it can be read, selected and copied, in
// every theme at 4.5:1 or more.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { assertReadable, readColours } from '../lib/contrast.mjs';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { dataDir, GATE_WAIT, openMenuItem, passFirstRun, pathWithoutOpener, present, texts, waitGate } from '../lib/journey.mjs';

const VIEWERS = [
  { item: 'tools.openAuditVault', modal: '.audit-vault-modal', shot: 'open-folder-audit-vault.png' },
  { item: 'tools.openInteractionLog', modal: '.interaction-log-modal', shot: 'open-folder-interaction-log.png' },
];

test('Open Folder without a file manager shows the vault folder, to read and copy', { timeout: 300000 }, async (t) => {
  const s = await startSession({ env: { PATH: pathWithoutOpener() } });
  t.after(() => s.cleanup());
  const { driver, home } = s;
  const vault = join(dataDir(home), 'vault');
  await passFirstRun(driver);

  for (const v of VIEWERS) {
    await openMenuItem(driver, 'Tools', v.item);
    const modal = await waitGate(driver, v.modal);
    const open = await modal.findElement(By.xpath(".//button[normalize-space()='Open Folder']"));
    await open.click();
    const note = await waitGate(driver, `${v.modal} .vault-modal__folder`);
    await saveScreenshot(driver, v.shot);
    assert.equal(await note.findElement(By.css('p')).getText(), 'Could not open the vault folder — no file manager opener (xdg-open) is installed');
    assert.doesNotMatch(await note.getText(), /os error|Failed to/);
    const path = await note.findElement(By.css('.vault-modal__folder-path'));
    assert.equal(await path.getText(), vault);
    // The path is whole on the screen and can be selected as text.
    const shown = await driver.executeScript(`const el = arguments[0];
      const r = el.getBoundingClientRect();
      const sel = window.getSelection();
      sel.selectAllChildren(el);
      const text = sel.toString();
      sel.removeAllRanges();
      return { text, inView: r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight,
        clipped: el.scrollWidth > el.clientWidth + 1 };`, path);
    assert.deepEqual(shown, { text: vault, inView: true, clipped: false });
    assertReadable({
      reason: await readColours(driver, await note.findElement(By.css('p'))),
      path: await readColours(driver, path),
    });
    const copy = await note.findElement(By.css('button'));
    assert.equal(await copy.getText(), 'Copy path');
    await copy.click();
    await waitFor(async () => (await copy.getText()) === 'Copied', GATE_WAIT, 'the copy to be confirmed');
    assert.deepEqual(await texts(driver, '.toast'), [], 'told in the viewer, not in a passing toast');
    await modal.findElement(By.css('[data-dialog-close]')).click();
    await waitFor(async () => !(await present(driver, v.modal)), GATE_WAIT, 'the viewer to close');
  }
});
