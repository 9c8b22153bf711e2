// A chat turn answered by an external provider, end to end: a stand-in Claude
// API at its real host name (private network and mount namespaces, a test CA)
// and the stand-in local runtime. The user picks "External only" for the
// chat, which follows the profile's default model until the composer's menu
// pins another; a message with an e-mail address leaves only with a
// placeholder, the answer comes back restored with the redaction disclosure,
// and the turn is recorded as user_to_api / api_to_local. Then the provider's
// failures (a refused key, a rate limit, a cut stream, a malformed event) each
// end a turn with their message, PII off asks before an external send (a
// cancelled send leaves nothing behind: the text returns to the composer and
// no later request carries it; a confirmed one leaves as typed, but for a NUL
// that reaches the provider as U+FFFD), and removing the key mid-chat sends the next
// turn locally with the "External provider unavailable" toast, and the chat
// then reads Local only, as its turn went. A stop while
// the provider's TLS handshake is still under way sends nothing and records
// no send and no exchange; a stop while the answer comes records what left.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { dismissToasts } from '../lib/answers.mjs';
import { emptyComposer, idle, send } from '../lib/composer.mjs';
import { clickWhenFree, holds, saveScreenshot, waitFor } from '../lib/harness.mjs';
import { auditEvents, dataDir, interactionRows, openModule, present, texts, waitGate } from '../lib/journey.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { startWithClaudeKey } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-0123456789abcdef';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);

// A header text as the window draws it: the driver's own reading of text
// counts a part cut short with an ellipsis (its overflow hidden) as not shown.
const shownText = (driver, css) => driver.executeScript('return document.querySelector(arguments[0])?.innerText.trim() ?? null', css);

// Toasts expire on their own: one may go between finding and reading it.
const toasts = (driver) => texts(driver, '.toast').catch(() => []);

// The text of the last assistant message's body and error line, read in the
// page in one step (the list is redrawn while it streams).
const lastAssistant = (driver) =>
  driver.executeScript(`const all = document.querySelectorAll('.loquenta__message--assistant');
    const m = all[all.length - 1];
    if (!m) return null;
    const q = (css) => m.querySelector(css)?.innerText ?? '';
    return { body: q('.loquenta__message-body'), error: q('.loquenta__message-error'), disclosure: q('.scrub-disclosure__toggle'), count: all.length };`);

if (!process.env.ZV_PRIVATE_NET) {
  test('external chat turns against a stand-in provider', { timeout: 420000 }, (t) => runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'external turns inside the private network'));
} else {
  test('external turns inside the private network', { timeout: 400000 }, async (t) => {
    const { home, provider, runtime, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, appdata: true });
    // Claude Sonnet becomes the profile's default chat model.
    await driver.findElement(By.css('.global-default-card .provider-key-card__header')).click();
    await (await waitGate(driver, '.global-default-card select optgroup[label="Claude"]')).findElement(By.xpath('option[text()="Claude Sonnet 4.6"]')).click();
    await driver.findElement(By.css('.global-default-card .btn--primary')).click();
    await waitFor(async () => (await texts(driver, '.global-default-card .badge'))[0] === 'Claude Sonnet 4.6', WAIT, 'the saved default');

    // First focus of the composer: the routing picker offers all three routes.
    // Words typed at once are kept in the composer through the picker.
    await openModule(driver, 'loquenta');
    await (await waitGate(driver, '.loquenta__input')).click();
    await driver.actions({ async: true }).sendKeys('Hello').perform();
    await waitGate(driver, '.engine-choice-picker');
    assert.deepEqual(
      await Promise.all((await driver.findElements(By.css('.engine-choice-picker__option'))).map((e) => e.getAttribute('data-choice'))),
      ['local_only', 'external_only', 'pipeline'],
    );
    await driver.findElement(By.css('.engine-choice-picker__option[data-choice="external_only"]')).click();
    await saveScreenshot(driver, 'external-1-picker.png');
    await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
    await waitGate(driver, '.engine-choice-pill--external_only');
    const typed = await driver.executeScript('return document.querySelector(".loquenta__input").value');
    assert.equal(typed, 'Hello', 'the composer kept what was typed while the picker opened');
    await waitFor(() => driver.executeScript('return document.activeElement?.classList.contains("loquenta__input")'), WAIT,
      'focus back in the composer after the picker');
    await driver.executeScript('const c = document.querySelector(".loquenta__input"); c.select();');
    await driver.actions({ async: true }).sendKeys(Key.BACK_SPACE).perform();
    // The pill reopens the picker on the chat's own choice.
    await driver.findElement(By.css('.engine-choice-pill')).click();
    await waitGate(driver, '.engine-choice-picker__option[data-choice="external_only"][aria-pressed="true"]');
    await driver.findElement(By.css('.engine-choice-picker .btn:not(.btn--primary)')).click();
    await waitFor(async () => !(await present(driver, '.engine-choice-picker')), WAIT, 'the picker to close');

    // The chat follows the default until the composer's model menu pins
    // another model on it; the header's pill follows.
    await waitFor(async () => (await shownText(driver, '.external-model-pill')) === 'Claude · Claude Sonnet 4.6', WAIT, 'the default model pill');
    await driver.findElement(By.css('.composer-model-dropdown:not(.composer-model-dropdown--search) .composer-model-dropdown__button')).click();
    await waitGate(driver, '.composer-model-dropdown__row--selected[data-model="claude-sonnet-4-6"]');
    await driver.findElement(By.css('.composer-model-dropdown__search input')).sendKeys('haiku');
    await saveScreenshot(driver, 'external-2-model-menu.png');
    await driver.findElement(By.css('.composer-model-dropdown__row[data-provider="claude"]')).click();
    await waitFor(async () => (await shownText(driver, '.external-model-pill')) === 'Claude · Claude Haiku 4.5', WAIT, 'the pinned model pill');

    // --- an external turn with an e-mail address ---
    provider.nextChat({ chunks: ['I will write to ', '[EMAIL_01]', ' today.'], delayMs: 20 });
    await send(driver, 'mail alice@example.com about the invoice');
    const sent = await provider.waitForRequest((r) => r.method === 'POST' && r.path === '/v1/messages', WAIT);
    assert.equal(sent.host, ANTHROPIC_HOST);
    assert.equal(sent.key, SECRET);
    assert.ok(!sent.body.includes('alice@example.com'), 'the address never left the device');
    assert.ok(sent.body.includes('[EMAIL_01]'), sent.body);
    assert.equal(sent.json.stream, true);
    assert.equal(sent.json.model, 'claude-haiku-4-5-20251001');
    assert.deepEqual(sent.json.messages, [{ role: 'user', content: 'mail [EMAIL_01] about the invoice' }]);
    assert.equal(runtime.requestsTo('/api/chat').length, 0, 'the local model did not answer');
    await idle(driver);
    await waitFor(async () => (await lastAssistant(driver))?.body.includes('alice@example.com'), WAIT, 'the restored answer');
    const answer = await lastAssistant(driver);
    assert.equal(answer.body.trim(), 'I will write to alice@example.com today.');
    assert.equal(answer.error, '');
    assert.equal(answer.disclosure, '1 item redacted before sending — tap to review');
    await driver.findElement(By.css('.scrub-disclosure__toggle')).click();
    await saveScreenshot(driver, 'external-3-answer.png');

    await waitFor(async () => interactionRows(home).length >= 2, WAIT, 'the interaction rows');
    const rows = interactionRows(home);
    const model = `claude/${sent.json.model}`;
    assert.deepEqual(
      rows.map((r) => [r.direction, r.actor, r.model, r.content]),
      [
        ['user_to_api', 'user', null, 'mail alice@example.com about the invoice'],
        ['api_to_local', 'api_model', { name: model, route: 'api', version: '' }, 'I will write to alice@example.com today.'],
      ],
    );
    const turnSeals = auditEvents(home).filter((e) => e.startsWith('audit.ai_chat.'));
    assert.deepEqual(turnSeals, ['audit.ai_chat.send', 'audit.ai_chat.receive']);

    // --- the provider's failures each end a turn with their message ---
    const failures = [
      // A provider's failure names the provider, never the local runtime.
      [{ status: 401, message: 'invalid x-api-key' }, 'Claude did not accept the API key.'],
      [{ status: 429, retryAfter: 7, message: 'slow down' }, 'Claude answered with status 429. Too many requests. Try again in 7 s.'],
      [{ chunks: ['Half an ', 'answer'], cutAfter: 1 }, 'Could not reach Claude.'],
      [{ status: 503, message: 'overloaded' }, 'Claude answered with status 503.'],
      [{ chunks: ['Broken ', 'answer'], malformedAfter: 1 }, /^The answer from Claude could not be read \(\u2068SSE JSON parse failed/],
    ];
    for (const [i, [script, expected]] of failures.entries()) {
      provider.nextChat(script);
      const before = provider.chatRequests().length;
      await send(driver, `question ${i + 2}`);
      await waitFor(async () => provider.chatRequests().length > before, WAIT, 'the provider request');
      await idle(driver);
      await waitFor(async () => (await lastAssistant(driver))?.count === i + 2 && (await lastAssistant(driver)).error !== '', WAIT, 'the error line');
      const shown = await lastAssistant(driver);
      if (script.cutAfter) assert.equal(shown.body.trim(), 'Half an', 'what arrived before the cut stays');
      if (typeof expected === 'string') assert.equal(shown.error, expected);
      else assert.match(shown.error, expected);
      await waitFor(async () => (await toasts(driver)).some((x) => x.includes('Inference failed') && x.includes(shown.error)), WAIT, 'the failure toast with the same text');
      if (i === 2) await saveScreenshot(driver, 'external-4-failures.png');
    }

    // Every turn left whole lines in the transcript: a user line and an
    // assistant line each, the failed ones with their error text.
    const sessionsDir = join(dataDir(home), 'sessions', 'active');
    const transcript = () => {
      const file = readdirSync(sessionsDir).find((f) => f.endsWith('.jsonl'));
      return file ? readFileSync(join(sessionsDir, file), 'utf8') : '';
    };
    await waitFor(async () => transcript().split('\n').filter(Boolean).length === 12, WAIT, 'twelve transcript lines');
    const lines = transcript().trimEnd().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(lines.map((l) => l.role), Array.from({ length: 12 }, (_, k) => (k % 2 ? 'assistant' : 'user')));
    assert.equal(lines[1].errorMessage, undefined);
    assert.deepEqual(lines.slice(3).filter((l) => l.role === 'assistant').map((l) => Boolean(l.errorMessage)), [true, true, true, true, true]);

    // --- a stop while the provider's TLS handshake is under way ---
    // The failures' toasts lie over the composer's buttons: closed first, as
    // a user would, so the stop is not kept waiting behind them.
    await dismissToasts(driver);
    const sealsOf = (event) => auditEvents(home).filter((e) => e === event).length;
    const asking = provider.chatRequests().length;
    const connected = provider.connections.length;
    const rowsBefore = interactionRows(home).length;
    const sendsBefore = sealsOf('audit.ai_chat.send');
    const receiptsBefore = sealsOf('audit.ai_chat.receive');
    // Long enough that the stop lands while the handshake waits on a busy
    // machine, short of the core's 15 s connect time-out.
    provider.handshakeDelayMs = 10000;
    await send(driver, 'a question stopped on its way');
    await waitFor(async () => provider.connections.length > connected, WAIT, 'the connection to the provider');
    await clickWhenFree(driver, '.loquenta__send--abort', WAIT, 'Stop');
    try {
      await waitFor(async () => (await lastAssistant(driver))?.error === 'Stopped by you.', WAIT, 'the stopped turn');
    } catch (e) {
      await saveScreenshot(driver, 'external-5-stop-failed.png');
      throw new Error(`${e.message}: ${JSON.stringify(await lastAssistant(driver))}, requests ${provider.chatRequests().length - asking}`);
    }
    await idle(driver);
    await waitFor(async () => sealsOf('audit.ai_chat.receive') === receiptsBefore + 1, WAIT, 'the stopped turn sealed');
    await holds(async () => provider.chatRequests().length === asking, provider.handshakeDelayMs + 2000, 'no request reached the provider');
    provider.handshakeDelayMs = 0;
    assert.equal(sealsOf('audit.ai_chat.send'), sendsBefore, 'no send seal for a request that never left');
    assert.equal(interactionRows(home).length, rowsBefore, 'no exchange rows for a request that never left');
    assert.ok(!(await toasts(driver)).some((x) => x.includes('Inference failed')), 'a stop is no failure');
    await saveScreenshot(driver, 'external-5-stopped-before-sent.png');

    // --- a stop while the answer comes: the exchange that took place is recorded ---
    await dismissToasts(driver);
    provider.nextChat({ chunks: ['Only this ', 'much'], stallAfter: 1 });
    await send(driver, 'a question stopped while answered');
    await provider.waitForRequest((r) => r.method === 'POST' && r.body.includes('stopped while answered'), WAIT);
    await waitFor(async () => (await lastAssistant(driver))?.body.includes('Only this'), WAIT, 'the first part of the answer');
    await clickWhenFree(driver, '.loquenta__send--abort', WAIT, 'Stop');
    await waitFor(async () => (await lastAssistant(driver))?.error === 'Stopped by you.', WAIT, 'the stopped answer');
    await idle(driver);
    await waitFor(async () => interactionRows(home).length === rowsBefore + 2, WAIT, "the stopped exchange's rows");
    assert.deepEqual(interactionRows(home).slice(-2).map((r) => [r.direction, r.content.trim()]),
      [['user_to_api', 'a question stopped while answered'], ['api_to_local', 'Only this']]);
    await waitFor(async () => sealsOf('audit.ai_chat.receive') === receiptsBefore + 2, WAIT, 'the second stopped turn sealed');
    assert.equal(sealsOf('audit.ai_chat.send'), sendsBefore + 1, 'the request that left is sealed');

    // --- PII off: an external send asks first ---
    await openModule(driver, 'ai_runtime');
    await (await waitGate(driver, '.runtime-tabs__tab[data-tab="privacy"]')).click();
    await (await waitGate(driver, '.privacy-filter__bypass-row[data-window="pii_off"] .btn--danger')).click();
    await (await waitGate(driver, '.privacy-reconsent-modal__apply')).click();
    await waitFor(async () => auditEvents(home).includes('audit.privacy_filter.bypass_enabled'), WAIT, 'PII off');
    await openModule(driver, 'loquenta');
    const asked = provider.chatRequests().length;
    const answersBefore = (await lastAssistant(driver)).count;
    const CANCELLED = 'call carol@example.com about the Zebra offer';
    await send(driver, CANCELLED);
    await waitGate(driver, '.confirm-dialog');
    assert.equal((await texts(driver, '.confirm-dialog h2, .confirm-dialog h3'))[0], 'Send to external service with PII off?');
    await saveScreenshot(driver, 'external-6-pii-off-confirm.png');
    await driver.findElement(By.css('.confirm-dialog .btn--danger')).click();
    await idle(driver);
    // The cancelled turn leaves no message: its text is back in the composer
    // and a notice tells why nothing was sent.
    const composer = () => driver.findElement(By.css('.loquenta__input')).getAttribute('value');
    await waitFor(async () => (await composer()) === CANCELLED, WAIT, 'the text back in the composer');
    await waitFor(async () => (await toasts(driver)).some((x) => x.includes('Not sent: you cancelled sending with the Privacy Filter off.')), WAIT, 'the notice');
    assert.equal((await lastAssistant(driver)).count, answersBefore);
    assert.ok(!(await texts(driver, '.loquenta__message')).some((x) => x.includes('Zebra')), 'no message holds the cancelled text');
    assert.equal(provider.chatRequests().length, asked, 'nothing left on cancel');
    await emptyComposer(driver);
    await waitFor(async () => (await composer()) === '', WAIT, 'an empty composer');
    provider.nextChat({ chunks: ['Calling now.'] });
    // Pasted, as no key types it: a NUL in the message.
    await driver.executeScript(`const i = document.querySelector('.loquenta__input');
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      set.call(i, arguments[0]); i.dispatchEvent(new Event('input', { bubbles: true }));`, 'call bob@example.com\u0000now');
    await (await driver.findElement(By.css('.loquenta__input'))).sendKeys(Key.ENTER);
    await (await waitGate(driver, '.confirm-dialog .btn--primary')).click();
    const raw = await provider.waitForRequest((r) => r.method === 'POST' && r.body.includes('bob@example.com'), WAIT);
    assert.ok(!raw.body.includes('[EMAIL_'), 'with PII off the text leaves as typed');
    // Its NUL neutralised all the same.
    assert.ok(!raw.body.includes('\\u0000') && raw.body.includes('bob@example.com\uFFFDnow'), raw.body);
    await idle(driver);
    await waitFor(async () => (await lastAssistant(driver))?.body.includes('Calling now.'), WAIT, 'the answer');
    // No request the provider ever received held the cancelled text.
    for (const r of provider.requests) assert.ok(!String(r.body).includes('Zebra') && !String(r.body).includes('carol'), r.body);

    // --- the key goes away mid-chat: the next turn runs locally ---
    await openModule(driver, 'ai_runtime');
    await (await waitGate(driver, '.runtime-tabs__tab[data-tab="providers"]')).click();
    const card = '.provider-key-card[data-provider="claude"]';
    if (!(await present(driver, card))) await (await waitGate(driver, '.provider-section--chat .provider-section__header')).click();
    if (!(await present(driver, `${card} [data-key="main"]`))) await (await waitGate(driver, `${card} .provider-key-card__header`)).click();
    await (await waitGate(driver, `${card} [data-key="main"] [data-action="remove"]`)).click();
    await (await waitGate(driver, '#provider-remove-input')).sendKeys('REMOVE');
    await driver.findElement(By.css('.ai-runtime-delete-modal__confirm')).click();
    const keyRows = () => driver.executeScript(`return document.querySelectorAll('${card} [data-key="main"]').length`);
    await waitFor(async () => (await keyRows()) === 0, WAIT, 'the key to go');
    await openModule(driver, 'loquenta');
    runtime.nextChat({ chunks: ['A local ', 'answer.'] });
    // Only a request of this turn counts: the chat's earlier local turns asked the runtime too.
    const earlier = new Set(runtime.requests);
    await send(driver, 'and now?');
    await waitFor(async () => (await toasts(driver)).some((x) => x.includes('External provider unavailable')), WAIT, 'the fallback toast');
    await runtime.waitForRequest('/api/chat', (r) => !earlier.has(r), WAIT);
    await idle(driver);
    let shown = null;
    await waitFor(async () => (shown = await lastAssistant(driver))?.body.includes('A local answer.'), WAIT, 'the local answer')
      .catch((e) => { throw new Error(`${e.message}; the last answer shows ${JSON.stringify(shown)}`); });
    // The chat now reads as its turn went: Local only.
    await waitGate(driver, '.engine-choice-pill--local_only');
    assert.equal((await shownText(driver, '.loquenta__heading .muted')), 'Local Ollama inference. Streaming, abortable, audited.');
    assert.equal(await present(driver, '.composer-model-dropdown--disabled'), true, 'no model can be chosen without a key');
    assert.equal((await shownText(driver, '.external-model-pill')), 'External · no keys');
    await saveScreenshot(driver, 'external-7-key-removed.png');
    const meta = JSON.parse(readFileSync(join(sessionsDir, readdirSync(sessionsDir).find((f) => f.endsWith('.meta.json'))), 'utf8'));
    assert.equal(meta.engineChoice, 'local_only');
    assert.equal(meta.externalSelection, null);
    // The rows are written after the answer is shown.
    const lastRows = () => interactionRows(home).slice(-2).map((r) => r.direction).join(' ');
    await waitFor(async () => lastRows() === 'user_to_local local_to_user', WAIT, "the local turn's rows");
  });
}
