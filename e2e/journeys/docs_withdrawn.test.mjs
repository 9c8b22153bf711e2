// A "Use docs" turn the user withdraws leaves no record of its passages.
// Against the stand-in runtime and the stand-in search providers at their
// real addresses (private network and mount namespaces, a test CA): a new
// chat on the local route with a corpus in use; the first question is
// withdrawn at the web-search review ("Cancel send"), after its passages were
// retrieved. Nothing of it reaches the interaction log, and the next question,
// sent, leaves exactly its own rows under the id its chat is saved with.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { emptyComposer, idle, send } from '../lib/composer.mjs';
import { holds, waitFor } from '../lib/harness.mjs';
import { auditEvents, dataDir, interactionRows, openModule, passFirstRun, present, texts, waitGate } from '../lib/journey.mjs';
import { activateKey } from '../lib/provider_keys.mjs';
import { BRAVE, SEARCH_KEYS, searchJourney } from '../lib/standin-search.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';

const MODEL = 'llama3:8b';
const EMBED = 'nomic-embed-text:latest';
const WAIT = 30000;
const QUIET = 2000;
const THIS = fileURLToPath(import.meta.url);
const WITHDRAWN = 'When is the launch?';

if (!process.env.ZV_PRIVATE_NET) {
  test('a withdrawn "Use docs" turn against stand-in runtime and search', { timeout: 300000 }, (t) =>
    runInPrivateNet(t, THIS, [BRAVE], 'withdrawn docs turn inside the private network'));
} else {
  test('withdrawn docs turn inside the private network', { timeout: 280000 }, (t) =>
    searchJourney(t, { models: [MODEL, EMBED], loaded: [MODEL] }, 'docs-withdrawn-failed.png', journey));
}

async function corpusMenu(driver, action) {
  const row = await waitGate(driver, '.corpus-item');
  await row.findElement(By.css('.corpus-item__menu-button')).click();
  for (const item of await driver.findElements(By.css('.corpus-item-menu [role="menuitem"]'))) {
    if ((await item.getText()) === action) return item.click();
  }
  throw new Error(`no menu item ${action}`);
}

const review = async (driver, button) => {
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath(`//button[text()='${button}']`)).click();
};

async function journey(driver, home, runtime, search) {
  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  await activateKey(driver, { section: 'search', provider: 'brave_search', name: 'main', secret: SEARCH_KEYS.brave_search });
  await openModule(driver, 'loquenta');
  await (await waitGate(driver, '.loquenta__input')).click();
  await (await waitGate(driver, '.engine-choice-picker__option[data-choice="local_only"]')).click();
  await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
  await waitFor(async () => !(await present(driver, '.engine-choice-picker')), WAIT, 'the picker to close');

  // A corpus of one document, indexed.
  await waitFor(async () => !(await present(driver, '.toast')), WAIT, 'the toasts to go');
  await driver.findElement(By.css('button[aria-label="Open docs drawer"]')).click();
  await (await waitGate(driver, '.corpus-drawer__new')).click();
  await (await waitGate(driver, '.corpus-create-modal input[maxlength="120"]')).sendKeys('Project notes');
  await driver.findElement(By.css('.corpus-create-modal__confirm')).click();
  await waitGate(driver, '.corpus-item');
  const corpora = join(dataDir(home), 'corpora');
  const docs = join(corpora, readdirSync(corpora)[0], 'docs');
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, 'plan.md'), '# Plan\n\nThe launch moves to March.\n');
  await corpusMenu(driver, 'Reindex');
  await waitFor(async () => (await texts(driver, '.toast')).some((x) => x.includes('Reindex complete')), WAIT, 'the index');
  for (const b of await driver.findElements(By.css('.toast__dismiss'))) await b.click();
  await waitFor(async () => !(await present(driver, '.toast')), WAIT, 'the toasts to go');
  await driver.findElement(By.css('button[aria-label="Close docs drawer"]')).click();
  await waitFor(async () => !(await present(driver, '.corpus-drawer')), WAIT, 'the drawer to close');
  await driver.findElement(By.css('.rag-composer-toggle')).click();
  await waitGate(driver, '.rag-composer-toggle--on');

  // --- withdrawn at the review, after its passages were retrieved ---
  await send(driver, WITHDRAWN);
  await review(driver, 'Cancel send');
  await idle(driver);
  await waitFor(async () => (await driver.findElement(By.css('.loquenta__input')).getAttribute('value')) === WITHDRAWN, WAIT,
    'the text back in the composer');
  assert.ok(auditEvents(home).includes('audit.rag.query_executed'), 'the passages were retrieved');
  await holds(async () => interactionRows(home).length === 0, QUIET, 'no row of the withdrawn turn');
  assert.ok(!auditEvents(home).includes('audit.ai_chat.send'));
  assert.equal(runtime.requestsTo('/api/chat').length, 0);
  assert.equal(search.requests.filter((r) => !r.probe).length, 0);

  // --- the next question is sent: its own rows only, under its saved chat ---
  await emptyComposer(driver);
  await waitFor(async () => (await driver.findElement(By.css('.loquenta__input')).getAttribute('value')) === '', WAIT, 'an empty composer');
  runtime.nextChat({ chunks: ['In March.'] });
  await send(driver, 'What moves to March?');
  await review(driver, 'Send locally (no search)');
  await runtime.waitForRequest('/api/chat', () => true, WAIT);
  await idle(driver);
  await waitFor(async () => interactionRows(home).length === 3, WAIT, 'the sent turn recorded');
  const rows = interactionRows(home);
  assert.deepEqual(rows.map((r) => r.direction), ['rag_retrieval', 'user_to_local', 'local_to_user']);
  const active = join(dataDir(home), 'sessions', 'active');
  const saved = readdirSync(active).filter((f) => f.endsWith('.meta.json')).map((f) => f.replace('.meta.json', ''));
  assert.equal(saved.length, 1);
  assert.deepEqual([...new Set(rows.map((r) => r.sessionId))], saved);
  assert.equal(rows[1].content, 'What moves to March?');
}
