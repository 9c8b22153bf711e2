// Secrets written into Japanese text never reach the provider, end to end
// against a stand-in Claude API at its real host name (private network and
// mount namespaces, a test CA): with Japanese picked as the language, three
// turns on "External only". The first turn holds a password (an .env line in
// quotes), a key and an e-mail address glued to Japanese words; the later
// ones type them again bare, glued to Japanese particles, as a Japanese
// writer does. The provider's log never holds one of them raw, and each
// answer (the stand-in echoes the placeholders it was sent) shows them
// restored.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { saveScreenshot } from '../lib/harness.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { chatExternalOnly, sendTurn, startWithClaudeKey, textOf } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-filter-carry-ja-0123456789';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);
const PASSWORD = 'Fuji2025peak';
const KEY = 'Rt5Yu8Io2Pa6Sd9Fg3Hj';
const MAIL = 'suzuki.ken@example.jp';
const VALUES = [PASSWORD, KEY, MAIL];
const PLACEHOLDER = /\[[A-Z0-9_]+_\d+\]/g;

// The stand-in's answer: the placeholders of the last message it was sent.
function echo(json) {
  const text = textOf(json.messages[json.messages.length - 1]);
  return [`確認しました：${(text.match(PLACEHOLDER) ?? []).join('、')}`];
}

function neverRaw(provider) {
  for (const { body } of provider.chatRequests()) for (const v of VALUES) assert.ok(!body.includes(v), `${v} reached the provider: ${body}`);
}

// One turn of lines (Shift+Enter between them); what left and the answer.
const turn = (driver, provider, lines) => sendTurn(driver, provider, lines, { shows: '確認しました', wait: WAIT });

// The answer holds each value restored and no placeholder.
function restored(answer) {
  for (const v of VALUES) assert.ok(answer.includes(v), `${v} restored in: ${answer}`);
  assert.doesNotMatch(answer, PLACEHOLDER, answer);
}

if (!process.env.ZV_PRIVATE_NET) {
  test('secrets glued to Japanese text never reach the provider', { timeout: 420000 }, (t) =>
    runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'Japanese turns inside the private network'));
} else {
  test('Japanese turns inside the private network', { timeout: 400000 }, async (t) => {
    const { provider, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, appdata: true, locale: 'ja' });
    assert.equal(await driver.executeScript('return document.documentElement.lang'), 'ja');
    provider.reply = echo;
    await chatExternalOnly(driver, WAIT);

    // Turn 1: caught with their labels, the address and the key glued to
    // Japanese words.
    let r = await turn(driver, provider, [
      '設定を確認してください。',
      `DB_PASSWORD='${PASSWORD}'`,
      `APIキーはapi_key=${KEY}です。連絡先メールは${MAIL}です。`,
    ]);
    assert.equal((r.sent.match(PLACEHOLDER) ?? []).length, 3, r.sent);
    neverRaw(provider);
    restored(r.answer);
    await saveScreenshot(driver, 'filter-carry-ja-1.png');

    // Turns 2 and 3: typed again without labels, glued to Japanese.
    r = await turn(driver, provider, [`パスワードは${PASSWORD}ですか？キー${KEY}とメール${MAIL}に送りました。`]);
    assert.equal((r.sent.match(PLACEHOLDER) ?? []).length, 3, r.sent);
    neverRaw(provider);
    restored(r.answer);

    r = await turn(driver, provider, [`${MAIL}宛に${KEY}を、${PASSWORD}と一緒に送ってもいいですか`]);
    assert.equal((r.sent.match(PLACEHOLDER) ?? []).length, 3, r.sent);
    neverRaw(provider);
    restored(r.answer);
    assert.equal(provider.chatRequests().length, 3);
    await saveScreenshot(driver, 'filter-carry-ja-2.png');
  });
}
