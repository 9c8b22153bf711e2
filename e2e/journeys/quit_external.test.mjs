// An external turn the user closes the app on: the provider (a stand-in
// Claude API at its real host name) drips its answer, or has only just taken
// the request, when Alt+F4 and then Ctrl+Q come. The app still ends, and the
// audit chain records the turn whole before the shutdown's own seals: its
// send once (the page's when the answer had begun, the core's in its place
// when the close came first) and the stop of its stream, before
// lifecycle.shutdown_clean.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { send } from '../lib/composer.mjs';
import { waitFor } from '../lib/harness.mjs';
import { auditChain, Key, openModule, texts, waitGate } from '../lib/journey.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { startWithClaudeKey } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-0123456789abcdef';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);

const altF4 = () => execFileSync('xdotool', ['key', 'alt+F4'], { stdio: 'ignore', timeout: 15000, killSignal: 'SIGKILL' });
const ctrlQ = (driver) => driver.actions().keyDown(Key.CONTROL).sendKeys('q').keyUp(Key.CONTROL).perform();

// The chat answers through Claude only.
async function externalOnly(driver) {
  await driver.findElement(By.css('.global-default-card .provider-key-card__header')).click();
  await (await waitGate(driver, '.global-default-card select optgroup[label="Claude"]')).findElement(By.xpath('option[text()="Claude Sonnet 4.6"]')).click();
  await driver.findElement(By.css('.global-default-card .btn--primary')).click();
  await waitFor(async () => (await texts(driver, '.global-default-card .badge'))[0] === 'Claude Sonnet 4.6', WAIT, 'the saved default');
  await openModule(driver, 'loquenta');
  await (await waitGate(driver, '.loquenta__input')).click();
  await (await waitGate(driver, '.engine-choice-picker__option[data-choice="external_only"]')).click();
  await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
  await waitGate(driver, '.engine-choice-pill--external_only');
}

const cases = [
  { name: 'its answer dripping', script: { chunks: ['Only this ', 'much'], stallAfter: 1 }, answerBegun: true },
  { name: 'its request just taken', script: { chunks: ['Never shown'], stallAfter: 0 }, answerBegun: false },
];

if (!process.env.ZV_PRIVATE_NET) {
  test('Alt+F4, then Ctrl+Q, on an external turn: its send and stop sealed before the shutdown\'s', { timeout: 600000 }, (t) =>
    runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'closes on external turns inside the private network'));
} else {
  test('closes on external turns inside the private network', { timeout: 580000 }, async (t) => {
    for (const c of cases) {
      await t.test(c.name, async (tt) => {
        const { home, provider, driver, undo } = await startWithClaudeKey(tt, { secret: SECRET, model: MODEL, appdata: true });
        await externalOnly(driver);
        provider.nextChat(c.script);
        await send(driver, 'a question closed on');
        await provider.waitForRequest((r) => r.method === 'POST' && r.body.includes('a question closed on'), WAIT);
        if (c.answerBegun) {
          await waitFor(async () => (await texts(driver, '.loquenta__message--assistant .loquenta__message-body').catch(() => []))
            .some((x) => x.includes('Only this')), WAIT, 'the first part of the answer');
        }
        const closedAt = Date.now();
        altF4();
        await new Promise((r) => setTimeout(r, 1000));
        // The page may be going away meanwhile.
        await Promise.resolve().then(() => ctrlQ(driver)).catch(() => {});
        const session = undo.length;
        await waitFor(async () => {
          const chain = auditChain(home).map((e) => e.eventType);
          return chain.at(-1) === 'audit.lifecycle.shutdown_clean';
        }, WAIT, 'the shutdown\'s last seal');
        tt.diagnostic(`shut down ${Date.now() - closedAt} ms after the first close (${session} steps to undo)`);

        const chain = auditChain(home);
        const events = chain.map((e) => e.eventType);
        const text = JSON.stringify(events);
        const sends = events.flatMap((e, i) => (e === 'audit.ai_chat.send' ? [i] : []));
        const stops = events.flatMap((e, i) => (e === 'audit.inference.aborted' ? [i] : []));
        const end = events.indexOf('audit.lifecycle.shutdown_clean');
        assert.equal(sends.length, 1, `the turn's send, once: ${text}`);
        assert.equal(stops.length, 1, `the stop of its stream, once: ${text}`);
        assert.ok(sends[0] < stops[0] && stops[0] < end, `send, stop, then the shutdown: ${text}`);
        const firstShutdownSeal = events.findIndex((e) => e.startsWith('audit.lifecycle.'));
        assert.ok(stops[0] < firstShutdownSeal, `the stop before every seal of the shutdown: ${text}`);
        assert.equal(events.filter((e) => e === 'audit.ai_chat.receive').length, 0, `no receipt after the close: ${text}`);
        assert.equal(end, events.length - 1, text);
      });
    }
  });
}
