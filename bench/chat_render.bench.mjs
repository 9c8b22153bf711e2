// Benchmark (figures, not a timed test) of the chat window itself: how many
// streamed tokens per second the real window renders from a fast stand-in
// runtime without dropping or reordering any, at how many frames a second,
// and how long a saved session of 500 messages takes to open. At each rate a
// stream with the growing answer hidden is the reference for the window's
// frames when nothing of the answer is drawn (events, script, rendering the
// rest), so the figures show what drawing the answer costs: same page, same
// window, same samples once a frame; ZV_BENCH_STREAMS pairs of a shown and a
// hidden stream at each rate (default 11), shown first in one pair, hidden
// first in the next; each side's figures and the pairs' ratios are printed as
// median and range (min-max), with the range of the load beside them. The openings are the app's own figures, with no
// reference.
// Last, a saved session of 5,000 messages is opened afresh a few times and the
// processor time of the whole app (its own process and the page's helper
// processes) over the first 10 s after the click is read (goal: at most 1 s).
// Runs like a journey, inside the private network namespace of e2e/run.sh:
//   bash e2e/run.sh build bench/chat_render.bench.mjs
// ZV_BENCH_BUSY=N keeps N extra processes spinning on the processor meanwhile.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { newHome, removeHome, saveScreenshot, startSession, waitFor } from '../e2e/lib/harness.mjs';
// Browser-driving names come through the e2e helpers, which own node_modules.
import { By, dataDir, Key, openChatWith, waitGate } from '../e2e/lib/journey.mjs';
import { StandInRuntime } from '../e2e/lib/standin-runtime.mjs';
import { load1, pairRatios, spread } from './lib/reference_page.mjs';

const MODEL = 'llama3:8b';
const SESSION_ID = '1765000000000_bench5';
const RATES = [2000, 5000, 20000];
const HIDE_ANSWER = '.loquenta__message--streaming .loquenta__message-body { display: none; }';
// ZV_BENCH_ENV adds variables to the app's environment, e.g.
// ZARN_WEBVIEW_COMPOSITING=always to compare the webview's drawing modes.
const EXTRA_ENV = Object.fromEntries(
  (process.env.ZV_BENCH_ENV ?? '').split(/\s+/).filter(Boolean).map((kv) => kv.split('=')),
);
const TOKENS = 6000;
const STREAMS = Number(process.env.ZV_BENCH_STREAMS ?? 11);
// ZV_BENCH_ONLY=open runs only the openings (no streaming), =long only the
// opening of the 5,000-message session.
const ONLY = process.env.ZV_BENCH_ONLY ?? '';
const OPEN_ROUNDS = Number(process.env.ZV_BENCH_OPEN_ROUNDS ?? 5);
const LONG_SESSION_ID = '1765000000000_bench5000';
const LONG_SIZE = Number(process.env.ZV_BENCH_LONG_SIZE ?? 5000);
const LONG_ROUNDS = Number(process.env.ZV_BENCH_LONG_ROUNDS ?? 3);
const CPU_WINDOW_MS = 10000;
const BUSY = Number(process.env.ZV_BENCH_BUSY ?? 0);

function tokenText(i) {
  // Unique, ordered words; a paragraph break every 40 tokens gives the
  // answer many blocks, as long answers have.
  return `w${i}${i % 40 === 39 ? '\n\n' : ' '}`;
}

function writeLargeSession(home, id = SESSION_ID, n = 500, title = 'Five hundred messages') {
  const dir = join(dataDir(home), 'sessions', 'active');
  mkdirSync(dir, { recursive: true });
  const now = Date.now();
  const lines = [];
  for (let i = 0; i < n; i++) {
    const at = new Date(now - (n - i) * 60000).toISOString();
    if (i % 2 === 0) {
      lines.push(JSON.stringify({ id: `${now}_u${i}`, role: 'user', content: `Question ${i}: how do I sort a list in Python?`, createdAt: at }));
    } else {
      const content = `Answer ${i}: use **sorted()** or \`list.sort()\`.\n\n- stable\n- key functions\n\n\`\`\`python\nitems = sorted(items, key=len)\nprint(items[${i}])\n\`\`\`\n\nSee the notes [1] for details.`;
      lines.push(JSON.stringify({ id: `${now}_a${i}`, role: 'assistant', content, createdAt: at, personaId: 'default', personaLabel: 'Default', model: MODEL }));
    }
  }
  writeFileSync(join(dir, `${id}.jsonl`), lines.join('\n') + '\n');
  const meta = {
    id, title, personaId: 'default', model: MODEL,
    createdAt: new Date(now - (n + 100) * 60000).toISOString(), updatedAt: new Date(now - 1000).toISOString(), messageCount: n,
    archived: false, archivedAt: null, engineChoice: 'local_only', externalSelection: null, searchSelection: null,
  };
  writeFileSync(join(dir, `${id}.meta.json`), JSON.stringify(meta));
}

// Processor seconds used so far by every process of this session's app (the
// app and WebKit's helpers share its data directory in their environment;
// the driver does too, and is left out).
// Each thread's share is kept too, by process and thread name
// ("WebKitWebProcess/HeapHelper"): where the time goes.
function appCpu(home) {
  const marker = `XDG_DATA_HOME=${join(home, 'data')}`;
  const tick = 100;
  const seconds = (stat) => {
    const fields = stat.replace(/^.*\) /, '').split(' ');
    // utime and stime, the 14th and 15th fields of the line.
    return (Number(fields[11]) + Number(fields[12])) / tick;
  };
  let total = 0;
  const threads = {};
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe.endsWith('WebKitWebDriver')) continue;
      if (!readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(marker)) continue;
      total += seconds(readFileSync(`/proc/${entry}/stat`, 'utf8'));
      const process = exe.split('/').pop();
      for (const tid of readdirSync(`/proc/${entry}/task`)) {
        const name = `${process}/${readFileSync(`/proc/${entry}/task/${tid}/comm`, 'utf8').trim()}`;
        threads[name] = (threads[name] ?? 0) + seconds(readFileSync(`/proc/${entry}/task/${tid}/stat`, 'utf8'));
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return { total, threads };
}

// Where the processor time between two readings went: the threads that took
// the most, by name.
function cpuSpent(before, after, top = 8) {
  return Object.entries(after.threads)
    .map(([name, s]) => [name, +(s - (before.threads[name] ?? 0)).toFixed(2)])
    .filter(([, s]) => s > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, top);
}

// Samples, once per frame, the length of the growing answer in the page.
// The newest answer's id: the list draws only the messages near the view, so
// how many are drawn says nothing about whether a new one came.
const LAST_ANSWER = `const items = document.querySelectorAll('.loquenta__message--assistant');
  const last = items[items.length - 1];
  return last ? last.getAttribute('data-assistant-message') : null;`;
const lastAnswer = (driver) => driver.executeScript(LAST_ANSWER);
// The answer has ended and is drawn whole: Send comes back as the stream
// ends, the rest of a long answer may still be drawn after it.
const answered = async (driver, before) =>
  (await driver.findElements(By.css('.loquenta__send--abort, .loquenta__message--streaming'))).length === 0 &&
  (await lastAnswer(driver)) !== before;

const START_SAMPLING = `
  window.__bench = { samples: [], events: [], stop: false };
  if (!window.__benchListening) {
    window.__benchListening = true;
    window.__ipc.on('inference://stream', () => window.__bench.events.push(performance.now()));
  }
  const tick = () => {
    const items = document.querySelectorAll('.loquenta__message--assistant');
    const last = items[items.length - 1];
    const body = last?.querySelector('.loquenta__message-body');
    window.__bench.samples.push([performance.now(), last ? last.getAttribute('data-assistant-message') : null, body ? body.textContent.length : 0]);
    if (!window.__bench.stop) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

test('chat window: streamed tokens per second and opening a 500-message session', { timeout: 3600000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const home = newHome();
  t.after(() => removeHome(home));
  writeLargeSession(home);
  writeLargeSession(home, LONG_SESSION_ID, LONG_SIZE, 'Five thousand messages');
  const spinners = Array.from({ length: BUSY }, () => spawn(process.execPath, ['-e', 'for(;;){}'], { stdio: 'ignore' }));
  t.after(() => spinners.forEach((p) => p.kill('SIGKILL')));
  const s = await startSession({ home, keepHome: true, env: EXTRA_ENV });
  t.after(() => s.cleanup());
  const { driver } = s;
  await openChatWith(driver, MODEL);

  // The page's frame rate with nothing streaming, for comparison.
  const idleFps = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let n = 0;
    const t0 = performance.now();
    const tick = () => { n++; if (performance.now() - t0 < 2000) requestAnimationFrame(tick); else done(n / 2); };
    requestAnimationFrame(tick);`);

  // A first answer, not measured: the page's script engine compiles the
  // streaming path while it runs (a few seconds of its compiler threads on
  // this machine), which every later answer of the session is spared.
  if (ONLY === '') {
    const before = await lastAnswer(driver);
    runtime.nextChat({ chunks: Array.from({ length: 2000 }, (_, i) => tokenText(i)), batch: 20, ratePerSecond: RATES[0] });
    const input = await driver.findElement(By.css('.loquenta__input'));
    await input.click();
    await input.sendKeys('warm up', Key.ENTER);
    await waitFor(() => answered(driver, before), 120000, 'the first answer to end');
  }

  const results = [];
  const runs = ONLY !== '' ? [] : RATES.flatMap((rate) => Array.from({ length: STREAMS }, (_, pair) =>
    (pair % 2 === 0 ? [false, true] : [true, false]).map((hidden) => ({ rate, hidden, pair }))).flat());
  const loads = Object.fromEntries(RATES.map((rate) => [rate, []]));
  for (const { rate, hidden, pair } of runs) {
    // Lines leave the stand-in in batches of 20, each when it is due at the
    // rate offered.
    const chunks = Array.from({ length: TOKENS }, (_, i) => tokenText(i));
    const script = { chunks, batch: 20, ratePerSecond: rate };
    runtime.nextChat(script);
    await driver.executeScript(
      `document.getElementById('bench-hide')?.remove();
       if (arguments[0]) { const s = document.createElement('style'); s.id = 'bench-hide'; s.textContent = arguments[1]; document.head.append(s); }`,
      hidden, HIDE_ANSWER);
    const before = await lastAnswer(driver);
    await driver.executeScript(START_SAMPLING);
    const input = await driver.findElement(By.css('.loquenta__input'));
    await input.click();
    await input.sendKeys(`stream at ${rate} tokens per second`, Key.ENTER);
    const expected = chunks.join('');
    await waitFor(() => answered(driver, before), 120000, 'the stream to end');
    await driver.executeScript('window.__bench.stop = true');
    const samples = (await driver.executeScript('return window.__bench.samples')).filter(([, id]) => id !== null && id !== before);
    // The last answer's words once all of them are drawn (the rest of an
    // answer that came faster than the page draws follows the stream's end),
    // or as they stand after 30 s.
    const shownText = () => driver.executeScript(
      `const items = document.querySelectorAll('.loquenta__message--assistant .loquenta__message-body');
       return items[items.length - 1].innerText;`);
    let shown = '';
    await waitFor(async () => (shown = await shownText()).split(/\s+/).filter(Boolean).length >= TOKENS, 30000, 'the whole answer drawn')
      .catch(() => {});
    // Every word, in order, exactly once.
    const words = shown.split(/\s+/).filter(Boolean);
    const error = await driver.executeScript(
      "const m = [...document.querySelectorAll('.loquenta__message--assistant')].at(-1); return m?.querySelector('.loquenta__message-error')?.innerText ?? '';");
    assert.equal(words.length, TOKENS, `no token dropped (at ${rate} tokens/s, answer ${hidden ? 'hidden' : 'shown'}, pair ${pair}; ` +
      `the stand-in sent ${script.endedAt ? 'all' : 'not all'} of it; the answer's error line: ${JSON.stringify(error)}; last words ${JSON.stringify(words.slice(-3))})`);
    words.forEach((w, i) => assert.equal(w, `w${i}`, `token ${i} in place`));
    assert.equal(expected.replace(/\s+/g, ' ').trim(), words.join(' '));
    const growing = samples.filter(([, , len]) => len > 0);
    // A stream during which the page drew no frame that saw the answer grow
    // has no rate of its own: it is counted apart, not left out unsaid.
    if (growing.length < 2) {
      results.push({ pair, offered: rate, answerHidden: hidden, noFrameWhileGrowing: true, samples: samples.length });
      if (hidden === (pair % 2 === 0)) loads[rate].push(load1());
      continue;
    }
    const first = growing[0];
    const full = growing.find(([, , len]) => len >= growing[growing.length - 1][2]);
    const seconds = (full[0] - first[0]) / 1000;
    const frames = growing.filter(([, , len], i) => i > 0 && len !== growing[i - 1][2]).length;
    const rendered = TOKENS / seconds;
    const events = await driver.executeScript('return window.__bench.events');
    const eventSeconds = (events[events.length - 1] - events[0]) / 1000;
    // Frame gaps while the answer grew: the median is a frame with nothing
    // new, the 90th percentile one that draws a step of the answer.
    const gaps = growing.slice(1).map(([at], i) => [at, at - growing[i][0]]).filter(([at]) => at <= full[0]).map(([, gap]) => gap).sort((a, b) => a - b);
    results.push({
      pair,
      offered: rate,
      offeredMeasured: Math.round(TOKENS / ((script.endedAt - script.firstAt) / 1000)),
      answerHidden: hidden,
      rendered: Math.round(rendered),
      seconds: seconds.toFixed(2),
      answerSteps: frames,
      answerStepsPerSecond: Math.round(frames / seconds),
      fps: Math.round(samples.length / ((samples[samples.length - 1][0] - samples[0][0]) / 1000)),
      frameGapMs: { median: Math.round(gaps[gaps.length >> 1]), p90: Math.round(gaps[Math.floor(gaps.length * 0.9)]) },
      events: events.length,
      eventsPerSecond: Math.round(events.length / eventSeconds),
      lagAfterLastEventMs: Math.round(full[0] - events[events.length - 1]),
    });
    if (!hidden && pair === 0) await saveScreenshot(driver, `bench-stream-${rate}.png`);
    if (hidden === (pair % 2 === 0)) loads[rate].push(load1());
  }
  await driver.executeScript(`document.getElementById('bench-hide')?.remove();`);

  // Opening the saved session of 500 messages. A busy machine may take longer
  // than the journeys' script timeout to list them all: the figure is wanted all the same.
  await driver.manage().setTimeouts({ script: 120000 });
  const opens = [];
  const openDrawer = async () => {
    await driver.findElement(By.css('.loquenta__toggle')).click();
    await waitGate(driver, '.session-drawer');
  };
  const phases = [];
  for (let round = 0; round < (ONLY === 'long' ? 0 : OPEN_ROUNDS); round++) {
    // A new chat first, so that every round opens the session afresh.
    await openDrawer();
    await driver.findElement(By.css('.session-drawer__new')).click();
    await waitFor(async () => (await driver.findElements(By.css('.loquenta__message'))).length === 0, 30000, 'a new chat');
    await openDrawer();
    const ms = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const row = document.querySelector('.session-item[data-session-id="${SESSION_ID}"]');
      // Where the time goes: the command's round trip, the page's own
      // moments (reading the lines, the list's render, commit and layout) and
      // the frames that follow.
      window.__ipcTrace = [];
      window.__phaseTrace = [];
      const frames = [];
      const t0 = performance.now();
      let shown = null;
      row.click();
      // Shown: the newest message is on screen and painted; all: the list
      // has drawn what it draws (the messages near the view) and kept it
      // for a few frames.
      let drawn = -1;
      let still = 0;
      const wait = (now) => {
        frames.push(performance.now());
        const items = document.querySelectorAll('.loquenta__message');
        const last = items[items.length - 1];
        if (shown === null && last && last.textContent.includes('Answer 499')) shown = performance.now() - t0;
        still = items.length === drawn ? still + 1 : 0;
        drawn = items.length;
        if (shown !== null && still >= 3) {
          requestAnimationFrame(() => {
            const at = (t) => Math.round(t - t0);
            const load = window.__ipcTrace.find(([name]) => name === 'sessions_load');
            const others = window.__ipcTrace.filter(([name]) => name !== 'sessions_load').map(([n, a, b]) => [n, at(a), at(b)]);
            const moments = window.__phaseTrace.map(([name, t]) => [name, at(t)]);
            window.__ipcTrace = undefined;
            window.__phaseTrace = undefined;
            done([shown, performance.now() - t0, {
              ipc: load ? [at(load[1]), at(load[2])] : null, others, moments, frames: frames.map(at) }]);
          });
        } else requestAnimationFrame(wait);
      };
      requestAnimationFrame(wait);`);
    opens.push({ shownMs: Math.round(ms[0]), allMs: Math.round(ms[1]) });
    phases.push(ms[2]);
    if (round === 0) await saveScreenshot(driver, 'bench-500-messages.png');
  }

  // Frame rates follow the machine's load (the page's drawing threads wait
  // their turn like any other): the one-minute load average, read at the end,
  // belongs beside every figure.
  // The 5,000-message session: the newest answer on screen, and the app's
  // processor time over the first 10 s after the click.
  const longOpens = [];
  for (let round = 0; round < (ONLY === 'open' || ONLY === 'long' || ONLY === '' ? LONG_ROUNDS : 0); round++) {
    await openDrawer();
    await driver.findElement(By.css('.session-drawer__new')).click();
    await waitFor(async () => (await driver.findElements(By.css('.loquenta__message'))).length === 0, 30000, 'a new chat');
    await openDrawer();
    // Let the new chat's own work end before the window opens.
    await new Promise((r) => setTimeout(r, 1000));
    const row = await driver.findElement(By.css(`.session-item[data-session-id="${LONG_SESSION_ID}"]`));
    const cpu0 = appCpu(s.home);
    const t0 = Date.now();
    await row.click();
    await waitFor(async () => driver.executeScript(
      `const items = document.querySelectorAll('.loquenta__message');
       const last = items[items.length - 1];
       return !!last && last.textContent.includes('Answer ${LONG_SIZE - 1}');`), 60000, 'the newest answer');
    const shownMs = Date.now() - t0;
    await new Promise((r) => setTimeout(r, Math.max(0, CPU_WINDOW_MS - (Date.now() - t0))));
    const cpu1 = appCpu(s.home);
    const cpuS = cpu1.total - cpu0.total;
    const listed = await driver.executeScript(`return document.querySelectorAll('.loquenta__message').length`);
    longOpens.push({ shownMs, cpuFirst10s: +cpuS.toFixed(2), listed, threads: cpuSpent(cpu0, cpu1) });
    if (round === 0) await saveScreenshot(driver, 'bench-5000-messages.png');
  }

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  // Each rate's shown answer beside the same stream with the answer hidden.
  // Median and range (min-max) of each side's figures and of the pairs' ratios.
  const besideHidden = Object.fromEntries(RATES.filter((rate) => results.some((r) => r.offered === rate)).map((rate) => {
    const side = (hidden) => results.filter((r) => r.offered === rate && r.answerHidden === hidden).sort((a, b) => a.pair - b.pair);
    const [shown, hidden] = [side(false), side(true)];
    const of = (rs, key) => rs.map((r) => r[key]);
    return [rate, { pairs: shown.length, streamsWithoutAFrameWhileGrowing: { shown: shown.filter((r) => r.noFrameWhileGrowing).length, hidden: hidden.filter((r) => r.noFrameWhileGrowing).length },
      renderedShown: spread(of(shown, 'rendered')), renderedHidden: spread(of(hidden, 'rendered')),
      renderedRatio: spread(pairRatios(of(shown, 'rendered'), of(hidden, 'rendered')), 2),
      fpsShown: spread(of(shown, 'fps')), fpsHidden: spread(of(hidden, 'fps')),
      fpsRatio: spread(pairRatios(of(shown, 'fps'), of(hidden, 'fps')), 2),
      answerStepsPerSecondShown: spread(of(shown, 'answerStepsPerSecond')),
      frameGapP90Shown: spread(shown.map((r) => r.frameGapMs?.p90)), frameGapP90Hidden: spread(hidden.map((r) => r.frameGapMs?.p90)),
      load1: spread(loads[rate], 2) }];
  }));
  const loadText = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  if (results.length > 0) console.log(`[bench] streamed answer shown beside hidden, by offered tokens/s, ${STREAMS} alternating pairs a rate, median and range (min-max) of each side and of the pairs' ratios, with the one-minute load's (wall clock; load at the end ${loadText}): ${JSON.stringify(besideHidden)}`);
  const report = {
    env: EXTRA_ENV, busy: BUSY, load: Number(loadavg()[0].toFixed(1)), loadavg: loadText, idleFps, streamed: results, besideHidden, open500: opens,
    open500Median: { shownMs: median(opens.map((o) => o.shownMs)), allMs: median(opens.map((o) => o.allMs)) },
    open500Phases: phases,
    openLong: { size: LONG_SIZE, rounds: longOpens,
      median: { shownMs: median(longOpens.map((o) => o.shownMs)), cpuFirst10s: median(longOpens.map((o) => o.cpuFirst10s)) } },
  };
  console.log(`[bench] chat window (times, rates and frames per second on the wall clock; cpuFirst10s in processor seconds) ${JSON.stringify(report)}`);
  writeFileSync(join(process.cwd(), 'artifacts', 'chat-render-bench.json'), JSON.stringify(report, null, 2));
});
