// What a chat carries from turn to turn through the privacy filter, end to
// end against a stand-in Claude API at its real host name (private network
// and mount namespaces, a test CA) and the stand-in local runtime. Three turns
// on the Pipeline, then three on "External only" in a new chat: a secret that
// a pattern finds only by its label ("api_key=…", "Passport No. …") is
// caught in the first turn and comes back restored into the answer; in every
// later request of the chat it leaves as its placeholder, quoted bare in that
// answer or typed again. Text shaped like a placeholder that the filter did
// not mint (in the local plan, in an answer, typed by the user) leaves as a
// placeholder of its own, never as a value of the user's, and the user reads
// it as it was written. Then, in a third chat on "External only", values too
// short or too common to identify anything (an .env's "1", "8080", "en",
// "on") are replaced only with their labels: the next message, full of such
// letters and numbers, reaches the provider exactly as typed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { dismissToasts, lastAnswer } from '../lib/answers.mjs';
import { idle, send } from '../lib/composer.mjs';
import { chord, saveScreenshot, waitEnabled, waitFor } from '../lib/harness.mjs';
import { openModule, present, texts, waitGate } from '../lib/journey.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { startWithClaudeKey } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-filter-carry-0123456789';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
const KEY = 'QWERTYUIOPASDFGH5678';
const DOC_KEY = 'ZXCVBNMASDFGHJKL1234';
const PASSPORT = 'X1234567';
const ADDRESSES = ['bob@example.org', 'carol@example.net'];

// Every request the provider got so far, after the first `from`.
const bodies = (provider, from = 0) => provider.chatRequests().slice(from).map((r) => r.body);

function neverRaw(provider, values) {
  for (const body of bodies(provider)) for (const v of values) assert.ok(!body.includes(v), `${v} reached the provider: ${body}`);
}

// A new chat on "External only".
async function newExternalChat(driver) {
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await (await waitGate(driver, '.session-drawer__new')).click();
  await waitFor(async () => !(await present(driver, '.session-drawer')), WAIT, 'the drawer to close');
  await (await waitGate(driver, '.loquenta__input')).click();
  const picker = await waitGate(driver, '.engine-choice-picker');
  await picker.findElement(By.css('.engine-choice-picker__option[data-choice="external_only"]')).click();
  await picker.findElement(By.css('.btn--primary')).click();
  await waitGate(driver, '.engine-choice-pill--external_only');
}

// One turn: the scripted answers queued, the message sent, the provider's
// request and the answer once the user reads `shows` in it.
async function turn(driver, provider, runtime, { text, plan = null, external, voice = null, shows }) {
  const before = provider.chatRequests().length;
  if (plan !== null) runtime.nextChat({ chunks: [plan] });
  provider.nextChat({ chunks: external });
  if (voice !== null) runtime.nextChat({ chunks: [voice] });
  await send(driver, text);
  await waitFor(() => provider.chatRequests().length > before, WAIT, 'the provider request');
  await idle(driver);
  await waitFor(async () => (await lastAnswer(driver))?.body.trim() === shows, WAIT, `the answer "${shows}"`);
  return { sent: provider.chatRequests()[before], answer: await lastAnswer(driver) };
}

if (!process.env.ZV_PRIVATE_NET) {
  test('values a chat replaced stay replaced in its later turns', { timeout: 420000 }, (t) =>
    runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'carried values inside the private network'));
} else {
  test('carried values inside the private network', { timeout: 400000 }, async (t) => {
    const { provider, runtime, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, loaded: [MODEL], appdata: true });
    await driver.findElement(By.css('.global-default-card .provider-key-card__header')).click();
    await (await waitGate(driver, '.global-default-card select optgroup[label="Claude"]')).findElement(By.xpath('option[text()="Claude Sonnet 4.6"]')).click();
    await driver.findElement(By.css('.global-default-card .btn--primary')).click();
    await waitFor(async () => (await texts(driver, '.global-default-card .badge'))[0] === 'Claude Sonnet 4.6', WAIT, 'the saved default');
    await dismissToasts(driver);
    await openModule(driver, 'loquenta');

    // --- the Pipeline: turn 1, a labelled secret, and a plan quoting a placeholder the filter never minted ---
    runtime.nextChat({ chunks: ['<plan>Confirm [GENERIC_API_KEY_01] is kept; quote [EMAIL_01] as written.</plan>'] });
    provider.nextChat({ chunks: ['Kept [GENERIC_API_KEY_01]; the page says [QUOTED_PLACEHOLDER_01].'] });
    runtime.nextChat({ chunks: ['Echo: [GENERIC_API_KEY_01] . Page: [QUOTED_PLACEHOLDER_01]'] });
    // The first Enter answers the route picker with the pipeline it offers first.
    await (await waitGate(driver, '.loquenta__input')).click();
    await driver.actions({ async: true }).sendKeys(`Please keep my api_key=${KEY} safe`, Key.ENTER).perform();
    await waitGate(driver, '.engine-choice-pill--pipeline');
    await waitFor(() => provider.chatRequests().length > 0, WAIT, 'the provider request');
    const first = provider.chatRequests()[0];
    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver))?.body.includes(KEY), WAIT, 'the restored answer');
    assert.deepEqual(first.json.messages, [
      { role: 'user', content: 'Please keep my api_key=[GENERIC_API_KEY_01] safe' },
      { role: 'assistant', content: '<plan>Confirm [GENERIC_API_KEY_01] is kept; quote [QUOTED_PLACEHOLDER_01] as written.</plan>' },
      { role: 'user', content: 'Use the plan above to produce your answer.' },
    ]);
    const shown = await lastAnswer(driver);
    assert.equal(shown.body.trim(), `Echo: ${KEY} . Page: [EMAIL_01]`);
    assert.equal(shown.plan, `<plan>Confirm ${KEY} is kept; quote [EMAIL_01] as written.</plan>`);

    // Turn 2: the answer holds the secret bare; a new address, and a plan
    // naming that address by its placeholder beside a placeholder of its own
    // numbered like the next new address.
    let r = await turn(driver, provider, runtime, {
      text: `Thanks, anything else? Write to ${ADDRESSES[0]}`,
      plan: `<plan>Write to [EMAIL_01] and ${ADDRESSES[1]}, not [EMAIL_02].</plan>`,
      external: ['Done.'],
      voice: 'Wrote to [EMAIL_01] and [EMAIL_02], not [QUOTED_PLACEHOLDER_02].',
      shows: `Wrote to ${ADDRESSES[0]} and ${ADDRESSES[1]}, not [EMAIL_02].`,
    });
    assert.deepEqual(r.sent.json.messages, [
      { role: 'user', content: 'Please keep my api_key=[GENERIC_API_KEY_01] safe' },
      { role: 'assistant', content: 'Echo: [GENERIC_API_KEY_01] . Page: [QUOTED_PLACEHOLDER_01]' },
      { role: 'user', content: 'Thanks, anything else? Write to [EMAIL_01]' },
      { role: 'assistant', content: '<plan>Write to [EMAIL_01] and [EMAIL_02], not [QUOTED_PLACEHOLDER_02].</plan>' },
      { role: 'user', content: 'Use the plan above to produce your answer.' },
    ]);
    assert.equal(r.answer.body.trim(), `Wrote to ${ADDRESSES[0]} and ${ADDRESSES[1]}, not [EMAIL_02].`);
    assert.equal(r.answer.plan, `<plan>Write to ${ADDRESSES[0]} and ${ADDRESSES[1]}, not [EMAIL_02].</plan>`);

    // Turn 3: the secret typed again without its label.
    r = await turn(driver, provider, runtime, {
      text: `Is ${KEY} still safe?`,
      plan: '<plan>Say yes.</plan>',
      external: ['Yes.'],
      voice: 'Yes, [GENERIC_API_KEY_01] is safe.',
      shows: `Yes, ${KEY} is safe.`,
    });
    assert.deepEqual(r.sent.json.messages.slice(3, 5), [
      { role: 'assistant', content: 'Wrote to [EMAIL_01] and [EMAIL_02], not [QUOTED_PLACEHOLDER_02].' },
      { role: 'user', content: 'Is [GENERIC_API_KEY_01] still safe?' },
    ]);
    assert.equal(r.answer.body.trim(), `Yes, ${KEY} is safe.`);
    neverRaw(provider, [KEY, ...ADDRESSES]);
    await saveScreenshot(driver, 'filter-carry-1-pipeline.png');

    // --- "External only" in a new chat ---
    await newExternalChat(driver);
    const chatStart = provider.chatRequests().length;

    r = await turn(driver, provider, runtime, {
      text: `Passport No. ${PASSPORT} and api_key=${DOC_KEY}`,
      external: ['Noted [PASSPORT_GENERIC_01] and [GENERIC_API_KEY_01]. See [EMAIL_07].'],
      shows: `Noted ${PASSPORT} and ${DOC_KEY}. See [EMAIL_07].`,
    });
    assert.deepEqual(r.sent.json.messages, [{ role: 'user', content: 'Passport No. [PASSPORT_GENERIC_01] and api_key=[GENERIC_API_KEY_01]' }]);
    assert.equal(r.answer.body.trim(), `Noted ${PASSPORT} and ${DOC_KEY}. See [EMAIL_07].`);

    r = await turn(driver, provider, runtime, { text: 'Thanks, anything else?', external: ['The page said [QUOTED_PLACEHOLDER_01].'],
      shows: 'The page said [EMAIL_07].' });
    assert.deepEqual(r.sent.json.messages, [
      { role: 'user', content: 'Passport No. [PASSPORT_GENERIC_01] and api_key=[GENERIC_API_KEY_01]' },
      { role: 'assistant', content: 'Noted [PASSPORT_GENERIC_01] and [GENERIC_API_KEY_01]. See [QUOTED_PLACEHOLDER_01].' },
      { role: 'user', content: 'Thanks, anything else?' },
    ]);
    assert.equal(r.answer.body.trim(), 'The page said [EMAIL_07].');

    r = await turn(driver, provider, runtime, {
      text: `Are ${DOC_KEY} and ${PASSPORT} in [EMAIL_07]?`,
      external: ['Both [GENERIC_API_KEY_01] and [PASSPORT_GENERIC_01] are safe.'],
      shows: `Both ${DOC_KEY} and ${PASSPORT} are safe.`,
    });
    assert.deepEqual(r.sent.json.messages.slice(3), [
      { role: 'assistant', content: 'The page said [QUOTED_PLACEHOLDER_01].' },
      { role: 'user', content: 'Are [GENERIC_API_KEY_01] and [PASSPORT_GENERIC_01] in [QUOTED_PLACEHOLDER_01]?' },
    ]);
    assert.equal(r.answer.body.trim(), `Both ${DOC_KEY} and ${PASSPORT} are safe.`);
    assert.equal(bodies(provider, chatStart).length, 3);
    neverRaw(provider, [KEY, DOC_KEY, PASSPORT, ...ADDRESSES]);
    await saveScreenshot(driver, 'filter-carry-2-external.png');

    // --- short values: an .env typed line by line (Shift+Enter) ---
    await newExternalChat(driver);
    const envStart = provider.chatRequests().length;
    provider.nextChat({ chunks: ['Noted [ENV_VAR_VALUE_03].'] });
    const input = await waitEnabled(driver, '.loquenta__input', WAIT, 'the composer to be enabled');
    await input.click();
    const lines = ['Here is my .env:', 'DEBUG=1', 'PORT=8080', 'LANG=en', 'MODE=on'];
    for (const [i, line] of lines.entries()) {
      await input.sendKeys(line);
      if (i < lines.length - 1) await chord(driver, Key.ENTER, Key.SHIFT);
    }
    await input.sendKeys(Key.ENTER);
    await waitFor(() => provider.chatRequests().length > envStart, WAIT, 'the provider request');
    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver))?.body.trim() === 'Noted 8080.', WAIT, 'the answer "Noted 8080."');
    const envSent = 'Here is my .env:\nDEBUG=[ENV_VAR_VALUE_04]\nPORT=[ENV_VAR_VALUE_03]\nLANG=[ENV_VAR_VALUE_02]\nMODE=[ENV_VAR_VALUE_01]';
    assert.deepEqual(provider.chatRequests()[envStart].json.messages, [{ role: 'user', content: envSent }]);

    const typed = 'I have 10 servers, 12 users and 1 admin; when can we open the station on Monday at 11:15? (end)';
    r = await turn(driver, provider, runtime, { text: typed, external: ['On Monday.'], shows: 'On Monday.' });
    // Only the labels find the values again; the answer that quoted one
    // comes back as the user read it.
    assert.deepEqual(r.sent.json.messages, [
      { role: 'user', content: envSent },
      { role: 'assistant', content: 'Noted 8080.' },
      { role: 'user', content: typed },
    ]);
    assert.ok(r.sent.body.includes(JSON.stringify(typed)), r.sent.body);
    await saveScreenshot(driver, 'filter-carry-3-short-values.png');
  });
}
