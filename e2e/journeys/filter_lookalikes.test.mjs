// What was caught leaves whatever stands beside it and in whatever form
// Unicode counts as the same, end to end against a stand-in Claude API at its
// real host name (private network and mount namespaces, a test CA): two turns
// on "External only". The first holds secrets on env lines glued to and
// beside text shaped like a placeholder, an address's password before such
// text, a quoted name holding some, and two names on env lines, one composed
// and one decomposed (a base letter and its combining accent); the second
// types the secrets and names again without labels, each name in its other
// form. The provider's log never holds one of them, compared on its
// compatibility form in lower case, and each answer (the stand-in echoes the
// message it was sent) shows every line restored as it was typed, the
// bracketed text and each name's form included, with no warning of a
// placeholder the model made up.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { saveScreenshot } from '../lib/harness.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { chatExternalOnly, sendTurn, startWithClaudeKey, textOf } from '../lib/claude_journey.mjs';

const KEY = 'sk-ant-test-filter-lookalikes-0123456789';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
const API_SECRET = 'Zq8Wx3Er5Ty';
const DB_PASSWORD = 'Hk4Lm8Pq2Rs';
const URL_PASSWORD = 'Pa55wordXyz';
// One name carried composed and typed again decomposed, the other the reverse.
const COMPOSED = 'Szabó Dániel'.normalize('NFC');
const DECOMPOSED = 'Horváth Réka'.normalize('NFD');
const RAW = [API_SECRET, DB_PASSWORD, URL_PASSWORD, 'Mira', 'Castell', 'Szabó', 'Dániel', 'Horváth', 'Réka'];
const PLACEHOLDER = /\[[A-Z0-9_]+_\d+\]/g;
const P = PLACEHOLDER.source;

// The form the provider's log is searched in: forms Unicode counts as the
// same text are one, and case is ignored.
const folded = (s) => s.normalize('NFKC').toLowerCase();

// The stand-in's answer: the last message it was sent, as it was sent.
function echo(json) {
  return [`Seen: ${textOf(json.messages[json.messages.length - 1])}`];
}

function neverRaw(provider) {
  for (const { body, json } of provider.chatRequests()) {
    const seen = folded(`${body}\n${JSON.stringify(json)}`);
    for (const raw of RAW) assert.ok(!seen.includes(folded(raw)), `${raw} reached the provider: ${body}`);
  }
}

// One turn of lines (Shift+Enter between them); what left and the answer.
const turn = (driver, provider, lines) => sendTurn(driver, provider, lines, { shows: 'Seen:', wait: WAIT });

// Every line typed shows in the answer as typed, and the only text shaped
// like a placeholder left in it is the user's own, which the answer's
// filter badge does not take for one the model made up.
async function restored(driver, answer, lines) {
  for (const line of lines) assert.ok(answer.includes(line), `${JSON.stringify(line)} restored as typed in: ${answer}`);
  const typed = lines.flatMap((l) => l.match(PLACEHOLDER) ?? []).sort();
  assert.deepEqual((answer.match(PLACEHOLDER) ?? []).sort(), typed, answer);
  const badge = await driver.executeScript(`const all = document.querySelectorAll('.loquenta__message--assistant');
    return all[all.length - 1].querySelector('.per-turn-pii-badge__pill')?.innerText ?? null;`);
  assert.match(badge ?? '', /^\d+ PII$/, `the answer's badge: ${badge}`);
}

if (!process.env.ZV_PRIVATE_NET) {
  test('a value beside placeholder-shaped text or in another Unicode form never reaches the provider', { timeout: 360000 }, (t) =>
    runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'lookalike turns inside the private network'));
} else {
  test('lookalike turns inside the private network', { timeout: 340000 }, async (t) => {
    // The names really are typed in the forms named.
    assert.notEqual(COMPOSED.normalize('NFD'), COMPOSED);
    assert.notEqual(DECOMPOSED.normalize('NFC'), DECOMPOSED);
    const { provider, driver } = await startWithClaudeKey(t, { secret: KEY, model: MODEL, appdata: true });
    provider.reply = echo;
    await chatExternalOnly(driver, WAIT);

    // Turn 1: caught by their labels beside text shaped like a placeholder,
    // and the two names caught by theirs.
    const first = [
      'Please check these settings:',
      `API_SECRET=${API_SECRET}[REF_01]`,
      `DB_PASSWORD=${DB_PASSWORD} [SEE_01]`,
      `see https://user:${URL_PASSWORD}@host.example/x?[REF_02]`,
      'CONTACT="Mira Castell [ID_01]"',
      `NAME=${COMPOSED}`,
      `OWNER=${DECOMPOSED}`,
    ];
    let r = await turn(driver, provider, first);
    neverRaw(provider);
    // Each value is cut around the bracketed text, which leaves as a
    // placeholder of its own.
    const shapes = ['^Please check these settings:$', `^API_SECRET=${P}${P}$`, `^DB_PASSWORD=${P} ${P}$`, `^see ${P}${P}$`,
      `^CONTACT="${P} ${P}"$`, `^NAME=${P}$`, `^OWNER=${P}$`];
    const sentLines = r.sent.split('\n');
    assert.equal(sentLines.length, shapes.length, r.sent);
    shapes.forEach((shape, i) => assert.match(sentLines[i], new RegExp(shape), r.sent));
    await restored(driver, r.answer, first);
    await saveScreenshot(driver, 'filter-lookalikes-1.png');

    // Turn 2: typed again without labels, each name in its other form.
    const second = [
      `Are ${API_SECRET}, ${DB_PASSWORD} and ${URL_PASSWORD} still right?`,
      `Mira Castell called ${COMPOSED.normalize('NFD')} and ${DECOMPOSED.normalize('NFC')}.`,
    ];
    r = await turn(driver, provider, second);
    neverRaw(provider);
    assert.match(r.sent, new RegExp(`^Are ${P}, ${P} and ${P} still right\\?\n${P} called ${P} and ${P}\\.$`), r.sent);
    await restored(driver, r.answer, second);
    assert.equal(provider.chatRequests().length, 2);
    await saveScreenshot(driver, 'filter-lookalikes-2.png');
  });
}
