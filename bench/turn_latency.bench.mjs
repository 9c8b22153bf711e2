// Benchmark (figures, not a timed test) of how quickly a chat turn starts and
// ends in the real window, against a stand-in runtime at its real address:
//   - Enter -> the runtime's /api/chat request, in sessions of 2, 100 and
//     500 saved messages (a long answer of ~18 KB every 25 messages): the
//     request's head reaching the stand-in (the app has built the whole body
//     by then), beside its last byte in and the stand-in's reading of it as
//     JSON, which grow with the body on the stand-in's side; and how many
//     times the runtime's loaded models were listed in between (the runtime
//     watch's own checks, every few seconds, fall there at times);
//   - the same Enter -> request, on the same clock, for a static copy of the
//     app's page with that chat open (bench/lib/reference_page.mjs) in the
//     minimal WebKitGTK window of bench/idle/ (same size, drawing mode and
//     driver), whose composer sends, on Enter, the body of the app's own last
//     request to the same address: the reference the app's figure is read
//     against. Its turns alternate with the app's (app, reference,
//     reference, app, ...), both windows up, so a drift in the machine's load
//     touches both sides alike; each side's times and the pairs' ratios are
//     printed as median and range, with the range of the load beside them;
//     the reference's HOME is kept across the sizes as the app's is;
//   - the runtime's last line of an ~18 KB answer -> Send enabled again, and
//     -> the answer recorded (interaction row and session line on disk): the
//     app's own figures, with no reference (a page of no origin cannot read
//     the runtime's answer).
// The route measured is Local (the runtime); the External route's Enter ->
// request beside its reference is in bench/carried_values.bench.mjs.
// Runs like a journey: bash e2e/run.sh build bench/turn_latency.bench.mjs
// ZV_BENCH_BUSY=N keeps N extra processes spinning on the processor meanwhile;
// ZV_BENCH_SIZES (e.g. "2,500"), ZV_BENCH_TURNS and ZV_BENCH_LONG_TURNS choose
// the sessions and how many short and long turns each runs. What each long
// turn's end waited behind (the page held, its named moments) goes to the
// file only. ZV_BENCH_RATE=N streams answers at N tokens/s instead of as fast
// as the stand-in can write, so that the end is measured from a page that
// kept up with the stream.
// For each size the window process's memory (resident and proportional) and
// its thread count are read before the first turn, after every short turn and
// ZV_BENCH_SETTLE_MS (default 3000) after the last one: what a turn leaves
// behind (e.g. ZV_BENCH_SIZES=2,5000 ZV_BENCH_TURNS=20 ZV_BENCH_LONG_TURNS=0).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { newHome, removeHome, startSession, waitFor } from '../e2e/lib/harness.mjs';
import { By, dataDir, interactionRows, Key, openChatWith, present, waitGate } from '../e2e/lib/journey.mjs';
import { StandInRuntime } from '../e2e/lib/standin-runtime.mjs';
import { buildMinimal, startMinimal } from './lib/minimal_window.mjs';
import { load1, loadavg, median, pairedRatio, ratio, ratioSpread, savePageCopy, scriptTag, spread } from './lib/reference_page.mjs';

const MODEL = 'llama3:8b';
const SIZES = (process.env.ZV_BENCH_SIZES ?? '2,100,500').split(',').map(Number);
const TURNS = Number(process.env.ZV_BENCH_TURNS ?? 25);
// Long answers per size: their figures are medians too.
const LONG_TURNS = Number(process.env.ZV_BENCH_LONG_TURNS ?? 3);
const BUSY = Number(process.env.ZV_BENCH_BUSY ?? 0);
const RATE = Number(process.env.ZV_BENCH_RATE ?? 0);
const SETTLE_MS = Number(process.env.ZV_BENCH_SETTLE_MS ?? 3000);
// ZV_BENCH_ENV adds variables to the app's environment (e.g. the page
// engine's switches for a profile).
const EXTRA_ENV = Object.fromEntries(
  (process.env.ZV_BENCH_ENV ?? '').split(/\s+/).filter(Boolean).map((kv) => kv.split('=')),
);

// The window process (the app's own executable; WebKit's helpers are others).
function windowMemory(pids) {
  let rssKb = 0;
  let pssKb = 0;
  let threads = 0;
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rssKb += Number(/^Rss:\s+(\d+) kB/m.exec(rollup)[1]);
      pssKb += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
      threads += Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch {
      // gone meanwhile
    }
  }
  return { rssMb: Math.round(rssKb / 1024), pssMb: Math.round(pssKb / 1024), threads };
}

// ~18 KB of markdown in 3,000 tokens.
const longAnswer = (tag) =>
  Array.from({ length: 3000 }, (_, i) => `${tag}${i}${i % 40 === 39 ? '\n\n' : ' '}`);

function writeSession(home, id, n) {
  const dir = join(dataDir(home), 'sessions', 'active');
  mkdirSync(dir, { recursive: true });
  const now = Date.now();
  const lines = [];
  for (let i = 0; i < n; i++) {
    const at = new Date(now - (n - i) * 60000).toISOString();
    if (i % 2 === 0) lines.push(JSON.stringify({ id: `${now}_u${i}`, role: 'user', content: `Question ${i}: how do I sort a list?`, createdAt: at }));
    else {
      const content = i % 25 === 1 ? longAnswer('w').join('') : `Answer ${i}: use **sorted()**.\n\n- stable\n- key functions`;
      lines.push(JSON.stringify({ id: `${now}_a${i}`, role: 'assistant', content, createdAt: at, personaId: 'default', personaLabel: 'Default', model: MODEL }));
    }
  }
  writeFileSync(join(dir, `${id}.jsonl`), lines.join('\n') + '\n');
  writeFileSync(join(dir, `${id}.meta.json`), JSON.stringify({
    id, title: `${n} messages`, personaId: 'default', model: MODEL,
    createdAt: new Date(now - (n + 10) * 60000).toISOString(), updatedAt: new Date(now).toISOString(), messageCount: n,
    archived: false, archivedAt: null, engineChoice: 'local_only', externalSelection: null, searchSelection: null,
  }));
}

// Every moment compared across the page and the stand-in is read from one
// clock, the wall clock: Date.now() in the page and in the stand-in (node).
// The page's own stretches are on its performance.now().
const CLOCK = 'wall clock: Date.now() in the page at Enter and in the stand-in at the request head';

// Page-side clocks: when Enter went down, when the turn's Send came back.
const INSTRUMENT = `
  if (!window.__turnBench) {
    window.__turnBench = { enterAt: 0, sendBackAt: 0 };
    const now = () => Date.now();
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      window.__turnBench.enterAt = now();
      window.__turnBench.enterPage = performance.now();
      window.__turnBench.sendBackAt = 0;
      window.__turnBench.doneAt = 0;
      window.__turnBench.busy = [];
      window.__ipcTrace = [];
      window.__phaseTrace = [];
      // The frames painted meanwhile, to tell drawing from the turn's work.
      const frame = (at) => {
        if (at - window.__turnBench.enterPage > 1500) return;
        window.__phaseTrace.push(['frame', at]);
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, true);
    // Stretches the page's thread was held (a 10 ms tick coming over 30 ms
    // late): start after Enter and length, to read the trace against.
    let tick = performance.now();
    setInterval(() => {
      const at = performance.now();
      const b = window.__turnBench;
      if (at - tick > 40) b.stalledAt = at;
      if (at - tick > 40 && b.enterPage && b.busy) b.busy.push([Math.round(tick - b.enterPage), Math.round(at - tick - 10)]);
      tick = at;
    }, 10);
    // When the answer's end reached the page's script.
    window.__ipc.on('inference://stream', (p) => {
      if (p && p.type === 'done') {
        window.__turnBench.doneAt = now();
        window.__turnBench.donePage = performance.now();
      }
    });
    let streaming = false;
    new MutationObserver(() => {
      const abort = document.querySelector('.loquenta__send--abort') !== null;
      if (streaming && !abort) window.__turnBench.sendBackAt = now();
      streaming = abort;
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  }`;

// The reference's composer, in the static copy of the app's page: on Enter it
// posts the body it was given (the app's last request of that chat) to the
// runtime's address (no-cors: a page of no origin may send it, and nothing is
// read back). Enter is noted as the app's is, by a listener on the window
// ahead of the field's own.
const REFERENCE_COMPOSER = `
  window.__turnBench = { enterAt: 0 };
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') window.__turnBench.enterAt = Date.now();
  }, true);
  const q = document.querySelector('.loquenta__input');
  q.removeAttribute('disabled');
  q.removeAttribute('readonly');
  q.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    const body = window.__refBody ?? JSON.stringify({ model: '${MODEL}', messages: [{ role: 'user', content: q.value }], stream: true });
    void fetch('http://127.0.0.1:11434/api/chat', { method: 'POST', mode: 'no-cors', body }).catch(() => {});
    q.value = '';
  });`;

// One Enter -> request of the reference window (ms), sending `body`.
async function referenceTurn(ref, runtime, text, body) {
  const { driver } = ref;
  await driver.executeScript('window.__refBody = arguments[0]', body);
  const before = runtime.requestsTo('/api/chat').length;
  const input = await driver.findElement(By.css('.loquenta__input'));
  await input.click();
  await input.sendKeys(text, Key.ENTER);
  await waitFor(async () => runtime.requestsTo('/api/chat').length > before, 60000, "the reference page's request");
  const req = runtime.requestsTo('/api/chat')[before];
  const { enterAt } = await driver.executeScript('return window.__turnBench');
  return { enterToRequestMs: Math.round(req.headAt - enterAt), enterToBodyMs: Math.round(req.bodyAt - enterAt) };
}

const sessionText = (home, id) => {
  try {
    return readFileSync(join(dataDir(home), 'sessions', 'active', `${id}.jsonl`), 'utf8');
  } catch {
    return '';
  }
};

// ZV_BENCH_SETTLE_OPEN=1 waits, after opening a chat, until the page's
// thread has not been held for a second (at most 60 s), so the turns time
// the turn and not the opening's own work; how long that took is reported.
const SETTLE_OPEN = process.env.ZV_BENCH_SETTLE_OPEN === '1';

async function openSession(driver, id) {
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await waitGate(driver, `.session-item[data-session-id="${id}"]`);
  const opened = Date.now();
  await driver.findElement(By.css(`.session-item[data-session-id="${id}"]`)).click();
  await waitFor(async () => !(await present(driver, '.session-drawer')), 30000, 'the drawer to close');
  if (!SETTLE_OPEN) return null;
  await driver.executeScript('window.__turnBench.stalledAt = performance.now()');
  try {
    await waitFor(
      async () => (await driver.executeScript('return performance.now() - window.__turnBench.stalledAt')) > 1000,
      60000,
      'the opened chat to settle',
    );
  } catch {
    return 'not within 60 s';
  }
  return Date.now() - opened - 1000;
}

async function turn(driver, runtime, home, id, text, chunks) {
  const script = RATE > 0 ? { chunks, batch: 50, ratePerSecond: RATE } : { chunks, batch: 50, delayMs: 1 };
  runtime.nextChat(script);
  const before = runtime.requestsTo('/api/chat').length;
  const input = await waitGate(driver, '.loquenta__input');
  await driver.wait(async () => input.isEnabled(), 60000, 'the composer');
  await input.click();
  await input.sendKeys(text, Key.ENTER);
  await waitFor(async () => runtime.requestsTo('/api/chat').length > before, 60000, 'the runtime request');
  const req = runtime.requestsTo('/api/chat')[before];
  const tail = chunks[chunks.length - 1].trim();
  const { enterAt: enteredAt } = await driver.executeScript('return window.__turnBench');
  const listings = runtime.requests.filter((r) => r.path === '/api/ps' && r.headAt >= enteredAt && r.headAt <= req.headAt).length;
  await waitFor(async () => script.endedAt !== undefined, 120000, 'the answer to end');
  let recordedAt = 0;
  await waitFor(async () => {
    const rows = interactionRows(home);
    const line = sessionText(home, id).includes(tail);
    if (line && rows.some((r) => typeof r.content === 'string' && r.content.includes(tail))) recordedAt = Date.now();
    return recordedAt !== 0;
  }, 120000, 'the answer recorded');
  await waitFor(async () => (await driver.executeScript('return window.__turnBench.sendBackAt')) > 0, 60000, 'Send back');
  const { enterAt, enterPage, sendBackAt, doneAt, donePage, busy } = await driver.executeScript('return window.__turnBench');
  // The page's moments after the end reached it (ms after it).
  const endPhases = ((await driver.executeScript('return window.__phaseTrace')) ?? [])
    .filter(([, at]) => donePage && at >= donePage - 5)
    .map(([name, at]) => `${name}@${Math.round(at - donePage)}`);
  // Each command of the turn: name, start after Enter, round trip (ms).
  const raw = await driver.executeScript('return window.__ipcTrace');
  // The page's named moments of the turn, after Enter.
  const phases = ((await driver.executeScript('return window.__phaseTrace')) ?? []).map(([name, at]) => `${name}@${Math.round(at - enterPage)}`);
  const trace = raw.map(([name, a, b]) => `${name}@${Math.round(a - enterPage)}+${Math.round(b - a)}`);
  // The scrub of the whole conversation, and what the request waited for
  // after its answer reached the page.
  const scrub = raw.find(([name]) => name === 'privacy_filter_scrub');
  return {
    enterToRequestMs: Math.round(req.headAt - enterAt),
    listings,
    enterToBodyMs: Math.round(req.bodyAt - enterAt),
    enterToReadMs: Math.round(req.at - enterAt),
    enterAt,
    scrubMs: scrub ? Math.round(scrub[2] - scrub[1]) : null,
    scrubToRequestMs: scrub ? Math.round(req.headAt - enterAt - (scrub[2] - enterPage)) : null,
    endToSendMs: Math.round(sendBackAt - script.endedAt),
    // Of which: the end's way to the page's script, and the page's work from there.
    endToPageMs: doneAt ? Math.round(doneAt - script.endedAt) : null,
    pageToSendMs: doneAt ? Math.round(sendBackAt - doneAt) : null,
    endToRecordedMs: Math.round(recordedAt - script.endedAt),
    // The runtime's end on the page's clock, to read the trace against.
    endAfterEnterMs: Math.round(script.endedAt - enterAt),
    trace,
    phases,
    pageBusy: busy.map(([at, ms]) => `${at}+${ms}`),
    endPhases,
    doneAfterEnterMs: donePage ? Math.round(donePage - enterPage) : null,
  };
}

test('turn latency: Enter to request, completion to recorded', { timeout: 3600000 }, async (t) => {
  const spinners = Array.from({ length: BUSY }, () => spawn(process.execPath, ['-e', 'for(;;){}'], { stdio: 'ignore' }));
  t.after(() => spinners.forEach((p) => p.kill('SIGKILL')));
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const dir = mkdtempSync(join(tmpdir(), 'zv-turn-bench-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const minimal = buildMinimal(dir);
  const home = newHome();
  t.after(() => removeHome(home));
  // The reference's HOME is kept across the sizes, as the app's is.
  const refHome = newHome();
  t.after(() => removeHome(refHome));
  for (const n of SIZES) writeSession(home, `1765000000000_t${n}`, n);
  const s = await startSession({ home, keepHome: true, env: EXTRA_ENV });
  t.after(() => s.cleanup());
  const { driver } = s;
  await openChatWith(driver, MODEL);
  await driver.executeScript(INSTRUMENT);

  const report = { busy: BUSY, loadavg: loadavg(), clock: CLOCK, reference: {}, start: {}, end: {}, window: {} };
  for (const n of SIZES) {
    const id = `1765000000000_t${n}`;
    const openSettledMs = await openSession(driver, id);
    // The reference holds a copy of the page as the app shows it now.
    const page = join(dir, `chat-${n}.html`);
    const pageBytes = await savePageCopy(driver, page, { body: scriptTag(REFERENCE_COMPOSER) });
    const ref = await startMinimal(minimal, EXTRA_ENV, page, { home: refHome });
    const refTurns = [];
    const loads = [];
    const starts = [];
    const shorts = [];
    const memory = [windowMemory(s.pids())];
    try {
      await waitGate(ref.driver, '.loquenta__input');
      // A first request, not measured: the app's window has sent to the
      // runtime already, the reference's not yet.
      await referenceTurn(ref, runtime, `warm up in ${n}`, runtime.requestsTo('/api/chat').at(-1)?.body);
      for (let i = 0; i < TURNS; i++) {
        const appTurn = async () => {
          const r = await turn(driver, runtime, home, id, `short turn ${i} in ${n}`, ['Fine, ', `done ${n}-${i}.`]);
          starts.push(r.enterToRequestMs);
          shorts.push(r);
          memory.push(windowMemory(s.pids()));
        };
        // The app's last request of this chat, sent as it is by the reference.
        const refTurn = async () => {
          const body = runtime.requestsTo('/api/chat').findLast((r) => r.body.includes(`in ${n}"`))?.body;
          refTurns.push(await referenceTurn(ref, runtime, `short turn ${i} in ${n}`, body));
        };
        // app, reference | reference, app | ...: the app goes first in the
        // first pair, so the reference has its request to send.
        for (const side of i % 2 === 0 ? [appTurn, refTurn] : [refTurn, appTurn]) await side();
        loads.push(load1());
      }
    } finally {
      await ref.cleanup();
    }
    const refStarts = refTurns.map((r) => r.enterToRequestMs);
    report.reference[n] = { medianMs: median(refStarts), all: refStarts, bodyInMedianMs: median(refTurns.map((r) => r.enterToBodyMs)), pageBytes, fonts: ref.fonts, mode: ref.mode };
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const settled = windowMemory(s.pids());
    report.window[n] = {
      before: memory[0],
      afterTurns: memory[memory.length - 1],
      settled,
      growthMb: settled.rssMb - memory[0].rssMb,
      rssByTurn: memory.map((m) => m.rssMb),
      threadsByTurn: memory.map((m) => m.threads),
    };
    const shortTrace = shorts[shorts.length - 1];
    const longs = [];
    for (let i = 0; i < LONG_TURNS; i++) longs.push(await turn(driver, runtime, home, id, `long answer ${i} in ${n}`, longAnswer(`z${n}_${i}_`)));
    const long = {
      endToSendMedianMs: median(longs.map((r) => r.endToSendMs)),
      endToRecordedMedianMs: median(longs.map((r) => r.endToRecordedMs)),
      endToSend: longs.map((r) => r.endToSendMs),
      endToPage: longs.map((r) => r.endToPageMs),
      pageToSend: longs.map((r) => r.pageToSendMs),
      endToRecorded: longs.map((r) => r.endToRecordedMs),
      lastTurn: longs[longs.length - 1],
    };
    report.start[n] = {
      medianMs: median(starts),
      all: starts,
      openSettledMs,
      bodyInMedianMs: median(shorts.map((r) => r.enterToBodyMs)),
      readMedianMs: median(shorts.map((r) => r.enterToReadMs)),
      listingsPerTurn: shorts.map((r) => r.listings),
      scrubMedianMs: median(shorts.map((r) => r.scrubMs).filter((x) => x !== null)),
      scrubToRequestMedianMs: median(shorts.map((r) => r.scrubToRequestMs).filter((x) => x !== null)),
      lastTurn: shortTrace,
    };
    report.end[n] = long;
    // Every short turn's moments, in the file only: where a slow one went.
    report.turns = { ...report.turns, [n]: shorts.map(({ enterToRequestMs, enterToBodyMs, enterToReadMs, trace, phases, pageBusy }) => ({ enterToRequestMs, enterToBodyMs, enterToReadMs, trace, phases, pageBusy })) };
    // And every long turn's: what the end waited behind.
    report.longTurns = { ...report.longTurns, [n]: longs.map(({ endToSendMs, endAfterEnterMs, doneAfterEnterMs, pageBusy, phases, endPhases }) => ({ endToSendMs, endAfterEnterMs, doneAfterEnterMs, pageBusy, phases: phases.filter((p) => !p.startsWith('frame@')), endPhases })) };
    // Each pair's ratio, then their median, beside the ratio of the medians.
    report.start[n].pairRatios = starts.map((a, i) => ratio(a, refStarts[i]));
    report.start[n].timesReference = pairedRatio(starts, refStarts);
    // Median and range of each side's times and of the pairs' ratios, and of
    // the one-minute load read after each pair.
    report.start[n].spread = { appMs: spread(starts), referenceMs: spread(refStarts), ratio: ratioSpread(starts, refStarts), load1: spread(loads, 2) };
    report.start[n].loadavg = loadavg();
    console.log(`[bench] turn latency (wall clock) at ${n} messages: ${JSON.stringify({ start: report.start[n], reference: report.reference[n], end: long, window: report.window[n] })}`);
  }
  // The app's Enter -> request beside the reference's, on one clock, load beside.
  const beside = Object.fromEntries(SIZES.map((n) => [n, {
    pairs: report.start[n].spread.ratio.n,
    appMs: report.start[n].spread.appMs,
    referenceMs: report.start[n].spread.referenceMs,
    ratio: report.start[n].spread.ratio,
    load1: report.start[n].spread.load1,
    ratioOfMedians: ratio(report.start[n].medianMs, report.reference[n].medianMs),
    listingsPerTurn: median(report.start[n].listingsPerTurn),
    loadavg: report.start[n].loadavg,
  }]));
  console.log(`[bench] Enter to request, Local (${CLOCK}), ms, app beside a static copy of its page sending the app's request on Enter, alternating pairs, median and range (min-max) of each side and of the pairs' ratios, with the one-minute load's, by saved messages: ${JSON.stringify(beside)}`);
  const { turns: _turns, longTurns: _longTurns, ...summary } = report;
  console.log(`[bench] turn latency (wall clock) ${JSON.stringify(summary)}`);
  mkdirSync(join(process.cwd(), 'artifacts'), { recursive: true });
  writeFileSync(join(process.cwd(), 'artifacts', 'turn-latency-bench.json'), JSON.stringify(report, null, 2));
});
