// One request, one set of values, end to end against a stand-in Claude API at
// its real host name (private network and mount namespaces, a test CA): one
// turn on "External only" whose message holds two env lines (a password, a
// database address with its own password) and the same passwords bare, in
// English and glued to Korean, and a webhook's address whose path holds a
// token, that token then bare. What a pattern caught is replaced wherever it
// stands in that request: the provider's log never holds one of them raw,
// nor the address's user and password, nor the webhook's token, and the
// answer (the stand-in echoes the placeholders it was sent) shows them
// restored.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { lastAnswer } from '../lib/answers.mjs';
import { idle, sendLines } from '../lib/composer.mjs';
import { saveScreenshot, waitFor } from '../lib/harness.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { chatExternalOnly, startWithClaudeKey } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-filter-request-0123456789';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
const PASSWORD = 'Qw3rTy9!z';
const DB_PASSWORD = 'S3cr3t-Db9x';
const ADDRESS = `postgresql://app:${DB_PASSWORD}@10.0.4.12:5432/app`;
const HOOK_TOKEN = 'Xy7Zq9Wv3Ut5Rs1Pq8On2Ml4';
const HOOK = `https://hooks.example-chat.com/services/T0AB12CD3/B0CD45EF6/${HOOK_TOKEN}`;
const RAW = [PASSWORD, DB_PASSWORD, 'app:S3cr3t', '10.0.4.12', HOOK_TOKEN];
const PLACEHOLDER = /\[[A-Z0-9_]+_\d+\]/g;

// The stand-in's answer: the placeholders of the last message it was sent.
function echo(json) {
  const last = json.messages[json.messages.length - 1];
  const text = typeof last.content === 'string' ? last.content : last.content.map((p) => p.text ?? '').join('');
  return [`Seen: ${(text.match(PLACEHOLDER) ?? []).join(' ')}`];
}

if (!process.env.ZV_PRIVATE_NET) {
  test('a value caught by its label never leaves raw elsewhere in the same request', { timeout: 300000 }, (t) =>
    runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'one request inside the private network'));
} else {
  test('one request inside the private network', { timeout: 280000 }, async (t) => {
    const { provider, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, appdata: true });
    provider.reply = echo;
    await chatExternalOnly(driver, WAIT);

    await sendLines(driver, [
      'Please check my settings:',
      `DB_PASSWORD=${PASSWORD}`,
      `DATABASE_URL=${ADDRESS}`,
      `The password is ${PASSWORD} and the db password ${DB_PASSWORD} has a dash.`,
      `비밀번호는${PASSWORD}입니다`,
      `Alerts post to ${HOOK} and the key ${HOOK_TOKEN} is rotated monthly.`,
    ]);
    await waitFor(() => provider.chatRequests().length > 0, WAIT, 'the provider request');
    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver))?.body.includes('Seen:'), WAIT, 'the answer');

    const [sent] = provider.chatRequests();
    for (const raw of RAW) assert.ok(!sent.body.includes(raw), `${raw} reached the provider: ${sent.body}`);
    const last = sent.json.messages[sent.json.messages.length - 1].content;
    // The password is one placeholder in its three places; the address and
    // its password two more; the webhook's address and its token two more.
    const found = last.match(PLACEHOLDER) ?? [];
    assert.equal(found.length, 7, last);
    assert.equal(new Set(found).size, 5, last);

    // The answer holds every value restored and no placeholder.
    const answer = (await lastAnswer(driver)).body;
    for (const v of [PASSWORD, DB_PASSWORD, ADDRESS, HOOK]) assert.ok(answer.includes(v), `${v} restored in: ${answer}`);
    assert.doesNotMatch(answer, PLACEHOLDER, answer);
    assert.equal(provider.chatRequests().length, 1);
    await saveScreenshot(driver, 'filter-request-values.png');
  });
}
