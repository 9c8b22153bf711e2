// Web search in a chat turn, end to end against stand-in search providers at
// their real host names (inside private network and mount namespaces with a
// test CA made for the run) and a stand-in runtime at its real address: a
// message with an e-mail address raises the review of what will leave the
// device; approving searches with the scrubbed query only and shows numbered
// sources whose citations flash them; "Send locally" answers without a search;
// "Cancel send" gives the text back and sends nothing. Every answer is sealed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { invoke, newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditChain, auditEvents, openModule, passFirstRun, present, readState, texts, waitGate } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const BRAVE = 'api.search.brave.com';
const TAVILY = 'api.tavily.com';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
const PRIVATE_NET = join(dirname(THIS), '..', 'lib', 'private-net.sh');

// Both search providers on one TLS port, told apart by the Host header; every
// request is logged so the test can check what left the app.
class StandInSearch {
  constructor() {
    this.requests = [];
  }

  async start() {
    this.server = createServer(
      { cert: readFileSync(process.env.ZV_STANDIN_CERT), key: readFileSync(process.env.ZV_STANDIN_KEY) },
      (req, res) => {
        let body = '';
        req.on('data', (d) => (body += d));
        req.on('end', () => {
          const host = String(req.headers.host ?? '').replace(/:443$/, '');
          this.requests.push({ host, path: req.url, method: req.method, headers: req.headers, json: JSON.parse(body || 'null') });
          res.setHeader('content-type', 'application/json');
          if (host === BRAVE && req.url === '/res/v1/llm/context') {
            res.end(JSON.stringify({
              grounding: {
                generic: [
                  { url: 'https://news.example.org/launch', title: 'Launch moves to March', snippets: ['The launch is now planned for March.'] },
                  { url: 'https://blog.example.net/notes', title: 'Release notes', snippets: ['Notes for the spring release.'] },
                ],
              },
              sources: {
                'https://news.example.org/launch': { title: 'Launch moves to March', hostname: 'news.example.org' },
                'https://blog.example.net/notes': { title: 'Release notes', hostname: 'blog.example.net' },
              },
            }));
          } else if (host === TAVILY && req.url === '/search') {
            res.end(JSON.stringify({
              query: this.requests.at(-1).json?.query ?? '',
              results: [{ title: 'Mail clients compared', url: 'https://mail.example.com/compare', content: 'A comparison.', score: 0.9 }],
            }));
          } else {
            res.statusCode = 404;
            res.end('{}');
          }
        });
      },
    );
    await new Promise((r) => this.server.listen(443, '127.0.0.1', r));
    return this;
  }

  to(host) {
    return this.requests.filter((r) => r.host === host);
  }

  async stop() {
    await new Promise((r) => this.server.close(r));
  }
}

async function send(driver, text) {
  const input = await waitGate(driver, '.loquenta__input');
  await driver.wait(async () => input.isEnabled(), WAIT, 'the composer to be enabled');
  await input.click();
  await input.sendKeys(text);
  await input.sendKeys(Key.ENTER);
}

async function idle(driver) {
  await waitFor(async () => (await present(driver, '.loquenta__send')) && !(await present(driver, '.loquenta__send--abort')),
    WAIT, 'the turn to end');
}

// The menu button's words (its icons carry none).
const searchLabel = async (driver) =>
  driver.executeScript(`return document.querySelector('.composer-model-dropdown--search .composer-model-dropdown__button')?.textContent.trim() ?? ''`);

const countOf = (home, event) => auditEvents(home).filter((e) => e === event).length;

if (!process.env.ZV_PRIVATE_NET) {
  // Outside: run this very file again inside the namespaces.
  test('web search journey against stand-in search providers', { timeout: 400000 }, async () => {
    const env = { ...process.env };
    delete env.NODE_TEST_CONTEXT;
    const child = spawn('unshare', ['-mn', 'bash', PRIVATE_NET, `${BRAVE},${TAVILY}`, '--', process.execPath, '--test', '--test-reporter=tap', THIS], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    for (const stream of [child.stdout, child.stderr]) {
      stream.on('data', (d) => {
        out += d;
        if (process.env.ZV_E2E_VERBOSE) process.stderr.write(d);
      });
    }
    const code = await new Promise((r) => child.on('close', r));
    assert.equal(code, 0, out);
    assert.match(out, /^ok 1 - web search inside the private network/m, out);
  });
} else {
  test('web search inside the private network', { timeout: 380000 }, async (t) => {
    const runtime = await new StandInRuntime({ models: [MODEL] }).start();
    t.after(() => runtime.stop());
    const search = await new StandInSearch().start();
    t.after(() => search.stop());
    const home = newHome();
    t.after(() => removeHome(home));
    const s = await startSession({ home, keepHome: true });
    t.after(() => s.cleanup());
    const { driver } = s;

    await passFirstRun(driver);
    await openModule(driver, 'ai_runtime');
    await waitFor(async () => (await texts(driver, '.runtime-status-badge'))[0] === 'Runtime detected', WAIT, 'the runtime badge');
    await driver.findElement(By.css(`.runtime-select option[value="${MODEL}"]`)).click();
    await driver.findElement(By.css('.runtime-sync')).click();
    await waitGate(driver, '.sync-confirm');
    await driver.findElement(By.css('.sync-confirm input[value="session"]')).click();
    await driver.findElement(By.css('.sync-confirm .btn--primary')).click();
    await runtime.waitForRequest('/api/generate', (r) => r.json?.model === MODEL);
    await waitFor(async () => (await texts(driver, '.status-card'))[2]?.includes(`${MODEL} is loaded in the local runtime`),
      WAIT, 'the loaded model');

    // Search keys, stored through the core as the keys panel would.
    const profileId = readState(home).profile.profileId;
    for (const [providerId, secret] of [['brave_search', 'BSA-test-key-1'], ['tavily_search', 'tvly-test-key-1']]) {
      const set = await invoke(driver, 'provider_key_set', { request: { profileId, providerId, keyName: 'main', secret } });
      assert.ok(set.ok !== undefined, JSON.stringify(set));
      const active = await invoke(driver, 'provider_key_active_set', { request: { profileId, providerId, keyName: 'main' } });
      assert.ok(active.ok !== undefined, JSON.stringify(active));
    }

    await openModule(driver, 'loquenta');
    await waitGate(driver, '.loquenta__model-strip');
    // No pin and no default: the first keyed search provider serves the turn.
    const searchButton = '.composer-model-dropdown--search .composer-model-dropdown__button';
    let shown;
    await waitFor(async () => (shown = await searchLabel(driver)) === 'Brave Search', WAIT, 'the search menu')
      .catch(async (e) => {
        await saveScreenshot(driver, 'web-search-00-failed.png');
        throw new Error(`${e.message}: ${JSON.stringify(shown)} ${JSON.stringify(await invoke(driver, 'provider_key_list_status', { request: { profileId } }))}`);
      });
    await saveScreenshot(driver, 'web-search-01-composer.png');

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
    assert.equal(search.requests.length, 0, 'nothing searched before the answer');
    await saveScreenshot(driver, 'web-search-02-review.png');
    await driver.findElement(By.xpath("//button[text()='Search with Brave Search']")).click();

    await waitFor(async () => search.to(BRAVE).length === 1, WAIT, 'the brave search request');
    const q = search.to(BRAVE)[0];
    assert.equal(q.method, 'POST');
    assert.equal(q.headers['x-subscription-token'], 'BSA-test-key-1');
    assert.equal(q.json.q, 'tell [EMAIL_01] when the launch is');
    const chat = await runtime.waitForRequest('/api/chat');
    assert.ok(!chat.body.includes('alice@example.com'), 'the address never left the interface');
    assert.match(chat.json.messages[0].content,
      /^Web search results for context \(provider: brave_search, scrubbed query\):\n\n\[1\] Launch moves to March — news\.example\.org\nThe launch is now planned for March\.\n\n\[2\] Release notes — blog\.example\.net/);
    assert.match(chat.json.messages[0].content, /Cite sources using bracketed numbers \[N\] in your response\.$/);
    await idle(driver);
    await waitFor(async () => (await texts(driver, '.ws-source__link')).length === 2, WAIT, 'the sources');
    assert.deepEqual(await texts(driver, '.ws-source__index'), ['[1]', '[2]']);
    assert.deepEqual(await texts(driver, '.ws-source__link'), ['Launch moves to March — news.example.org', 'Release notes — blog.example.net']);
    await driver.findElement(By.css('.citation-mark')).click();
    await waitFor(async () => (await driver.findElement(By.id('ws-source-1')).getAttribute('class')).includes('is-active-citation'),
      WAIT, 'the flashed source');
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
    await waitFor(async () => runtime.requestsTo('/api/chat').length === 2, WAIT, 'the local answer request');
    const local = runtime.requestsTo('/api/chat')[1];
    assert.ok(!local.body.includes('Web search results'), local.body);
    await idle(driver);
    assert.equal(search.requests.length, 1, 'no second search');
    await waitFor(async () => countOf(home, 'audit.privacy_filter.search_with_pii_skipped') === 1, WAIT, 'the skip seal');
    await saveScreenshot(driver, 'web-search-04-local.png');

    // --- cancel send: the text comes back, nothing is sent ---
    const messagesBefore = (await driver.findElements(By.css('.loquenta__message'))).length;
    await send(driver, 'write to carol@example.com');
    await waitGate(driver, '.scrubbed-preview-modal');
    await driver.findElement(By.xpath("//button[text()='Cancel send']")).click();
    await waitFor(async () => !(await present(driver, '.scrubbed-preview-modal')), WAIT, 'the review to close');
    await waitFor(async () => (await driver.findElement(By.css('.loquenta__input')).getAttribute('value')) === 'write to carol@example.com',
      WAIT, 'the restored composer');
    await idle(driver);
    assert.equal((await driver.findElements(By.css('.loquenta__message'))).length, messagesBefore);
    await waitFor(async () => countOf(home, 'audit.privacy_filter.search_with_pii_cancelled') === 1, WAIT, 'the cancel seal');
    assert.equal(runtime.requestsTo('/api/chat').length, 2, 'nothing sent to the model');
    assert.equal(search.requests.length, 1, 'nothing searched');
    assert.equal(countOf(home, 'audit.ai_chat.send'), 2);
    await saveScreenshot(driver, 'web-search-05-cancelled.png');
    await driver.findElement(By.css('.loquenta__input')).clear();

    // --- pin Tavily: a message without personal data searches at once ---
    await driver.findElement(By.css(searchButton)).click();
    await waitGate(driver, '.composer-model-dropdown__popover');
    assert.deepEqual(await texts(driver, '.composer-model-dropdown__row'), ['Search · off', 'Brave Search', 'Tavily']);
    await saveScreenshot(driver, 'web-search-06-menu.png');
    await driver.findElement(By.xpath("//button[@role='menuitemradio'][normalize-space()='Tavily']")).click();
    await waitFor(async () => (await searchLabel(driver)) === 'Tavily', WAIT, 'the Tavily pin');
    runtime.nextChat({ chunks: ['See [1].'], delayMs: 10 });
    await send(driver, 'which mail client is fastest');
    await waitFor(async () => search.to(TAVILY).length === 1, WAIT, 'the tavily request');
    assert.equal(search.to(TAVILY)[0].headers.authorization, 'Bearer tvly-test-key-1');
    assert.equal(search.to(TAVILY)[0].json.query, 'which mail client is fastest');
    await idle(driver);
    await waitFor(async () => (await texts(driver, '.ws-source__link')).includes('Mail clients compared — mail.example.com'),
      WAIT, 'the tavily source');

    // --- switch search off: no search even with keys ---
    await driver.findElement(By.css(searchButton)).click();
    await driver.findElement(By.xpath("//button[@role='menuitemradio'][normalize-space()='Search · off']")).click();
    await waitFor(async () => (await searchLabel(driver)) === 'Search · off', WAIT, 'search switched off');
    runtime.nextChat({ chunks: ['No search.'], delayMs: 10 });
    await send(driver, 'thanks');
    await waitFor(async () => runtime.requestsTo('/api/chat').length === 4, WAIT, 'the last answer request');
    await idle(driver);
    assert.equal(search.requests.length, 2, 'no search with search off');
    await saveScreenshot(driver, 'web-search-07-search-off.png');
  });
}
