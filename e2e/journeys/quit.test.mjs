// Quit from the menu while the local runtime answers one byte a second (a
// stuck or overloaded runtime), with a chat shown so that the app follows the
// runtime, and an answer still streaming: the app still ends within 10 s, the
// vault records that the models could not be unloaded in time, and the
// shutdown's seals are the chain's last (a check of the runtime asked for
// before Quit and answered after it seals nothing), the answer's stream
// ended just before them, and the close receipt names the last one, so the
// day verifies by it with its anchor damaged. Closes that come again while
// the runtime hangs on the unload neither cut nor skip that shutdown, and a
// pull running at Quit is recorded as stopped there. With more re-indexes
// waiting on the runtime than the app has workers for its commands, Quit
// still begins the shutdown at once and ends within 10 s, and the runs still
// waiting for a worker never start and are sealed as stopped.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { send } from '../lib/composer.mjs';
import { BUILD, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditChain, auditEvents, dataDir, Key, openChatWith, openMenuItem, passFirstRun, sealedPayloads, texts } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';
const WAIT = 30000;

// Today's close receipt's seal hash and the path of the day's anchor.
function closeReceipt(home) {
  const hot = join(dataDir(home), 'vault', 'hot');
  const name = readdirSync(hot).find((n) => /^close_receipt-\d{4}-\d\d-\d\d\.bin$/.test(n));
  assert.ok(name, `a close receipt among ${readdirSync(hot)}`);
  const day = name.slice('close_receipt-'.length, -'.bin'.length);
  return { names: readFileSync(join(hot, name), 'utf8').trim().split('|')[0], anchor: join(hot, `audit-anchor-${day}.bin`) };
}

// The app's own check of today's chain, run on the data the window left.
function verifyVault(home) {
  const out = spawnSync(join(BUILD, 'zv-invoke'), ['verify_audit_vault', '{}'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data') },
    encoding: 'utf8',
    timeout: 60000,
  });
  const last = out.stdout.trim().split('\n').at(-1);
  return JSON.parse(last ?? 'null');
}

test('Quit ends the app within 10 s while the runtime drips, its seals the chain\'s last', { timeout: 300000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await openChatWith(driver, MODEL);

  // An answer that has begun and goes no further.
  runtime.nextChat({ chunks: ['Thinking it over', ' and more'], stallAfter: 1 });
  await send(driver, 'a long question');
  await waitFor(async () => auditEvents(home).includes('audit.inference.route_checked'), WAIT, 'the answer\'s stream sealed');
  await waitFor(async () => (await texts(driver, '.loquenta__message--assistant .loquenta__message-body').catch(() => []))
    .some((x) => x.includes('Thinking it over')), WAIT, 'the answer\'s first words');

  runtime.dripMs = 1000;
  const asked = runtime.requests.length;
  await waitFor(async () => runtime.requests.length > asked, 20000, 'a request to the dripping runtime');
  // Timed from the click on Quit, not from finding its menu.
  let quitAt = 0;
  await openMenuItem(driver, 'File', 'file.quit', () => {
    quitAt = Date.now();
  });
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

  // The app has ended: its chain is as it left it.
  const chain = auditChain(home);
  const events = chain.map((e) => e.eventType);
  assert.deepEqual(events.slice(-3), ['audit.inference.aborted', 'audit.lifecycle.local_model_failed', 'audit.lifecycle.shutdown_clean'],
    JSON.stringify(events));
  assert.equal(events.filter((e) => e === 'audit.inference.aborted').length, 1, JSON.stringify(events));
  const receipt = closeReceipt(home);
  assert.equal(receipt.names, chain.at(-1).sealHash, 'the receipt names the last seal');
  writeFileSync(receipt.anchor, '0'.repeat(64));
  assert.deepEqual(verifyVault(home), { cmd: 'verify_audit_vault', ok: true });
});

// The window's close as the window manager gives it (Alt+F4), or Ctrl+Q;
// `closing` is called right as it is given.
const closes = {
  menu: (driver, closing) => openMenuItem(driver, 'File', 'file.quit', closing),
  'Alt+F4': (driver, closing) => {
    closing();
    execFileSync('xdotool', ['key', 'alt+F4'], { stdio: 'ignore', timeout: 15000, killSignal: 'SIGKILL' });
  },
  'Ctrl+Q': (driver, closing) => {
    closing();
    return driver.actions().keyDown(Key.CONTROL).sendKeys('q').keyUp(Key.CONTROL).perform();
  },
};

for (const ways of [['menu', 'Alt+F4'], ['Ctrl+Q', 'Ctrl+Q', 'Alt+F4']]) {
  test(`${ways.join(', then ')} while the runtime hangs on the unload: one whole shutdown, a pull stopped first`, { timeout: 300000 }, async (t) => {
    const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
    t.after(() => runtime.stop());
    const s = await startSession();
    t.after(() => s.cleanup());
    const { driver, home } = s;
    await openChatWith(driver, MODEL);
    runtime.nextChat({ chunks: ['Thinking it over', ' and more'], stallAfter: 1 });
    await send(driver, 'a long question');
    await waitFor(async () => auditEvents(home).includes('audit.inference.route_checked'), WAIT, 'the answer\'s stream sealed');
    // A pull the runtime takes and goes no further with.
    runtime.holdPulls = true;
    runtime.hangUnload = true;
    await driver.executeScript(`window.__ipc.invoke('ai_runtime_pull_model', { request: { modelId: 'phi4_mini', registryTag: 'phi4-mini',
      displayName: 'Phi-4 Mini', estimatedSizeBytes: 4000, licenseAccepted: true, licenseFamily: 'mit', storagePath: '/models' } })`);
    await waitFor(async () => auditEvents(home).includes('audit.ai_runtime.model_pull_started'), WAIT, 'the pull\'s start sealed');
    await runtime.waitForRequest('/api/pull');

    // Timed from the first close as it is given, not from finding a menu.
    let firstAt = 0;
    await closes[ways[0]](driver, () => {
      firstAt = Date.now();
    });
    for (const way of ways.slice(1)) {
      await new Promise((r) => setTimeout(r, 1000));
      // The page may be going away meanwhile.
      await Promise.resolve().then(() => closes[way](driver, () => {})).catch(() => {});
    }
    await runtime.waitForRequest('/api/generate', (r) => r.json?.keep_alive === 0, 15000);
    await waitFor(async () => s.pids().length === 0, 30000, 'the app to end');
    const took = Date.now() - firstAt;
    t.diagnostic(`the app ended ${took} ms after the first close`);
    assert.ok(took < 10000, `the app ended ${took} ms after the first close`);

    const chain = auditChain(home);
    const events = chain.map((e) => e.eventType);
    assert.deepEqual(events.slice(-2), ['audit.lifecycle.local_model_failed', 'audit.lifecycle.shutdown_clean'], JSON.stringify(events));
    assert.deepEqual(events.slice(-4, -2).sort(), ['audit.ai_runtime.model_pull_cancelled', 'audit.inference.aborted'], JSON.stringify(events));
    // Both records the shutdown sealed for them are readable beside the chain: the model, and why.
    const [pullEnd] = sealedPayloads(home, 'audit.ai_runtime.model_pull_cancelled');
    assert.match(pullEnd.payloadHash, /^[0-9a-f]{64}$/);
    assert.equal(pullEnd.payload?.reason, 'stopped_at_shutdown', JSON.stringify(pullEnd));
    assert.equal(pullEnd.payload.modelId, 'phi4_mini');
    assert.equal(pullEnd.payload.bytesCompletedBeforeCancel, 1000);
    const [unload] = sealedPayloads(home, 'audit.lifecycle.local_model_failed');
    assert.equal(unload.payload?.reason, 'timeout', JSON.stringify(unload));
    assert.deepEqual(unload.payload.per_model.map((m) => m.model), [MODEL], JSON.stringify(unload));
    assert.equal(closeReceipt(home).names, chain.at(-1).sealHash, 'the receipt names the last seal');
  });
}

test('Quit with more re-indexes held by the runtime than there are workers ends within 10 s', { timeout: 300000 }, async (t) => {
  const EMBED = 'nomic-embed-text';
  const WORKERS = 32; // the run time's worker pool
  const CORPORA = 40;
  const runtime = await new StandInRuntime({ models: [MODEL, EMBED], loaded: [EMBED], embedDim: 3 }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await passFirstRun(driver);
  runtime.holdEmbeds(0);
  runtime.hangUnload = true;
  const ids = Array.from({ length: CORPORA }, (_, i) => `quay_docs_${String(i).padStart(4, '0')}`);
  const meta = JSON.stringify({ embedDim: 3, embedModel: EMBED });
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    Promise.all(${JSON.stringify(ids)}.map((id) => window.__ipc.invoke('rag_create_corpus', { id, metaRaw: ${JSON.stringify(meta)} })))
      .then(() => done(true), (e) => done(String(e)));`);
  for (const [i, id] of ids.entries()) {
    const docs = join(dataDir(home), 'corpora', id, 'docs');
    mkdirSync(docs, { recursive: true });
    writeFileSync(join(docs, 'notes.txt'), `harbour notes of quay ${String(i).padStart(4, '0')}`);
  }
  await driver.executeScript(`for (const id of ${JSON.stringify(ids)}) window.__ipc.invoke('rag_reindex', { id }).catch(() => {});`);
  await waitFor(async () => runtime.requestsTo('/api/embed').length >= WORKERS, 60000, 'every worker holding a run');

  // Timed from the click on Quit, not from finding its menu.
  let quitAt = 0;
  await openMenuItem(driver, 'File', 'file.quit', () => {
    quitAt = Date.now();
  });
  await waitFor(async () => s.pids().length === 0, 30000, 'the app to end');
  const took = Date.now() - quitAt;
  t.diagnostic(`the app ended ${took} ms after Quit`);
  assert.ok(took < 10000, `the app ended ${took} ms after Quit`);

  // Only the runs that held a worker reached the runtime; every run is sealed as stopped.
  assert.equal(runtime.requestsTo('/api/embed').length, WORKERS);
  const events = auditEvents(home);
  assert.deepEqual(events.slice(-2), ['audit.lifecycle.local_model_failed', 'audit.lifecycle.shutdown_clean'], JSON.stringify(events));
  assert.equal(events.filter((e) => e === 'audit.rag.reindex_started.failed').length, CORPORA, JSON.stringify(events));
  assert.equal(closeReceipt(home).names, auditChain(home).at(-1).sealHash, 'the receipt names the last seal');
});
