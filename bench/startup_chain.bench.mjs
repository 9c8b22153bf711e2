// Benchmark (figures, not a timed test) of start-up against the size of
// today's audit chain: the real app from launch to its first screen and to
// the answer of the interface's chain check, with an empty day and with a day
// of 1,000,000 sealed lines (ZV_BENCH_LINES), in alternating pairs on one
// machine. Goal: the first screen with the long day at most 1.2x the empty
// day; the chain check runs beside the page, not before its first screen.
// Each side's times and the pairs' ratios are printed as median and range
// (min-max), with the range of the load beside them. ZV_BENCH_PAIRS pairs
// (default 15).
// ZV_BENCH_BUSY=N keeps N extra processes spinning on the processor meanwhile.
// Runs like a journey:
//   bash e2e/run.sh build bench/startup_chain.bench.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, copyFileSync, fsyncSync, mkdirSync, mkdtempSync, openSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { newHome, removeHome, startSession } from '../e2e/lib/harness.mjs';
import { dataDir, waitGate } from '../e2e/lib/journey.mjs';
import { dayKey, writeAuditDay } from './lib/audit_days.mjs';
import { load1, loadavg, pairRatios, spread } from './lib/reference_page.mjs';

const LINES = Number(process.env.ZV_BENCH_LINES || 1000000);
const PAIRS = Number(process.env.ZV_BENCH_PAIRS || 15);
const BUSY = Number(process.env.ZV_BENCH_BUSY ?? 0);

// A day of `lines` linked seals written once into `dir` as today's files;
// every start gets a copy.
const day = dayKey(Date.now());
const chainName = `audit-chain-${day}.jsonl`;
const anchorName = `audit-anchor-${day}.bin`;
function writeDay(dir, lines) {
  writeAuditDay(join(dir, chainName), join(dir, anchorName), lines, Date.now() - lines);
}

// The copy is put on disk before the start: a day's lines are sealed over
// hours and long written out by then. Left in the page cache, the copy's
// hundreds of MB would be written out by the app's first file sync instead
// (the file system commits them with it), which measures this bench's copy,
// not the day.
function copyDay(from, home) {
  const hot = join(dataDir(home), 'vault', 'hot');
  mkdirSync(hot, { recursive: true });
  for (const name of [chainName, anchorName]) {
    copyFileSync(join(from, name), join(hot, name));
    const fd = openSync(join(hot, name), 'r');
    try {
      fsyncSync(fd);
    } finally {
      closeSync(fd);
    }
  }
}

// Launch to the first screen (the language picker of a first run), and to
// the answer of the chain check the interface asks for at boot, made again
// from the page once the screen shows (answered from the vault's walk).
async function startOnce(day) {
  const home = newHome();
  if (day) copyDay(day, home);
  const begin = process.hrtime.bigint();
  const s = await startSession({ home, keepHome: true });
  try {
    await waitGate(s.driver, '.language-picker-modal', 120000);
    const shown = Number(process.hrtime.bigint() - begin) / 1e6;
    // The walk of a long day may outlast the driver's default script wait.
    await s.driver.manage().setTimeouts({ script: 600000 });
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

test('start-up with an empty day and with a long day', { timeout: 3600000 }, async (t) => {
  const template = mkdtempSync(join(tmpdir(), 'zv-day-'));
  t.after(() => rmSync(template, { recursive: true, force: true }));
  writeDay(template, LINES);
  const spinners = Array.from({ length: BUSY }, () => spawn(process.execPath, ['-e', 'for(;;){}'], { stdio: 'ignore' }));
  t.after(() => spinners.forEach((p) => p.kill('SIGKILL')));
  const runs = { empty: [], full: [] };
  const loads = [];
  await startOnce(null); // warms the page cache and the driver
  for (let i = 0; i < PAIRS; i += 1) {
    // Alternating order, so a drift in machine load touches both sides alike.
    const order = i % 2 === 0 ? ['empty', 'full'] : ['full', 'empty'];
    for (const kind of order) runs[kind].push(await startOnce(kind === 'full' ? template : null));
    loads.push(load1());
  }
  const summary = {};
  for (const measure of ['shown', 'checked']) {
    const empty = median(runs.empty.map((r) => r[measure]));
    const full = median(runs.full.map((r) => r[measure]));
    const ratios = runs.full.map((r, i) => r[measure] / runs.empty[i][measure]);
    summary[measure] = { emptyMs: Math.round(empty), fullMs: Math.round(full), ratioOfMedians: +(full / empty).toFixed(3),
      medianPairRatio: +median(ratios).toFixed(3),
      spread: { emptyMs: spread(runs.empty.map((r) => r[measure])), fullMs: spread(runs.full.map((r) => r[measure])),
        ratio: spread(pairRatios(runs.full.map((r) => r[measure]), runs.empty.map((r) => r[measure])), 2) } };
  }
  summary.load1 = spread(loads, 2);
  console.log(`[bench] start-up (wall clock), ${PAIRS} pairs, ${LINES}-line day vs empty day, ${BUSY} busy, load ${loadavg()} (goal: shown <= 1.2x): ${JSON.stringify(summary)}`);
});
