// Benchmark (figures, not a timed test) of how soon the window answers the
// page while it handles a big call: get_shell_status sent 200 ms behind a
// dialog with ten megabytes of text (its message, line breaks, its title, the
// save dialog's title) or a name of ten megabytes (refused), right behind
// the save dialog with 2,000,000 filters (refused where its reading stops),
// under a ten-megabyte title resting under the pointer, and alert and
// confirm of ten megabytes each. Goal, on a machine not otherwise busy: the
// status within 2,000 ms behind each ten-megabyte text and under the title,
// alert and confirm together within 2,000 ms, the status within 1,000 ms
// behind the refused save. An unbounded text once held the window for
// minutes; the journeys (window, strict_args) check that each is bounded.
// Also the status 200 ms behind calls of 60,000 keys (0.9 MB) to commands
// that read their fields by key, which once held the window's thread for 9
// to 29 s; goal: within 1,000 ms.
// ZV_BENCH_ROUNDS rounds (default 5); ZV_BENCH_BUSY=N keeps N extra
// processes spinning on the processor meanwhile. Runs like a journey:
//   bash e2e/run.sh build bench/page_calls.bench.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { bigCallAnswer, bigCallWithStatus, DIALOG_TEXTS, MANY_KEYS_CALLS, MB10 } from '../e2e/lib/big_calls.mjs';
import { startSession } from '../e2e/lib/harness.mjs';
import { By, waitGate } from '../e2e/lib/journey.mjs';

const ROUNDS = Number(process.env.ZV_BENCH_ROUNDS || 5);
const BUSY = Number(process.env.ZV_BENCH_BUSY ?? 0);

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const summary = (v) => ({ median: Math.round(median(v)), max: Math.round(Math.max(...v)) });

// The status behind the save dialog with 2,000,000 filters, sent at once.
const FILTERS_SCRIPT = `const done = arguments[0];
  const filters = Array.from({ length: 2000000 }, () => ({}));
  const save = window.__ipc.invoke('plugin:dialog|save', { filters }).catch(() => null);
  const sent = performance.now();
  const status = window.__ipc.invoke('get_shell_status').then(() => performance.now() - sent);
  Promise.all([save, status]).then(([, waited]) => done(waited), (e) => done(String(e)));`;

// The status 1.5 s into the pointer's rest on a ten-megabyte title (past the
// toolkit's tooltip delay).
const HOVER_SCRIPT = `const done = arguments[0];
  setTimeout(() => {
    const sent = performance.now();
    window.__ipc.invoke('get_shell_status').then(() => done(performance.now() - sent));
  }, 1500);`;

test('the window answering behind big calls of the page', { timeout: 3600000 }, async (t) => {
  const spinners = Array.from({ length: BUSY }, () => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  t.after(() => spinners.forEach((p) => p.kill('SIGKILL')));
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await waitGate(driver, 'body[data-ready="1"]');
  await driver.manage().setTimeouts({ script: 600000 });
  await driver.executeScript(`const el = document.createElement('div');
    el.id = 'zv-long-title'; el.title = 'x'.repeat(${MB10}); el.textContent = 'hover';
    el.style.cssText = 'position:fixed;left:400px;top:400px;width:200px;height:100px;z-index:99999;background:#fff';
    document.body.append(el);`);

  const waits = Object.fromEntries(DIALOG_TEXTS.map(([name, args]) => [`${name} ${JSON.stringify(args)}`, []]));
  const manyKeys = Object.fromEntries(MANY_KEYS_CALLS.map(([name]) => [name, []]));
  const filters = [];
  const hover = [];
  const alerts = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [name, args, shown] of DIALOG_TEXTS) {
      const r = await bigCallWithStatus(driver, name, args);
      assert.equal(r.error, undefined);
      waits[`${name} ${JSON.stringify(args)}`].push(r.waited);
      await bigCallAnswer(driver, shown !== null);
    }
    for (const [name, args] of MANY_KEYS_CALLS) {
      const r = await bigCallWithStatus(driver, name, args);
      assert.equal(r.error, undefined);
      manyKeys[name].push(r.waited);
      await bigCallAnswer(driver, false);
    }
    const waited = await driver.executeAsyncScript(FILTERS_SCRIPT);
    assert.equal(typeof waited, 'number', String(waited));
    filters.push(waited);
    const el = await driver.findElement(By.id('zv-long-title'));
    await driver.actions().move({ origin: el }).perform();
    await driver.actions().move({ origin: el, x: 5, y: 5 }).perform();
    hover.push(await driver.executeAsyncScript(HOVER_SCRIPT));
    await driver.actions().move({ x: 5, y: 5 }).perform();
    alerts.push(await driver.executeAsyncScript(`const done = arguments[0];
      const started = performance.now();
      window.alert('x'.repeat(${MB10}));
      window.confirm('y'.repeat(${MB10}));
      done(performance.now() - started);`));
  }

  const report = {
    rounds: ROUNDS,
    busy: BUSY,
    statusBehindDialogText: Object.fromEntries(Object.entries(waits).map(([k, v]) => [k, summary(v)])),
    statusBehindManyKeys: Object.fromEntries(Object.entries(manyKeys).map(([k, v]) => [k, summary(v)])),
    statusBehindRefusedFilters: summary(filters),
    statusUnderLongTitle: summary(hover),
    alertAndConfirm: summary(alerts),
  };
  writeFileSync(join(process.cwd(), 'artifacts', 'page-calls-bench.json'), JSON.stringify(report, null, 2));
  for (const [what, v] of Object.entries(report.statusBehindDialogText)) {
    console.log(`[bench] status behind a ten-megabyte text (wall clock, ms; goal <= 2000), ${what}: ${JSON.stringify(v)}`);
  }
  for (const [name, v] of Object.entries(report.statusBehindManyKeys)) {
    console.log(`[bench] status behind a call of 60,000 keys (wall clock, ms; goal <= 1000), ${name}: ${JSON.stringify(v)}`);
  }
  console.log(`[bench] status behind the save with 2,000,000 filters (wall clock, ms; goal <= 1000): ${JSON.stringify(report.statusBehindRefusedFilters)}`);
  console.log(`[bench] status under a ten-megabyte title (wall clock, ms; goal <= 2000): ${JSON.stringify(report.statusUnderLongTitle)}`);
  console.log(`[bench] alert and confirm of ten megabytes (wall clock, ms; goal <= 2000): ${JSON.stringify(report.alertAndConfirm)}`);
});
