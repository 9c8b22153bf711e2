// Ctrl+Q while a chat turn's web search waits for its answer (the search
// provider, a stand-in Tavily at its real host name, holds it): the query
// left, and the audit chain records it once, in a record of its own naming
// the provider, before the shutdown's own seals; no chat request left, and
// none is recorded.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { send } from '../lib/composer.mjs';
import { waitFor } from '../lib/harness.mjs';
import { auditChain, Key, waitGate } from '../lib/journey.mjs';
import { localChatWithSearchKey, searchJourney, TAVILY } from '../lib/standin-search.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';

const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
const sha = (text) => createHash('sha256').update(text).digest('hex');

if (!process.env.ZV_PRIVATE_NET) {
  test('Ctrl+Q with a web search held open: the search recorded before the shutdown\'s seals', { timeout: 300000 }, (t) =>
    runInPrivateNet(t, THIS, [TAVILY], 'closes on a held search inside the private network'));
} else {
  test('closes on a held search inside the private network', { timeout: 280000 }, (t) =>
    searchJourney(t, { models: [MODEL], loaded: [MODEL] }, 'quit-web-search-failed.png', journey));
}

async function journey(driver, home, runtime, search) {
  await localChatWithSearchKey(driver, home, MODEL, 'tavily_search');
  search.hold();
  try {
    await send(driver, 'what changed in mail clients this year');
    await waitGate(driver, '.scrubbed-preview-modal');
    await driver.findElement(By.xpath("//button[text()='Search with Tavily']")).click();
    await waitFor(async () => search.searches(TAVILY).length === 1, WAIT, 'the held search');
    await driver.actions().keyDown(Key.CONTROL).sendKeys('q').keyUp(Key.CONTROL).perform();
    await waitFor(async () => auditChain(home).at(-1)?.eventType === 'audit.lifecycle.shutdown_clean', WAIT,
      'the shutdown\'s last seal');
  } finally {
    search.release();
  }

  const chain = auditChain(home);
  const events = chain.map((e) => e.eventType);
  const text = JSON.stringify(events);
  const records = events.flatMap((e, i) => (e === 'audit.web_search.query_sent' ? [i] : []));
  assert.equal(records.length, 1, `the search, once: ${text}`);
  assert.equal(chain[records[0]].activeModelHash, sha('search:tavily_search'), 'named by its provider');
  const firstShutdownSeal = events.findIndex((e) => e.startsWith('audit.lifecycle.'));
  assert.ok(records[0] < firstShutdownSeal, `the search before every seal of the shutdown: ${text}`);
  assert.deepEqual(events.filter((e) => e.startsWith('audit.ai_chat.') || e.startsWith('audit.inference.')), [],
    `no chat request recorded: ${text}`);
  assert.equal(runtime.requestsTo('/api/chat').length, 0, 'none left');
}
