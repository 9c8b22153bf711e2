// Web search in a chat turn, end to end against stand-in search providers at
// their real host names (inside private network and mount namespaces with a
// test CA made for the run) and a stand-in runtime at its real address. The
// search keys are added in the External Providers tab; a local chat with an
// e-mail address in the message raises the review of what will leave the
// device: approving searches with the scrubbed query only and shows numbered
// sources whose citations flash them; "Send locally" answers without a search;
// "Cancel send" gives the text back and sends nothing. Every answer is sealed.
// The chat runs "Local only", so a plain message for a pinned second provider
// asks too and the provider sees nothing before the user's yes; a stop pressed
// while that search runs ends the turn before the model is asked; search
// switched off searches nothing. A new chat whose first message is cancelled
// at the review keeps nothing of it in the data folder, and is saved, titled
// by the message that was sent, only once one is.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { emptyComposer, idle, send } from '../lib/composer.mjs';
import { clickWhenFree, saveScreenshot, waitFor } from '../lib/harness.mjs';
import {
  auditChain,
  auditEvents,
  filesHolding,
  openModule,
  passFirstRun,
  present,
  sessionMetas,
  texts,
  waitGate,
} from '../lib/journey.mjs';
import { BRAVE, connectSearchKey, SEARCH_KEYS, searchJourney, TAVILY } from '../lib/standin-search.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';

const KEYS = SEARCH_KEYS;
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);

const messageCount = (driver) => driver.executeScript("return document.querySelectorAll('.loquenta__message').length");

// The menu button's words (its icons carry none).
const searchLabel = (driver) =>
  driver.executeScript(`return document.querySelector('.composer-model-dropdown--search .composer-model-dropdown__button')?.textContent.trim() ?? ''`);

const countOf = (home, event) => auditEvents(home).filter((e) => e === event).length;

if (!process.env.ZV_PRIVATE_NET) {
  // Outside: run this very file again inside the namespaces.
  test('web search journey against stand-in search providers', { timeout: 300000 }, (t) => runInPrivateNet(t, THIS, [BRAVE, TAVILY], 'web search inside the private network'));
} else {
  test('web search inside the private network', { timeout: 280000 }, (t) =>
    searchJourney(t, { models: [MODEL] }, 'web-search-failed.png', journey));
}

async function journey(driver, home, runtime, search) {
  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  await waitFor(async () => (await texts(driver, '.runtime-status-badge'))[0] === 'Runtime detected', WAIT, 'the runtime badge');
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  await driver.findElement(By.css('.runtime-sync')).click();
  await waitGate(driver, '.sync-confirm');
  await driver.findElement(By.css('.sync-confirm input[value="session"]')).click();
  await driver.findElement(By.css('.sync-confirm .btn--primary')).click();
  await runtime.waitForRequest('/api/generate', (r) => r.json?.model === MODEL, WAIT);
  await waitFor(async () => (await texts(driver, '.status-card'))[2]?.includes(`\u2068${MODEL}\u2069 is loaded in the local runtime`),
    WAIT, 'the loaded model');

  // --- the search keys, added in the External Providers tab ---
  await (await waitGate(driver, '.runtime-tabs__tab[data-tab="providers"]')).click();
  await (await waitGate(driver, '.provider-section--search .provider-section__header')).click();
  await connectSearchKey(driver, 'brave_search');
  await connectSearchKey(driver, 'tavily_search');
  assert.deepEqual(search.requests.map((r) => [r.method, r.host, r.path, r.probe]),
    [['GET', BRAVE, '/res/v1/web/search', true], ['POST', TAVILY, '/search', true]]);
  await saveScreenshot(driver, 'web-search-01-keys.png');

  // --- the chat runs locally; its search follows the keys ---
  await openModule(driver, 'loquenta');
  await waitGate(driver, '.loquenta__model-strip');
  await (await waitGate(driver, '.loquenta__input')).click();
  // A model and an active key: the first focus asks how the chat runs.
  const picker = await waitGate(driver, '.engine-choice-picker');
  await picker.findElement(By.css('.engine-choice-picker__option[data-choice="local_only"]')).click();
  const use = await picker.findElement(By.css('.btn--primary'));
  assert.equal(await use.getText(), 'Use Local only');
  await use.click();
  await waitFor(async () => !(await present(driver, '.engine-choice-picker')), WAIT, 'the picker to close');
  // No pin and no default: the first keyed search provider serves the turn.
  await waitFor(async () => (await searchLabel(driver)) === 'Brave Search', WAIT, 'the search menu');

  // --- approve: the search runs on the scrubbed query ---
  runtime.nextChat({ chunks: ['The launch ', 'moves to March [1].'], delayMs: 20 });
  await send(driver, 'tell alice@example.com when the launch is');
  const modal = await waitGate(driver, '.scrubbed-preview-modal');
  assert.equal(await modal.findElement(By.css('h2')).getText(), 'Review what will leave this device');
  assert.equal(await modal.findElement(By.css('pre')).getText(), 'tell [EMAIL_01] when the launch is');
  const modalText = await modal.getText();
  assert.ok(modalText.includes('What Brave Search will receive'), modalText);
  assert.ok(modalText.includes('Destination: Brave Search (web search)'), modalText);
  assert.deepEqual(await texts(driver, '.scrubbed-preview-modal .dialog-actions button'),
    ['Cancel send', 'Send locally (no search)', 'Search with Brave Search']);
  assert.equal(search.searches().length, 0, 'nothing searched before the answer');
  await saveScreenshot(driver, 'web-search-02-review.png');
  await driver.findElement(By.xpath("//button[text()='Search with Brave Search']")).click();

  const chat = await runtime.waitForRequest('/api/chat', () => true, WAIT);
  const [q] = search.searches(BRAVE);
  assert.equal(q.method, 'POST');
  assert.equal(q.path, '/res/v1/llm/context');
  assert.equal(q.headers['x-subscription-token'], KEYS.brave_search);
  assert.equal(q.json.q, 'tell [EMAIL_01] when the launch is');
  assert.ok(!q.body.includes('alice'), 'the address never reached the search provider');
  assert.ok(!chat.body.includes('alice@example.com'), 'nor the model');
  assert.match(chat.json.messages[0].content,
    /^Web search results for context \(provider: brave_search, scrubbed query\):\n\n\[1\] Launch moves to March — news\.example\.org\nThe launch is now planned for March\.\n\n\[2\] Release notes — blog\.example\.net\nNotes for the spring release\.\n\nCite sources using bracketed numbers \[N\] in your response\.$/);
  await idle(driver);
  await waitFor(async () => (await texts(driver, '.ws-source__link')).length === 2, WAIT, 'the sources');
  assert.deepEqual(await texts(driver, '.ws-source__index'), ['[1]', '[2]']);
  assert.deepEqual(await texts(driver, '.ws-source__link'), ['Launch moves to March — news.example.org', 'Release notes — blog.example.net']);
  // The flash is short: the page notes that it happened.
  await driver.executeScript(`
    window.__flashed = false;
    const source = document.getElementById('ws-source-1');
    new MutationObserver(() => { if (source.classList.contains('is-active-citation')) window.__flashed = true; })
      .observe(source, { attributes: true, attributeFilter: ['class'] });`);
  // An answer that has just finished streaming is laid out again; the click
  // waits until the mark is what the pointer would hit.
  await waitFor(async () => driver.executeScript(`
    const mark = document.querySelector('.citation-mark[data-source-index="1"]');
    const r = mark.getBoundingClientRect();
    return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === mark;`), WAIT, 'the citation mark in view');
  await driver.findElement(By.css('.citation-mark[data-source-index="1"]')).click();
  await waitFor(async () => driver.executeScript('return window.__flashed'), WAIT, 'the flashed source');
  await saveScreenshot(driver, 'web-search-03-sources.png');
  await waitFor(async () => countOf(home, 'audit.privacy_filter.search_with_pii_approved') === 1, WAIT, 'the approval seal');
  const approved = auditChain(home).find((e) => e.eventType === 'audit.privacy_filter.search_with_pii_approved');
  assert.equal(approved.riskTier, 'medium');
  assert.equal(approved.approved, true);
  await waitFor(async () => countOf(home, 'audit.ai_chat.receive') === 1, WAIT, 'the receive seal');

  // --- send locally: no search, no web context ---
  runtime.nextChat({ chunks: ['Answered locally.'], delayMs: 10 });
  await send(driver, 'and tell bob@example.com too');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Send locally (no search)']")).click();
  const local = await runtime.waitForRequest('/api/chat', (r) => r !== chat, WAIT);
  assert.ok(!local.body.includes('Web search results'), local.body);
  await idle(driver);
  assert.equal(search.searches().length, 1, 'no second search');
  await waitFor(async () => countOf(home, 'audit.privacy_filter.search_with_pii_skipped') === 1, WAIT, 'the skip seal');
  await saveScreenshot(driver, 'web-search-04-local.png');

  // --- cancel send: the text comes back, nothing is sent ---
  const messagesBefore = await messageCount(driver);
  await send(driver, 'write to carol@example.com');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Cancel send']")).click();
  await waitFor(async () => countOf(home, 'audit.privacy_filter.search_with_pii_cancelled') === 1, WAIT, 'the cancel seal');
  await waitFor(async () => !(await present(driver, '.scrubbed-preview-modal')), WAIT, 'the review to close');
  await waitFor(async () => (await driver.findElement(By.css('.loquenta__input')).getAttribute('value')) === 'write to carol@example.com',
    WAIT, 'the restored composer');
  await idle(driver);
  assert.equal(await messageCount(driver), messagesBefore);
  assert.equal(runtime.requestsTo('/api/chat').length, 2, 'nothing sent to the model');
  assert.equal(search.searches().length, 1, 'nothing searched');
  assert.equal(countOf(home, 'audit.ai_chat.send'), 2);
  for (const event of ['audit.privacy_filter.search_with_pii_skipped', 'audit.privacy_filter.search_with_pii_cancelled']) {
    const seal = auditChain(home).find((e) => e.eventType === event);
    assert.deepEqual([seal.riskTier, seal.approved], ['medium', false], event);
  }
  await saveScreenshot(driver, 'web-search-05-cancelled.png');
  await emptyComposer(driver);
  await waitFor(async () => (await driver.findElement(By.css('.loquenta__input')).getAttribute('value')) === '', WAIT, 'an empty composer');

  // --- pin Tavily: on the local-only route a plain message asks too ---
  const searchButton = '.composer-model-dropdown--search .composer-model-dropdown__button';
  await driver.findElement(By.css(searchButton)).click();
  await waitGate(driver, '.composer-model-dropdown__popover');
  assert.deepEqual(await texts(driver, '.composer-model-dropdown__row'), ['Search · off', 'Brave Search', 'Tavily']);
  await saveScreenshot(driver, 'web-search-06-menu.png');
  await driver.findElement(By.xpath("//button[@role='menuitemradio'][normalize-space()='Tavily']")).click();
  await waitFor(async () => (await searchLabel(driver)) === 'Tavily', WAIT, 'the Tavily pin');
  runtime.nextChat({ chunks: ['See [1].'], delayMs: 10 });
  await send(driver, 'which mail client is fastest');
  const plain = await waitGate(driver, '.scrubbed-preview-modal');
  assert.equal(await plain.findElement(By.css('pre')).getText(), 'which mail client is fastest');
  assert.equal(search.searches(TAVILY).length, 0, 'nothing searched before the yes');
  await saveScreenshot(driver, 'web-search-06b-plain-review.png');
  await driver.findElement(By.xpath("//button[text()='Search with Tavily']")).click();
  await waitFor(async () => search.searches(TAVILY).length === 1, WAIT, 'the tavily request');
  assert.equal(search.searches(TAVILY)[0].headers.authorization, `Bearer ${KEYS.tavily_search}`);
  assert.equal(search.searches(TAVILY)[0].json.query, 'which mail client is fastest');
  await idle(driver);
  await waitFor(async () => (await texts(driver, '.ws-source__link')).includes('Mail clients compared — mail.example.com'),
    WAIT, 'the tavily source');
  await waitFor(async () => countOf(home, 'audit.privacy_filter.search_with_pii_approved') === 2, WAIT, 'the second approval seal');

  // --- stop while the search runs: the model is never asked ---
  // Three turns answered so far, each sealed once it is recorded.
  await waitFor(async () => countOf(home, 'audit.ai_chat.receive') === 3, WAIT, 'the earlier turns sealed');
  const chatsBefore = runtime.requestsTo('/api/chat').length;
  search.hold();
  await send(driver, 'what changed in mail clients this year');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Search with Tavily']")).click();
  await waitFor(async () => search.searches(TAVILY).length === 2, WAIT, 'the held search');
  await waitFor(async () => !(await present(driver, '.scrubbed-preview-modal')), WAIT, 'the review to close');
  await clickWhenFree(driver, '.loquenta__send--abort', WAIT, 'Stop');
  search.release();
  await idle(driver);
  await waitFor(async () => (await texts(driver, '.loquenta__message-error')).at(-1) === 'Stopped by you.', WAIT, 'the stopped turn');
  await waitFor(async () => countOf(home, 'audit.ai_chat.receive') === 4, WAIT, 'the stopped turn sealed');
  const stopped = auditChain(home).filter((e) => e.eventType === 'audit.ai_chat.receive').at(-1);
  assert.deepEqual([stopped.riskTier, stopped.approved], ['medium', false]);
  assert.equal(runtime.requestsTo('/api/chat').length, chatsBefore, 'no answer was asked for after the stop');
  // Toasts expire on their own: one may go between finding and reading it.
  const toasts = await texts(driver, '.toast').catch(() => []);
  assert.ok(!toasts.some((x) => x.includes('Inference failed')), 'a stop is no failure');
  await saveScreenshot(driver, 'web-search-06c-stopped.png');

  // --- switch search off: no search even with keys ---
  await driver.findElement(By.css(searchButton)).click();
  await driver.findElement(By.xpath("//button[@role='menuitemradio'][normalize-space()='Search · off']")).click();
  await waitFor(async () => (await searchLabel(driver)) === 'Search · off', WAIT, 'search switched off');
  runtime.nextChat({ chunks: ['No search.'], delayMs: 10 });
  await send(driver, 'thanks');
  await waitFor(async () => runtime.requestsTo('/api/chat').length === 4, WAIT, 'the last answer request');
  await idle(driver);
  assert.equal(search.searches().length, 3, 'no search with search off');
  await saveScreenshot(driver, 'web-search-07-search-off.png');

  // --- a new chat's first message cancelled at the review leaves nothing ---
  const chatsSaved = sessionMetas(home).length;
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await (await waitGate(driver, '.session-drawer__new')).click();
  await waitFor(async () => !(await present(driver, '.session-drawer')), WAIT, 'the drawer to close');
  await (await waitGate(driver, '.loquenta__input')).click();
  const again = await waitGate(driver, '.engine-choice-picker');
  await again.findElement(By.css('.engine-choice-picker__option[data-choice="local_only"]')).click();
  await again.findElement(By.css('.btn--primary')).click();
  await waitFor(async () => !(await present(driver, '.engine-choice-picker')), WAIT, 'the picker to close');
  await waitFor(async () => (await searchLabel(driver)) === 'Brave Search', WAIT, "the new chat's search menu");
  const withdrawn = 'remind dave@example.com about the Zebra launch';
  await send(driver, withdrawn);
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Cancel send']")).click();
  await waitFor(async () => countOf(home, 'audit.privacy_filter.search_with_pii_cancelled') === 2, WAIT, 'the second cancel seal');
  await waitFor(async () => (await driver.findElement(By.css('.loquenta__input')).getAttribute('value')) === withdrawn,
    WAIT, 'the restored composer');
  await idle(driver);
  assert.equal(sessionMetas(home).length, chatsSaved, 'no session saved for the withdrawn message');
  for (const word of ['dave@example.com', 'Zebra']) assert.deepEqual(filesHolding(home, word), [], word);
  await saveScreenshot(driver, 'web-search-08-new-chat-cancelled.png');

  // The next message is sent: the chat is saved now, titled by it.
  await emptyComposer(driver);
  runtime.nextChat({ chunks: ['Sent this time.'], delayMs: 10 });
  await send(driver, 'what is new in mail clients');
  await waitGate(driver, '.scrubbed-preview-modal');
  await driver.findElement(By.xpath("//button[text()='Send locally (no search)']")).click();
  await idle(driver);
  await waitFor(async () => sessionMetas(home).length === chatsSaved + 1, WAIT, 'the new chat saved');
  const titles = sessionMetas(home).map((m) => m.title);
  assert.ok(titles.includes('what is new in mail clients'), JSON.stringify(titles));
  for (const word of ['dave@example.com', 'Zebra']) assert.deepEqual(filesHolding(home, word), [], word);
}
