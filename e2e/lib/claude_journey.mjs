// The start of a journey that answers through Claude: a fresh home, the
// provider and runtime stand-ins, the app past its first run with `model`
// chosen as its local model and a Claude key made active. What it starts is
// undone when the test ends, the last first; `undo` takes a journey's own steps.
// Then a chat's turns as the user sends them and the provider is sent them.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { dismissToasts, lastAnswer } from './answers.mjs';
import { idle, sendLines } from './composer.mjs';
import { newHome, removeHome, startSession, waitFor } from './harness.mjs';
import { openModule, passFirstRun, texts, waitGate } from './journey.mjs';
import { ANTHROPIC_HOST, StandInProvider } from './standin-provider.mjs';
import { StandInRuntime } from './standin-runtime.mjs';
import { activateKey } from './provider_keys.mjs';

// What the key's check says once Claude answered it, by the language picked.
const REACHED = { en: 'main reached Claude successfully', ja: 'main で Claude に接続できました' };

// `models` and `loaded` are the runtime's; `appdata` keeps provider defaults
// below $APPDATA in the home; `locale` is the language picked at the first run.
export async function startWithClaudeKey(t, { secret, model, models = [model], loaded = [], appdata = false, locale = 'en' }) {
  const undo = [];
  t.after(async () => {
    for (const step of undo.reverse()) await step();
  });
  const home = newHome();
  undo.push(() => removeHome(home));
  const provider = await new StandInProvider({ hosts: [ANTHROPIC_HOST], keys: [secret] }).start();
  undo.push(() => provider.stop());
  const runtime = await new StandInRuntime({ models, loaded }).start();
  undo.push(() => runtime.stop());
  const env = {};
  if (appdata) {
    env.APPDATA = join(home, 'appdata');
    mkdirSync(env.APPDATA);
  }
  const s = await startSession({ home, keepHome: true, env });
  undo.push(() => s.cleanup());
  const { driver } = s;
  await passFirstRun(driver, { locale });

  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, `.runtime-select option[value="${model}"]`)).click();
  await activateKey(driver, { provider: 'claude', name: 'main', secret, reached: REACHED[locale] });
  return { home, provider, runtime, driver, undo };
}

// Claude Sonnet 4.6 saved as the chat default on the providers' page the key
// was made active on, then the chat opened on "External only", picked in the
// route picker the composer's first focus opens.
export async function chatExternalOnly(driver, wait = 30000) {
  await driver.findElement(By.css('.global-default-card .provider-key-card__header')).click();
  await (await waitGate(driver, '.global-default-card select optgroup[label="Claude"]')).findElement(By.xpath('option[text()="Claude Sonnet 4.6"]')).click();
  await driver.findElement(By.css('.global-default-card .btn--primary')).click();
  await waitFor(async () => (await texts(driver, '.global-default-card .badge'))[0] === 'Claude Sonnet 4.6', wait, 'the saved default');
  await dismissToasts(driver);
  await openModule(driver, 'loquenta');
  await (await waitGate(driver, '.loquenta__input')).click();
  const picker = await waitGate(driver, '.engine-choice-picker');
  await picker.findElement(By.css('.engine-choice-picker__option[data-choice="external_only"]')).click();
  await picker.findElement(By.css('.btn--primary')).click();
  await waitGate(driver, '.engine-choice-pill--external_only');
}

// A message's text as the provider was sent it.
export const textOf = (message) =>
  typeof message.content === 'string' ? message.content : message.content.map((p) => p.text ?? '').join('');

// One turn of lines (Shift+Enter between them): the last message of the
// request it sent the provider, and the answer once it holds `shows`.
export async function sendTurn(driver, provider, lines, { shows, wait = 30000 }) {
  const before = provider.chatRequests().length;
  const answers = (await lastAnswer(driver))?.count ?? 0;
  await sendLines(driver, lines);
  await waitFor(() => provider.chatRequests().length > before, wait, 'the provider request');
  await idle(driver);
  await waitFor(async () => {
    const a = await lastAnswer(driver);
    return a?.count > answers && a.body.includes(shows);
  }, wait, 'the answer');
  const { messages } = provider.chatRequests()[before].json;
  return { sent: textOf(messages[messages.length - 1]), answer: (await lastAnswer(driver)).body };
}
