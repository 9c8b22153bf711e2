// Benchmark (figures, not a timed test) of what the app costs while nobody
// uses it, beside a minimal GTK3 + WebKitGTK 4.1 window holding the same page:
// a static copy of the app's page in each state measured (its markup and
// styles as the app shows them: bench/lib/reference_page.mjs), made from the
// app itself before the rounds, in the minimal window of bench/idle/
// (compiled in the same run). In rounds whose order alternates (reference
// then app, app then reference, ...) it reads:
//   - start to the lock screen in the page: on both sides the process's start
//     to the 'zv-lock-screen' mark, which the app's lock screen sets when it
//     is put in the page and the copy of that page sets where its markup
//     ends, both read from the page's clock against the process start on the
//     wall clock; the minimal window's first map and its page loaded are
//     shown beside them;
//   - idle PSS of the process and its WebKit helpers (smaps_rollup), with
//     their anonymous and private memory beside it, 6 s after the screen is
//     up and again once the processor windows below have passed (50 s: what
//     stays while nobody uses it; the app's page lets go of its caches a
//     couple of seconds into the quiet, and gives the freed pages back over
//     the following seconds);
//   - idle processor time of those processes in three 10 s windows one after
//     the other, from 20 s after what is shown last changed: the median is
//     the figure (what a window left alone costs), the first window is shown
//     beside it,
//     and all three together as seconds per minute (read from the scheduler's
//     count of each thread, to the nanosecond: a cost this small is a few
//     clock ticks a window);
// for the app at the lock screen, with a 200-message chat open while the
// runtime is up and while it is down, and with the dashboard shown while the
// runtime is down and up (the shown chat and dashboard check the runtime every
// few seconds: what that costs), and for the reference holding the copy of
// the lock screen, of the open chat and of the dashboard, each read the same
// way. Each figure is printed as the median and range (min-max) of the rounds'
// own, each side's and the pairs' ratios alike, with the range of the load
// (/proc/loadavg) beside it. Both sides keep their HOME across the rounds
// (the reference's is started once before them, as the app's was). Runs like a
// journey, under the virtual display of e2e/run.sh:
//   bash e2e/run.sh build bench/idle_footprint.bench.mjs
// ZV_BENCH_ROUNDS sets the number of rounds (default 3); ZV_BENCH_ENV adds
// variables to both programs' environment (e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1).
// The minimal window runs under WebKitWebDriver as the app does, and is the
// size of the app's (config/app.json): each buffer
// the size of the window costs in proportion to it. It draws in the app's
// mode, chosen by the app's rule (bench/idle/minimal_window.c), and its
// copies of the page are drawn with the app's fonts (checked).
// ZV_BENCH_BUSY=N keeps N extra processes spinning on the processor during
// the rounds (both sides alike).
// ZV_BENCH_ONLY=startup reads only the start-up figures (no settling, memory
// or processor windows, no chat), so more rounds fit in the same time.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';
import { newHome, removeHome, sleep, startSession, waitFor } from '../e2e/lib/harness.mjs';
import { submitLock } from '../e2e/lib/gates.mjs';
import { By, dataDir, openModule, passFirstRun, present, waitGate } from '../e2e/lib/journey.mjs';
import { StandInRuntime } from '../e2e/lib/standin-runtime.mjs';
import { buildMinimal, startMinimal } from './lib/minimal_window.mjs';
import { checkReferenceFonts, loadavg as loadavgText, pairRatios, savePageCopy, scriptTag, spread } from './lib/reference_page.mjs';

const ROUNDS = Number(process.env.ZV_BENCH_ROUNDS ?? 3);
const EXTRA_ENV = Object.fromEntries(
  (process.env.ZV_BENCH_ENV ?? '').split(/\s+/).filter(Boolean).map((kv) => kv.split('=')),
);
const PASSWORD = 'correct horse 7';
const MODEL = 'llama3:8b';
const SESSION_ID = '1765000000000_idle200';
const STARTUP_ONLY = process.env.ZV_BENCH_ONLY === 'startup';
const BUSY = Number(process.env.ZV_BENCH_BUSY ?? 0);
const SETTLE_MS = 6000;
// Processor windows start this long after what was shown last changed (both
// sides alike): the page's work on the change and the release of its caches
// that the quiet brings, at most once in 15 s, are over by then, and what is
// read is what the state costs while it lasts.
const QUIET_MS = 20000;
const CPU_WINDOW_MS = 10000;
const CPU_WINDOWS = 3;

const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
// The boot's moment on the wall clock, to the clock tick: /proc/stat's btime
// is rounded down to the second, which would put every process start up to a
// second early and add that much to both sides' start-up figures.
const BOOT_MS = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;

function statFields(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // The command name may hold spaces: fields are counted after its ')'.
  return s.slice(s.lastIndexOf(')') + 2).split(' ');
}

// The process and all its descendants.
function tree(root) {
  const children = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const ppid = Number(statFields(e)[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(e));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(root);
  return out;
}

// PSS of the processes, in all and by process, beside their anonymous and
// private memory: PSS shares a library's pages among every process mapping
// it, so on a machine running other WebKit windows it moves with them; what
// a process holds of its own (anonymous, private) does not.
function pssKb(pids) {
  const each = {};
  let total = 0;
  let anon = 0;
  let priv = 0;
  const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  for (const p of pids) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = field(rollup, 'Pss');
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      each[name] = (each[name] ?? 0) + kb;
      total += kb;
      anon += field(rollup, 'Anonymous');
      priv += field(rollup, 'Private_Clean') + field(rollup, 'Private_Dirty');
    } catch { /* gone */ }
  }
  return { total, each, anonMb: anon / 1024, privateMb: priv / 1024 };
}

// Processor time of every thread of the processes, in nanoseconds, from the
// scheduler's own count (/proc/PID/task/TID/schedstat): the clock ticks of
// /proc/PID/stat are 10 ms each, as coarse as the whole cost of a quiet
// window. A thread that ends inside a window takes its time with it; a quiet
// window starts none.
function cpuNs(pids) {
  const per = new Map();
  for (const p of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p}/task`);
    } catch {
      continue; // gone
    }
    for (const t of tasks) {
      try {
        per.set(`${p}/${t}`, { pid: p, ns: Number(readFileSync(`/proc/${p}/task/${t}/schedstat`, 'utf8').split(' ')[0]) });
      } catch { /* gone */ }
    }
  }
  return per;
}

const comm = (p) => {
  try {
    return readFileSync(`/proc/${p}/comm`, 'utf8').trim();
  } catch {
    return String(p);
  }
};

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// Processor seconds the processes spend over one window, in all and by process.
async function cpuWindow(pids) {
  const a = cpuNs(pids);
  await sleep(CPU_WINDOW_MS);
  const b = cpuNs(pids);
  let ns = 0;
  const by = {};
  for (const [key, { pid, ns: now }] of b) {
    const d = now - (a.get(key)?.ns ?? now);
    ns += d;
    by[comm(pid)] = Math.round(((by[comm(pid)] ?? 0) + d / 1e9) * 1e4) / 1e4;
  }
  return { total: ns / 1e9, by };
}

// CPU_WINDOWS windows in a row: their median, the first, and each.
async function idleCpu(root) {
  const pids = tree(root);
  const windows = [];
  for (let i = 0; i < CPU_WINDOWS; i++) windows.push(await cpuWindow(pids));
  const totals = windows.map((w) => w.total);
  const perMin = (totals.reduce((a, b) => a + b, 0) * 60000) / (CPU_WINDOWS * CPU_WINDOW_MS);
  return { total: median(totals), first: totals[0], perMin, windows: totals, by: windows[0].by };
}

const startMs = (pid) => BOOT_MS + (Number(statFields(pid)[19]) / CLK_TCK) * 1000;

// The start-up mark on the page's clock, as a moment of the wall clock.
const markAt = (driver) => driver.executeScript(
  "return performance.timeOrigin + performance.getEntriesByName('zv-lock-screen')[0].startTime");
const waitMark = (driver) => waitFor(async () => (await driver.executeScript(
  "return performance.getEntriesByName('zv-lock-screen').length")) > 0, 30000, 'the lock screen mark');

// Memory 6 s after a change, processor windows from 20 s after it, memory again.
async function settleAndRead(root) {
  await sleep(SETTLE_MS);
  const pss = pssKb(tree(root));
  await sleep(QUIET_MS - SETTLE_MS);
  const cpu = await idleCpu(root);
  const settled = pssKb(tree(root));
  return { pssMb: pss.total / 1024, anonMb: pss.anonMb, privateMb: pss.privateMb, settledAnonMb: settled.anonMb, cpuS: cpu.total, cpuPerMin: cpu.perMin, cpuFirstS: cpu.first, cpuWindows: cpu.windows, cpuBy: cpu.by, each: pss.each };
}

// The reference runs under WebKitWebDriver as the app does (the app can only
// be watched so): its view is controlled by automation from the start, and
// the page's process pays for that in start-up time and memory on both sides.
// It starts on the copy of the lock screen and is then shown the copies of the
// open chat and of the dashboard, as the app is shown them.
async function measureMinimal(binary, pages, home) {
  const s = await startMinimal(binary, EXTRA_ENV, pages.lock, { home });
  try {
    await waitMark(s.driver);
    const [pid] = s.pids();
    const out = s.log();
    const startup = (await markAt(s.driver)) - startMs(pid);
    const mapped = Number(/mapped (\d+)/.exec(out)[1]) - startMs(pid);
    const loaded = Number(/loaded (\d+)/.exec(out)[1]) - startMs(pid);
    const times = { startupMs: Math.round(startup), firstMapMs: Math.round(mapped), loadedMs: Math.round(loaded), mode: s.mode, fonts: { lock: s.fonts } };
    if (STARTUP_ONLY) return times;
    const lock = await settleAndRead(pid);
    await s.driver.get(pathToFileURL(pages.chat).href);
    times.fonts.chat = await checkReferenceFonts(s.driver, pages.chat);
    const chat = await settleAndRead(pid);
    await s.driver.get(pathToFileURL(pages.dashboard).href);
    times.fonts.dashboard = await checkReferenceFonts(s.driver, pages.dashboard);
    const dashboard = await idleState(pid);
    return { ...times, lock, chat, dashboard };
  } finally {
    await s.cleanup();
  }
}

function writeSession(home) {
  const dir = join(dataDir(home), 'sessions', 'active');
  mkdirSync(dir, { recursive: true });
  const now = Date.now();
  const lines = [];
  for (let i = 0; i < 200; i++) {
    const at = new Date(now - (200 - i) * 60000).toISOString();
    lines.push(JSON.stringify(i % 2 === 0
      ? { id: `${now}_u${i}`, role: 'user', content: `Question ${i}: how do I sort a list in Python?`, createdAt: at }
      : { id: `${now}_a${i}`, role: 'assistant', content: `Answer ${i}: use **sorted()**.\n\n- stable\n- key functions\n\n\`\`\`python\nitems = sorted(items, key=len)\n\`\`\``, createdAt: at, personaId: 'default', personaLabel: 'Default', model: MODEL }));
  }
  writeFileSync(join(dir, `${SESSION_ID}.jsonl`), lines.join('\n') + '\n');
  writeFileSync(join(dir, `${SESSION_ID}.meta.json`), JSON.stringify({
    id: SESSION_ID, title: 'Two hundred messages', personaId: 'default', model: MODEL,
    createdAt: new Date(now - 300 * 60000).toISOString(), updatedAt: new Date(now).toISOString(), messageCount: 200,
    archived: false, archivedAt: null, engineChoice: 'local_only', externalSelection: null, searchSelection: null,
  }));
}

// The header's and the dashboard's word for the runtime, as the journeys read them.
const chatBadge = (driver) => driver.executeScript(`const b = document.querySelector('.loquenta__model-badge');
  return b ? (b.classList.contains('badge--verified') ? 'loaded' : 'preference') : 'none';`);
const healthCard = (driver) => driver.executeScript(
  "return document.querySelector('[data-card=\"health\"]')?.textContent ?? ''");

// Idle processor time of the app as it stands, once what it shows has settled.
async function idleState(app) {
  await sleep(QUIET_MS);
  const cpu = await idleCpu(app);
  return { cpuS: cpu.total, cpuPerMin: cpu.perMin, cpuWindows: cpu.windows, cpuBy: cpu.by };
}

// From the lock screen to the saved 200-message chat, drawn.
async function showChat(driver) {
  await submitLock(driver, PASSWORD, async () => !(await present(driver, '.lock-screen')));
  await openModule(driver, 'loquenta');
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await waitGate(driver, `.session-item[data-session-id="${SESSION_ID}"]`);
  await driver.findElement(By.css(`.session-item[data-session-id="${SESSION_ID}"]`)).click();
  // The list draws the messages near the view: the chat is open once its
  // newest answer is the last message drawn.
  await waitFor(async () => driver.executeScript(
    `const items = document.querySelectorAll('.loquenta__message');
     return items.length > 0 && items[items.length - 1].textContent.includes('Answer 199');`), 60000, 'the newest of the 200 messages');
}

// The reference's pages: static copies of the app's lock screen (setting the
// start-up mark where its markup ends, as the app sets it when the screen is
// put in the page), of the open chat and of the dashboard (runtime up), made
// from the app in a session of their own.
async function copyPages(home, dir) {
  const pages = { lock: join(dir, 'lock.html'), chat: join(dir, 'chat.html'), dashboard: join(dir, 'dashboard.html') };
  const s = await startSession({ home, keepHome: true, env: EXTRA_ENV });
  try {
    const { driver } = s;
    await waitGate(driver, '.lock-screen', 60000);
    await waitMark(driver);
    await savePageCopy(driver, pages.lock, { body: scriptTag("performance.mark('zv-lock-screen');") });
    await showChat(driver);
    await savePageCopy(driver, pages.chat);
    await openModule(driver, 'command_center');
    await waitFor(async () => (await healthCard(driver)).includes('Ollama connected'), 60000, 'the dashboard to see the runtime');
    await savePageCopy(driver, pages.dashboard);
  } finally {
    await s.cleanup();
  }
  return pages;
}

async function measureApp(home, runtime) {
  const s = await startSession({ home, keepHome: true, env: EXTRA_ENV });
  try {
    const { driver } = s;
    await waitGate(driver, '.lock-screen', 60000);
    const [app] = s.pids();
    await waitMark(driver);
    const startup = (await markAt(driver)) - startMs(app);
    if (STARTUP_ONLY) return { startupMs: Math.round(startup) };
    const lock = await settleAndRead(app);
    await showChat(driver);
    const chat = await settleAndRead(app);

    // The runtime goes away with the chat shown; the header says so within
    // seconds, and from then on each check finds it down again.
    await runtime.stop();
    await waitFor(async () => (await chatBadge(driver)) === 'preference', 60000, 'the chat header to see the runtime gone');
    const chatDown = await idleState(app);
    await openModule(driver, 'command_center');
    await waitFor(async () => (await healthCard(driver)).includes('Ollama not detected'), 60000, 'the dashboard to see the runtime gone');
    const dashboardDown = await idleState(app);
    await runtime.start();
    await waitFor(async () => (await healthCard(driver)).includes('Ollama connected'), 60000, 'the dashboard to see the runtime back');
    const dashboardUp = await idleState(app);
    return { startupMs: Math.round(startup), lock, chat, chatDown, dashboardDown, dashboardUp };
  } finally {
    await s.cleanup();
  }
}

const r2 = (x) => Math.round(x * 100) / 100;
const r3 = (x) => Math.round(x * 1000) / 1000;

test('idle footprint beside a minimal WebKitGTK window holding the same page', { timeout: 3600000 }, async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'zv-idle-bench-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const minimal = buildMinimal(dir);
  const home = newHome();
  t.after(() => removeHome(home));

  // A returning user: profile, consent, a chosen model and a saved 200-message chat.
  // The runtime, stopped and started again in each round.
  const runtime = {
    standIn: null,
    async start() {
      this.standIn = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
    },
    async stop() {
      await this.standIn?.stop();
      this.standIn = null;
    },
  };
  await runtime.start();
  t.after(() => runtime.stop());
  const first = await startSession({ home, keepHome: true });
  try {
    await passFirstRun(first.driver, { password: PASSWORD });
    await openModule(first.driver, 'ai_runtime');
    await (await waitGate(first.driver, `.runtime-select option[value="${MODEL}"]`)).click();
    await waitFor(async () => (await first.driver.executeScript(
      "return document.querySelector('.runtime-select').value")) === MODEL, 30000, 'the chosen model');
  } finally {
    await first.cleanup();
  }
  writeSession(home);
  const pages = await copyPages(home, dir);

  // The reference keeps its HOME across the rounds as the app does, and has
  // been started once before them as the app has (not measured).
  const refHome = newHome();
  t.after(() => removeHome(refHome));
  await (await startMinimal(minimal, EXTRA_ENV, pages.lock, { home: refHome })).cleanup();

  const spinners = Array.from({ length: BUSY }, () => spawn(process.execPath, ['-e', 'for(;;){}'], { stdio: 'ignore' }));
  t.after(() => spinners.forEach((p) => p.kill('SIGKILL')));
  const rounds = [];
  for (let i = 0; i < ROUNDS; i++) {
    // Reference then app, app then reference, ...: a drift in the machine's
    // load touches both sides alike.
    let ref = null;
    let app = null;
    if (i % 2 === 0) {
      ref = await measureMinimal(minimal, pages, refHome);
      app = await measureApp(home, runtime);
    } else {
      app = await measureApp(home, runtime);
      ref = await measureMinimal(minimal, pages, refHome);
    }
    rounds.push({ ref, app, load1: r2(loadavg()[0]) });
    console.log(`[bench] idle round ${i} (ms on the wall clock, cpu in processor seconds; load ${loadavgText()}): ${JSON.stringify({ ref, app })}`);
  }
  const ratio = (f) => r2(median(rounds.map(f)));
  // A figure of both sides: median and range of each side's rounds and of the pairs' ratios.
  const both = (appOf, refOf, places = 0) => {
    const a = rounds.map(appOf);
    const b = rounds.map(refOf);
    return { app: spread(a, places), reference: spread(b, places), ratio: spread(pairRatios(a, b), 2) };
  };
  const load = { load1: { min: Math.min(...rounds.map((r) => r.load1)), median: median(rounds.map((r) => r.load1)), max: Math.max(...rounds.map((r) => r.load1)) }, loadavgAtEnd: loadavgText() };
  const startup = {
    env: EXTRA_ENV,
    busy: BUSY,
    rounds: rounds.length,
    ...load,
    clock: "the process's start on the wall clock to the page's 'zv-lock-screen' mark (performance.timeOrigin + its time)",
    referenceLockScreenMs: median(rounds.map((r) => r.ref.startupMs)),
    appLockScreenMs: median(rounds.map((r) => r.app.startupMs)),
    // Ratio of each alternating pair, then their median (goal: <= 1.2).
    ratio: ratio((r) => r.app.startupMs / r.ref.startupMs),
    // Beside: the reference's first map and its page loaded (no mark of the app's is the same event).
    referenceFirstMapMs: median(rounds.map((r) => r.ref.firstMapMs)),
    referencePageLoadedMs: median(rounds.map((r) => r.ref.loadedMs)),
    spread: {
      lockScreenMs: both((r) => r.app.startupMs, (r) => r.ref.startupMs),
      referenceFirstMapMs: spread(rounds.map((r) => r.ref.firstMapMs)),
      referencePageLoadedMs: spread(rounds.map((r) => r.ref.loadedMs)),
      load1: spread(rounds.map((r) => r.load1), 2),
    },
    referenceMode: rounds[0].ref.mode,
    referenceFonts: rounds[0].ref.fonts,
  };
  if (STARTUP_ONLY) {
    console.log(`[bench] start-up to the lock screen, app beside a static copy of its lock screen (wall clock): ${JSON.stringify(startup)}`);
    mkdirSync(join(process.cwd(), 'artifacts'), { recursive: true });
    writeFileSync(join(process.cwd(), 'artifacts', 'idle-startup-bench.json'), JSON.stringify(startup, null, 2));
    return;
  }
  const mem = (side, state) => ({
    pssMb: r2(median(rounds.map((r) => r[side][state].pssMb))),
    anonMb: r2(median(rounds.map((r) => r[side][state].anonMb))),
    privateMb: r2(median(rounds.map((r) => r[side][state].privateMb))),
    settledAnonMb: r2(median(rounds.map((r) => r[side][state].settledAnonMb))),
    cpuSPer10s: r3(median(rounds.map((r) => r[side][state].cpuS))),
    cpuFirstWindowS: r3(median(rounds.map((r) => r[side][state].cpuFirstS))),
  });
  const cpuPerMin = (side, state) => r3(median(rounds.map((r) => r[side][state].cpuPerMin)));
  // Each app state beside the reference holding the same page.
  const SAME_PAGE = { lock: 'lock', chat: 'chat', chatDown: 'chat', dashboardDown: 'dashboard', dashboardUp: 'dashboard' };
  const report = {
    env: EXTRA_ENV,
    busy: BUSY,
    referenceMode: rounds[0].ref.mode,
    referenceFonts: rounds[0].ref.fonts,
    rounds: rounds.length,
    ...load,
    startup,
    reference: { lock: mem('ref', 'lock'), chat: mem('ref', 'chat') },
    app: { lock: mem('app', 'lock'), chat: mem('app', 'chat') },
    // Processor seconds a minute, left alone, each state beside the reference
    // holding a copy of the same page. Goal for a shown chat or dashboard: at
    // most about twice the reference's.
    idleCpuSPerMin: {
      reference: { lock: cpuPerMin('ref', 'lock'), chat: cpuPerMin('ref', 'chat'), dashboard: cpuPerMin('ref', 'dashboard') },
      app: Object.fromEntries(Object.keys(SAME_PAGE).map((state) => [state, cpuPerMin('app', state)])),
      byProcess: { lock: rounds[0].app.lock.cpuBy, chatRuntimeUp: rounds[0].app.chat.cpuBy, chatRuntimeDown: rounds[0].app.chatDown.cpuBy, dashboardRuntimeDown: rounds[0].app.dashboardDown.cpuBy, referenceChat: rounds[0].ref.chat.cpuBy },
    },
    // Ratios of each alternating pair, then their median (goal: <= 1.2), app
    // over the reference holding the same page.
    ratios: {
      startup: startup.ratio,
      lockPss: ratio((r) => r.app.lock.pssMb / r.ref.lock.pssMb),
      chatPss: ratio((r) => r.app.chat.pssMb / r.ref.chat.pssMb),
      lockAnon: ratio((r) => r.app.lock.anonMb / r.ref.lock.anonMb),
      chatAnon: ratio((r) => r.app.chat.anonMb / r.ref.chat.anonMb),
      lockPrivate: ratio((r) => r.app.lock.privateMb / r.ref.lock.privateMb),
      chatPrivate: ratio((r) => r.app.chat.privateMb / r.ref.chat.privateMb),
      lockAnonSettled: ratio((r) => r.app.lock.settledAnonMb / r.ref.lock.settledAnonMb),
      chatAnonSettled: ratio((r) => r.app.chat.settledAnonMb / r.ref.chat.settledAnonMb),
      idleCpu: Object.fromEntries(Object.entries(SAME_PAGE).map(([state, page]) => [state, ratio((r) => r.app[state].cpuPerMin / r.ref[page].cpuPerMin)])),
    },
    processes: { reference: rounds[0].ref.chat.each, lock: rounds[0].app.lock.each, chat: rounds[0].app.chat.each },
    // Median and range (min-max) of every figure above, each side's rounds and
    // the pairs' ratios, app state beside the reference holding the same page.
    spread: {
      startupMs: startup.spread.lockScreenMs,
      anonMb: Object.fromEntries(['lock', 'chat'].map((st) => [st, both((r) => r.app[st].anonMb, (r) => r.ref[st].anonMb, 1)])),
      settledAnonMb: Object.fromEntries(['lock', 'chat'].map((st) => [st, both((r) => r.app[st].settledAnonMb, (r) => r.ref[st].settledAnonMb, 1)])),
      pssMb: Object.fromEntries(['lock', 'chat'].map((st) => [st, both((r) => r.app[st].pssMb, (r) => r.ref[st].pssMb, 1)])),
      idleCpuSPerMin: Object.fromEntries(Object.entries(SAME_PAGE).map(([st, page]) => [st, both((r) => r.app[st].cpuPerMin, (r) => r.ref[page].cpuPerMin, 3)])),
      load1: startup.spread.load1,
    },
  };
  console.log(`[bench] idle footprint, app beside a static copy of its page in the same state (ms on the wall clock, cpu in processor seconds; load ${loadavgText()}) ${JSON.stringify(report)}`);
  console.log(`[bench] idle ratios, app over the reference holding the same page, median of ${rounds.length} alternating rounds (load ${loadavgText()}): ${JSON.stringify(report.ratios)}`);
  console.log(`[bench] idle figures, median and range (min-max) of ${rounds.length} alternating rounds, each side's and the pairs' ratios, with the one-minute load's (ms on the wall clock, MB, processor seconds a minute): ${JSON.stringify(report.spread)}`);
  mkdirSync(join(process.cwd(), 'artifacts'), { recursive: true });
  writeFileSync(join(process.cwd(), 'artifacts', 'idle-footprint-bench.json'), JSON.stringify(report, null, 2));
});
