// Benchmark (figures, not a timed test) of how soon the window answers the
// page while it handles a big call: get_shell_status sent 200 ms behind a
// dialog with ten megabytes of text (its message, line breaks, its title, the
// save dialog's title) or a name of ten megabytes (refused), right behind
// the save dialog with 2,000,000 filters (refused where its reading stops),
// under a ten-megabyte title resting under the pointer, and alert and
// confirm of ten megabytes each. An unbounded text once held the window for
// minutes; the journeys (window, strict_args) check that each is bounded.
// Also the status 200 ms behind calls of 60,000 keys (0.9 MB) to commands
// that read their fields by key, which once held the window's thread for 9
// to 29 s.
// Each figure is set beside a reference: a static copy of the app's page
// (bench/lib/reference_page.mjs) in the minimal WebKitGTK window of
// bench/idle/ (same size, drawing mode and driver), whose page carries the
// app's own bridge script and sends the same calls the same way; that window
// reads each message (its name and arguments as texts) and answers it at
// once, and answers alert and confirm at once as the app does, and whose page
// clips a long title under the pointer as the app's page does: the least a
// WebKitGTK window pays to carry the page's big calls. Both sides are timed
// at the same events on the page's clock (performance.now(), from the
// status's sending to its answer), in rounds that alternate (app, reference,
// reference, app, ...) with both windows up; each side's times and the
// rounds' ratios are printed as median and range (min-max), with the range of
// the load beside them. The former goals stay as
// marks of an idle machine: the status within 2,000 ms behind each
// ten-megabyte text and under the title, alert and confirm together within
// 2,000 ms, within 1,000 ms behind the refused save and the calls of 60,000
// keys.
// ZV_BENCH_ROUNDS rounds (default 15); ZV_BENCH_BUSY=N keeps N extra
// processes spinning on the processor meanwhile. Runs like a journey:
//   bash e2e/run.sh build bench/page_calls.bench.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { bigCallAnswer, bigCallWithStatus, DIALOG_TEXTS, MANY_KEYS_CALLS, MB10 } from '../e2e/lib/big_calls.mjs';
import { startSession } from '../e2e/lib/harness.mjs';
import { By, waitGate } from '../e2e/lib/journey.mjs';
import { buildMinimal, startMinimal } from './lib/minimal_window.mjs';
import { bridgeScript, load1, loadavg, ratioSpread, savePageCopy, scriptTag, spread } from './lib/reference_page.mjs';

const ROUNDS = Number(process.env.ZV_BENCH_ROUNDS || 15);
const BUSY = Number(process.env.ZV_BENCH_BUSY ?? 0);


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

// The app's page clips a long title as the pointer comes over it, before the
// window lays it out as a tooltip (web/src/lib/tooltips.ts); a plain
// WebKitGTK window lays ten megabytes out for over a minute. The reference's
// page does the same clipping, at the app's own bounds, so the figure under
// the title compares the two windows, not a page with the clipping against
// one without.
const TOOLTIPS_SOURCE = readFileSync(new URL('../web/src/lib/tooltips.ts', import.meta.url), 'utf8');
const bound = (name) => Number(new RegExp(`export const ${name} = (\\d+);`).exec(TOOLTIPS_SOURCE)[1]);
const CLIP_TITLES = `
  document.addEventListener('mouseover', (e) => {
    for (let el = e.target instanceof Element ? e.target : null; el; el = el.parentElement) {
      const title = el.getAttribute('title');
      if (title === null || (title.length <= ${bound('TOOLTIP_CHARS')} && !/[\\n\\r\\v\\f\\u0085\\u2028\\u2029]/.test(title))) continue;
      const lines = title.split(/\\r\\n|[\\n\\r\\v\\f\\u0085\\u2028\\u2029]/);
      let out = lines.length > ${bound('TOOLTIP_LINES')} ? lines.slice(0, ${bound('TOOLTIP_LINES')}).join('\\n') : title;
      if (out.length > ${bound('TOOLTIP_CHARS')}) out = out.slice(0, ${bound('TOOLTIP_CHARS')});
      if (/[\\uD800-\\uDBFF]$/.test(out)) out = out.slice(0, -1);
      if (out !== title) el.setAttribute('title', out + '\\u2026');
    }
  }, true);`;

// A hover target with a ten-megabyte title, put in the page.
const LONG_TITLE = `const el = document.createElement('div');
  el.id = 'zv-long-title'; el.title = 'x'.repeat(${MB10}); el.textContent = 'hover';
  el.style.cssText = 'position:fixed;left:400px;top:400px;width:200px;height:100px;z-index:99999;background:#fff';
  document.body.append(el);`;

// An empty set of figures for one side.
const newSide = () => ({
  waits: Object.fromEntries(DIALOG_TEXTS.map(([name, args]) => [`${name} ${JSON.stringify(args)}`, []])),
  manyKeys: Object.fromEntries(MANY_KEYS_CALLS.map(([name]) => [name, []])),
  filters: [],
  hover: [],
  alerts: [],
});

// One round of every call on one side's window.
async function round(driver, side) {
  for (const [name, args, shown] of DIALOG_TEXTS) {
    const r = await bigCallWithStatus(driver, name, args);
    assert.equal(r.error, undefined);
    side.waits[`${name} ${JSON.stringify(args)}`].push(r.waited);
    await bigCallAnswer(driver, shown !== null);
  }
  for (const [name, args] of MANY_KEYS_CALLS) {
    const r = await bigCallWithStatus(driver, name, args);
    assert.equal(r.error, undefined);
    side.manyKeys[name].push(r.waited);
    await bigCallAnswer(driver, false);
  }
  const waited = await driver.executeAsyncScript(FILTERS_SCRIPT);
  assert.equal(typeof waited, 'number', String(waited));
  side.filters.push(waited);
  const el = await driver.findElement(By.id('zv-long-title'));
  await driver.actions().move({ origin: el }).perform();
  await driver.actions().move({ origin: el, x: 5, y: 5 }).perform();
  side.hover.push(await driver.executeAsyncScript(HOVER_SCRIPT));
  await driver.actions().move({ x: 5, y: 5 }).perform();
  side.alerts.push(await driver.executeAsyncScript(`const done = arguments[0];
    const started = performance.now();
    window.alert('x'.repeat(${MB10}));
    window.confirm('y'.repeat(${MB10}));
    done(performance.now() - started);`));
}

// The app's figures beside the reference's: median and range of each side's
// and of the rounds' ratios.
const beside = (app, ref) => ({
  app: spread(app),
  reference: spread(ref),
  ratio: ratioSpread(app, ref),
});

test('the window answering behind big calls of the page', { timeout: 3600000 }, async (t) => {
  const spinners = Array.from({ length: BUSY }, () => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  t.after(() => spinners.forEach((p) => p.kill('SIGKILL')));
  const dir = mkdtempSync(join(tmpdir(), 'zv-page-calls-bench-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await waitGate(driver, 'body[data-ready="1"]');
  // The reference holds a copy of the page the app shows now, with the app's bridge.
  const page = join(dir, 'page.html');
  await savePageCopy(driver, page, { head: scriptTag(bridgeScript()) + scriptTag(CLIP_TITLES) });
  // Both sides start on a fresh HOME.
  const ref = await startMinimal(buildMinimal(dir), {}, page);
  t.after(ref.cleanup);
  assert.equal(await ref.driver.executeScript('return typeof window.__ipc?.invoke'), 'function', "the reference page's bridge");
  for (const d of [driver, ref.driver]) {
    await d.manage().setTimeouts({ script: 600000 });
    await d.executeScript(LONG_TITLE);
  }

  const sides = { app: newSide(), reference: newSide() };
  const loads = [];
  for (let r = 0; r < ROUNDS; r += 1) {
    const order = r % 2 === 0 ? ['app', 'reference'] : ['reference', 'app'];
    for (const side of order) await round(side === 'app' ? driver : ref.driver, sides[side]);
    loads.push(load1());
  }

  const { app, reference } = sides;
  const report = {
    rounds: ROUNDS,
    busy: BUSY,
    clock: "the page's performance.now(), from the status's sending to its answer",
    loadavg: loadavg(),
    load1: spread(loads, 2),
    referenceFonts: ref.fonts,
    referenceMode: ref.mode,
    statusBehindDialogText: Object.fromEntries(Object.keys(app.waits).map((k) => [k, beside(app.waits[k], reference.waits[k])])),
    statusBehindManyKeys: Object.fromEntries(Object.keys(app.manyKeys).map((k) => [k, beside(app.manyKeys[k], reference.manyKeys[k])])),
    statusBehindRefusedFilters: beside(app.filters, reference.filters),
    statusUnderLongTitle: beside(app.hover, reference.hover),
    alertAndConfirm: beside(app.alerts, reference.alerts),
  };
  writeFileSync(join(process.cwd(), 'artifacts', 'page-calls-bench.json'), JSON.stringify(report, null, 2));
  const line = (what, v) => console.log(`[bench] ${what} (page clock, ms; app beside a static copy of its page in the minimal window, ${ROUNDS} alternating rounds, median and range (min-max) of each side and of the rounds' ratios; one-minute load ${JSON.stringify(report.load1)}, at the end ${report.loadavg}): ${JSON.stringify(v)}`);
  for (const [what, v] of Object.entries(report.statusBehindDialogText)) line(`status behind a ten-megabyte text (mark 2000), ${what}`, v);
  for (const [name, v] of Object.entries(report.statusBehindManyKeys)) line(`status behind a call of 60,000 keys (mark 1000), ${name}`, v);
  line('status behind the save with 2,000,000 filters (mark 1000)', report.statusBehindRefusedFilters);
  line('status under a ten-megabyte title (mark 2000)', report.statusUnderLongTitle);
  line('alert and confirm of ten megabytes (mark 2000)', report.alertAndConfirm);
});
