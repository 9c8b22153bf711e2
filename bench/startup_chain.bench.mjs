// Benchmark (figures, not a timed test) of start-up against the size of
// today's audit chain: the real app from launch to its first screen and to
// the answer of the interface's chain check, with an empty day and with a day
// of 100,000 sealed lines, in alternating pairs on one machine. Goal: the
// 100,000-line day at most 1.1x the empty day. Runs like a journey:
//   bash e2e/run.sh build bench/startup_chain.bench.mjs
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { newHome, removeHome, startSession } from '../e2e/lib/harness.mjs';
import { dataDir, waitGate } from '../e2e/lib/journey.mjs';

const LINES = 100000;
const PAIRS = Number(process.env.ZV_BENCH_PAIRS || 5);
const EMPTY_CHAIN_HASH = '0'.repeat(64);
const sha256 = (text) => createHash('sha256').update(text).digest('hex');

// A day of `lines` linked seals written straight to today's files, each line
// as the vault writes it (fields in order, the seal hash over the hashed
// fields and the event type).
function writeDay(home, lines) {
  const day = new Date().toISOString().slice(0, 10);
  const hot = join(dataDir(home), 'vault', 'hot');
  mkdirSync(hot, { recursive: true });
  const device = sha256('linux|x86_64|bench');
  const fixed = [sha256('local-unknown'), sha256('model:none'), sha256('route:local')];
  const payload = sha256('{}');
  const start = Date.now() - lines;
  let previous = EMPTY_CHAIN_HASH;
  const out = [];
  for (let i = 0; i < lines; i += 1) {
    const ts = start + i;
    const eventType = `audit.bench.event_${i % 7}`;
    const timestampHash = sha256(String(ts));
    const sealHash = sha256([device, ...fixed, timestampHash, payload, previous, eventType].join('|||'));
    out.push(JSON.stringify({
      schemaVersion: 1, eventType, timestampMs: ts, deviceHash: device, authenticatorHash: fixed[0],
      activeModelHash: fixed[1], routeModelHash: fixed[2], timestampHash, payloadHash: payload,
      previousHash: previous, riskTier: 'low', approved: true, sealHash,
    }));
    previous = sealHash;
  }
  writeFileSync(join(hot, `audit-chain-${day}.jsonl`), `${out.join('\n')}\n`);
  writeFileSync(join(hot, `audit-anchor-${day}.bin`), previous);
}

// Launch to the first screen (the language picker of a first run), and to
// the answer of the chain check the interface asks for at boot, made again
// from the page once the screen shows (answered from the vault's walk).
async function startOnce(lines) {
  const home = newHome();
  if (lines > 0) writeDay(home, lines);
  const begin = process.hrtime.bigint();
  const s = await startSession({ home, keepHome: true });
  try {
    await waitGate(s.driver, '.language-picker-modal', 120000);
    const shown = Number(process.hrtime.bigint() - begin) / 1e6;
    const clean = await s.driver.executeAsyncScript(
      'const done = arguments[arguments.length - 1]; window.__ipc.invoke("verify_audit_vault").then(done, (e) => done(String(e)));');
    const checked = Number(process.hrtime.bigint() - begin) / 1e6;
    assert.equal(clean, true, 'the generated day verifies');
    return { shown, checked };
  } finally {
    await s.cleanup();
    removeHome(home);
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

test('start-up with an empty day and with a 100,000-line day', { timeout: 1800000 }, async () => {
  const runs = { empty: [], full: [] };
  await startOnce(0); // warms the page cache and the driver
  for (let i = 0; i < PAIRS; i += 1) {
    // Alternating order, so a drift in machine load touches both sides alike.
    const order = i % 2 === 0 ? ['empty', 'full'] : ['full', 'empty'];
    for (const kind of order) runs[kind].push(await startOnce(kind === 'full' ? LINES : 0));
  }
  const summary = {};
  for (const measure of ['shown', 'checked']) {
    const empty = median(runs.empty.map((r) => r[measure]));
    const full = median(runs.full.map((r) => r[measure]));
    const ratios = runs.full.map((r, i) => r[measure] / runs.empty[i][measure]);
    summary[measure] = { emptyMs: Math.round(empty), fullMs: Math.round(full), ratioOfMedians: +(full / empty).toFixed(3),
      medianPairRatio: +median(ratios).toFixed(3) };
  }
  console.log(`[bench] start-up, ${PAIRS} pairs, ${LINES}-line day vs empty day (goal <= 1.1x): ${JSON.stringify(summary)}`);
});
