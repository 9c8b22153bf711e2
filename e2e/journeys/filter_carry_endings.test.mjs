// A name leaves in no glued or re-cased form, end to end against a stand-in
// Claude API at its real host name (private network and mount namespaces, a
// test CA): two turns on "External only". The first holds two names on env
// lines and again in the same message, one with a Hungarian ending glued to
// it, the other in capitals; the second types them again without labels,
// with other endings and in lower case. The provider's log never holds one
// of them in any case, what it was sent keeps the endings after the
// placeholders, and each answer (the stand-in echoes the message it was
// sent) shows every form restored as it was typed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { saveScreenshot } from '../lib/harness.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { chatExternalOnly, sendTurn, startWithClaudeKey, textOf } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-filter-endings-0123456789';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
// Each name's words: Hungarian writes Boglárka as Boglárká before an ending.
const WORDS = ['Kovács', 'Boglárk', 'Mira', 'Castell'];
const PLACEHOLDER = /\[[A-Z0-9_]+_\d+\]/g;

// The stand-in's answer: the last message it was sent, as it was sent.
function echo(json) {
  return [`Seen: ${textOf(json.messages[json.messages.length - 1])}`];
}

function neverRaw(provider) {
  for (const { body } of provider.chatRequests()) {
    for (const word of WORDS) assert.ok(!body.toLowerCase().includes(word.toLowerCase()), `${word} reached the provider: ${body}`);
  }
}

// One turn of lines (Shift+Enter between them); what left and the answer.
const turn = (driver, provider, lines) => sendTurn(driver, provider, lines, { shows: 'Seen:', wait: WAIT });

if (!process.env.ZV_PRIVATE_NET) {
  test('a name with an ending or in other capitals never reaches the provider', { timeout: 360000 }, (t) =>
    runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'turns with endings inside the private network'));
} else {
  test('turns with endings inside the private network', { timeout: 340000 }, async (t) => {
    const { provider, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, appdata: true });
    provider.reply = echo;
    await chatExternalOnly(driver, WAIT);

    // Turn 1: caught with their labels, and in the same request glued to an
    // ending and in capitals.
    const first = 'Kovács Boglárkának írtam, MIRA CASTELL aláírta.';
    let r = await turn(driver, provider, ['Kérlek, nézd át:', 'CONTACT="Kovács Boglárka"', 'OWNER="Mira Castell"', first]);
    neverRaw(provider);
    assert.match(r.sent, /\]nak írtam, \[[A-Z0-9_]+_\d+\] aláírta\./, r.sent);
    assert.ok(r.answer.includes(first), `restored as typed in: ${r.answer}`);
    assert.doesNotMatch(r.answer, PLACEHOLDER, r.answer);
    await saveScreenshot(driver, 'filter-carry-endings-1.png');

    // Turn 2: typed again without labels, with other endings, in lower case.
    const second = 'Kovács Boglárkával és mira castellel találkoztam.';
    r = await turn(driver, provider, [second]);
    neverRaw(provider);
    assert.match(r.sent, /\[[A-Z0-9_]+_\d+\]val és \[[A-Z0-9_]+_\d+\]el találkoztam\./, r.sent);
    assert.ok(r.answer.includes(second), `restored as typed in: ${r.answer}`);
    assert.doesNotMatch(r.answer, PLACEHOLDER, r.answer);
    assert.equal(provider.chatRequests().length, 2);
    await saveScreenshot(driver, 'filter-carry-endings-2.png');
  });
}
