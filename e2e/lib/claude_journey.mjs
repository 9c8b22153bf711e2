// The start of a journey that answers through Claude: a fresh home, the
// provider and runtime stand-ins, the app past its first run with `model`
// chosen as its local model and a Claude key made active. What it starts is
// undone when the test ends, the last first; `undo` takes a journey's own steps.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { newHome, removeHome, startSession } from './harness.mjs';
import { openModule, passFirstRun, waitGate } from './journey.mjs';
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
