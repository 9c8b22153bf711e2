// Quit from the menu while the local runtime answers one byte a second (a
// stuck or overloaded runtime), with a chat shown so that the app follows the
// runtime: the app still ends within 10 s, and the vault records that the
// models could not be unloaded in time.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditEvents, openChatWith, openMenuItem, texts } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';

test('Quit ends the app within 10 s while the runtime drips its answers', { timeout: 300000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await openChatWith(driver, MODEL);

  runtime.dripMs = 1000;
  const asked = runtime.requests.length;
  await waitFor(async () => runtime.requests.length > asked, 20000, 'a request to the dripping runtime');
  const quitAt = Date.now();
  await openMenuItem(driver, 'File', 'file.quit');
  // The shutdown's stages as the window shows them, while it still shows them.
  let shown = false;
  await waitFor(async () => {
    if (s.pids().length === 0) return true;
    if (!shown) {
      const rows = await texts(driver, '.shutdown-log__row').catch(() => []);
      if (rows.some((r) => /Unloading local models\s*timeout/.test(r))) {
        await saveScreenshot(driver, 'quit-1-unload-timed-out.png').catch(() => {});
        shown = true;
      }
    }
    return false;
  }, 30000, 'the app to end');
  const took = Date.now() - quitAt;
  t.diagnostic(`the app ended ${took} ms after Quit`);
  assert.ok(took < 10000, `the app ended ${took} ms after Quit`);
  // A detection the page asked for before Quit may still seal after these.
  const events = auditEvents(home);
  const failed = events.indexOf('audit.lifecycle.local_model_failed');
  assert.ok(failed >= 0 && events.indexOf('audit.lifecycle.shutdown_clean') > failed, JSON.stringify(events));
});
