// A step sealed ahead of itself runs only once its seal is written. With the
// audit vault's folder made read-only just before a typed model deletion is
// confirmed (a read-only bind mount inside this run's own mount namespace:
// root passes any file mode), the runtime never receives the DELETE, the
// window says that the vault could not be written and why, and the chain
// holds neither the deletion nor a failure of it. Once the folder can be
// written again the same deletion runs, sealed before the runtime sees it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { clickInView, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditEvents, dataDir, openModule, passFirstRun, present, texts, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const WAIT = 30000;
const PHI = 'phi4_mini_instruct';
const row = `.model-card[data-model-id="${PHI}"] .ai-runtime-row-action`;

// The stand-in notes what the chain holds at the moment each DELETE arrives.
class DeletingRuntime extends StandInRuntime {
  constructor() {
    super({ models: ['llama3:8b', 'phi4-mini:latest'] });
    this.home = null;
    this.sealedAtDelete = [];
  }

  async handle(req, res) {
    if (new URL(req.url, 'http://127.0.0.1').pathname === '/api/delete') {
      this.sealedAtDelete.push(auditEvents(this.home).includes('audit.ai_runtime.model_deleted'));
    }
    return super.handle(req, res);
  }
}

// The folder read-only for every process of this run, and for no other.
function makeReadOnly(dir) {
  execFileSync('mount', ['--bind', dir, dir]);
  execFileSync('mount', ['-o', 'remount,bind,ro', dir]);
}

async function click(driver, css) {
  const el = await waitGate(driver, css);
  await clickInView(driver, el);
  return el;
}

async function openPhiRow(driver) {
  await driver.findElement(By.css('.runtime-tabs__tab[data-tab="catalog"]')).click();
  const header = await waitGate(driver, '.catalog-tier[data-tier="light"] .catalog-tier__header');
  if ((await header.getAttribute('aria-expanded')) !== 'true') await clickInView(driver, header);
  const card = await waitGate(driver, `.model-card[data-model-id="${PHI}"]`);
  const head = await card.findElement(By.css('.model-card__header'));
  if ((await head.getAttribute('aria-expanded')) !== 'true') await clickInView(driver, head);
  await waitFor(async () => (await texts(driver, row))[0]?.includes('Delete'), WAIT, 'the installed row');
}

async function typeDelete(driver) {
  await click(driver, `${row} .btn--danger`);
  const input = await waitGate(driver, '.ai-runtime-delete-modal__input');
  await input.sendKeys('delete');
  return driver.findElement(By.css('.ai-runtime-delete-modal__confirm'));
}

test('a model deletion whose seal cannot be written does not run, and says why', { timeout: 300000 }, async (t) => {
  const runtime = await new DeletingRuntime().start();
  t.after(() => runtime.stop());
  const session = await startSession();
  t.after(() => session.cleanup());
  const { driver, home } = session;
  runtime.home = home;
  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  await openPhiRow(driver);

  const hot = join(dataDir(home), 'vault', 'hot');
  const confirm = await typeDelete(driver);
  makeReadOnly(hot);
  try {
    await confirm.click();
    let shown = '';
    await waitFor(async () => {
      shown = (await texts(driver, '.toast')).find((x) => x.includes('The audit vault could not be written')) ?? '';
      return shown !== '';
    }, WAIT, 'the toast that the vault could not be written');
    assert.match(shown, /Delete failed: \u2068Phi-4 Mini Instruct\u2069/);
    assert.match(shown, /The audit vault could not be written, so nothing was done: \u2068Failed to open audit chain: Read-only file system/);
    assert.ok(!(await texts(driver, '.toast')).some((x) => x.includes('Model deleted')), 'no success is told');
    await waitFor(async () => !(await present(driver, '.ai-runtime-delete-modal')), WAIT, 'the dialog to close');
    assert.equal(runtime.requestsTo('/api/delete').length, 0, 'the runtime was not asked to delete');
    const events = auditEvents(home);
    assert.ok(!events.includes('audit.ai_runtime.model_deleted'), events.join());
    assert.ok(!events.includes('audit.ai_runtime.model_deleted.failed'), events.join());
    await saveScreenshot(driver, 'sealed-ahead-01-vault-unwritable.png');
  } finally {
    execFileSync('umount', [hot]);
  }

  // --- the folder writable again: the same deletion runs, sealed first ---
  for (const close of await driver.findElements(By.css('.toast button'))) await close.click().catch(() => {});
  await openPhiRow(driver);
  await (await typeDelete(driver)).click();
  const del = await runtime.waitForRequest('/api/delete', () => true, WAIT);
  assert.equal(del.json?.model, 'phi4-mini');
  assert.deepEqual(runtime.sealedAtDelete, [true], 'model_deleted was sealed before the DELETE');
  await waitFor(async () => (await texts(driver, '.toast')).some((x) => x.includes('Model deleted · \u2068Phi-4 Mini Instruct\u2069')), WAIT, 'the deleted toast');
  assert.ok(!auditEvents(home).includes('audit.ai_runtime.model_deleted.failed'));
  await saveScreenshot(driver, 'sealed-ahead-02-deleted.png');
});
