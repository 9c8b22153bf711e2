// Benchmark (figures, not a timed test) of unlocking against the size of the
// history: the real app from the password submitted on the lock screen to
// the main frame usable (no gate over it, the panel drawn and the session
// list filled), with a small history (30 sessions, 10 past audit days, 100
// documents in retrieval corpora) and ten times that (ZV_BENCH_SCALE), in
// alternating pairs on one machine. Goal: the large history at most 1.2x the
// small one. The histories are real files in the app's own formats: the
// profile and the indexed corpora are made by the app itself, the sessions
// and the past days are written as the app writes them.
// ZV_BENCH_BUSY=N keeps N extra processes spinning on the processor meanwhile.
// Runs like a journey:
//   bash e2e/run.sh build bench/unlock_history.bench.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { newHome, removeHome, startSession } from '../e2e/lib/harness.mjs';
import { dataDir, passFirstRun, readState, submitLock, waitGate } from '../e2e/lib/journey.mjs';
import { StandInRuntime } from '../e2e/lib/standin-runtime.mjs';
import { dayKey, writeAuditDay } from './lib/audit_days.mjs';
import { loadavg } from './lib/reference_page.mjs';

const PAIRS = Number(process.env.ZV_BENCH_PAIRS || 5);
const BUSY = Number(process.env.ZV_BENCH_BUSY ?? 0);
const SCALE = Number(process.env.ZV_BENCH_SCALE || 10);
const SMALL = { sessions: 30, days: 10, docs: 100 };
const LARGE = { sessions: SMALL.sessions * SCALE, days: SMALL.days * SCALE, docs: SMALL.docs * SCALE };
const PASSWORD = 'correct horse 7';
const EMBED = 'nomic-embed-text:latest';
const DOCS_PER_CORPUS = 100;
const MESSAGES_PER_SESSION = 40;
const LINES_PER_DAY = 500;
const DAY_MS = 86400000;

const ipc = (driver, name, args = {}) => driver.executeAsyncScript(
  `const done = arguments[arguments.length - 1];
   window.__ipc.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (err) => done({ err: String(err) }));`,
  name, args).then((r) => {
  if (r.err !== undefined) throw new Error(`${name}: ${r.err}`);
  return r.ok;
});

// Corpora of DOCS_PER_CORPUS documents each, indexed by the app against the
// stand-in runtime's embeddings, as a user's "Reindex" would.
async function indexCorpora(driver, home, docs) {
  for (let c = 0; c * DOCS_PER_CORPUS < docs; c += 1) {
    const at = new Date(Date.now() - c * 1000).toISOString();
    const id = `${Date.now() - c}_bench${String(c).padStart(2, '0')}`;
    const meta = (extra) => JSON.stringify({ id, title: `Bench corpus ${c}`, embedModel: 'nomic-embed-text', embedDim: 768,
      createdAt: at, updatedAt: at, docCount: 0, chunkCount: 0, lastIndexedAt: null, ...extra });
    await ipc(driver, 'rag_create_corpus', { id, metaRaw: meta({}) });
    const folder = join(dataDir(home), 'corpora', id, 'docs');
    mkdirSync(folder, { recursive: true });
    const count = Math.min(DOCS_PER_CORPUS, docs - c * DOCS_PER_CORPUS);
    for (let d = 0; d < count; d += 1) {
      writeFileSync(join(folder, `note-${d}.md`),
        `# Note ${c}.${d}\n\nThe review of item ${d} moves to week ${d % 52}. The budget stays at ${d * 100}.\n`);
    }
    const summary = await ipc(driver, 'rag_reindex', { id });
    const scanned = await ipc(driver, 'rag_scan_docs', { id });
    await ipc(driver, 'rag_update_meta', { id, metaRaw: meta({ docCount: scanned.length,
      chunkCount: summary.chunksAdded, lastIndexedAt: new Date().toISOString() }) });
  }
}

// Saved chats as the interface stores them: a transcript line per message
// and the meta file, the newest first by their update time; the newest is
// the one the app reopens.
function writeSessions(home, sessions) {
  const dir = join(dataDir(home), 'sessions', 'active');
  mkdirSync(dir, { recursive: true });
  const now = Date.now();
  for (let s = 0; s < sessions; s += 1) {
    const id = `${now - s * 60000}_bench${String(s).padStart(4, '0')}`;
    const lines = Array.from({ length: MESSAGES_PER_SESSION }, (_, i) => {
      const createdAt = new Date(now - s * 60000 - (MESSAGES_PER_SESSION - i) * 1000).toISOString();
      return JSON.stringify(i % 2 === 0
        ? { id: `${id}_u${i}`, role: 'user', content: `Question ${i} of chat ${s}`, createdAt }
        : { id: `${id}_a${i}`, role: 'assistant', content: `Answer ${i} with **bold** text.\n\n- one\n- two`, createdAt });
    });
    writeFileSync(join(dir, `${id}.jsonl`), `${lines.join('\n')}\n`);
    const at = new Date(now - s * 60000).toISOString();
    writeFileSync(join(dir, `${id}.meta.json`), JSON.stringify({
      id, title: `Bench chat ${s}`, personaId: null, model: null, createdAt: at, updatedAt: at,
      messageCount: MESSAGES_PER_SESSION, archived: false, archivedAt: null, engineChoice: null,
      externalSelection: null, searchSelection: null,
    }));
    if (s === 0) {
      const state = readState(home);
      state.preferences.activeSessionId = id;
      writeFileSync(join(dataDir(home), 'reze-zadado-state.json'), JSON.stringify(state));
    }
  }
}

// Past days as the daily rollover leaves them: vault/cold/YYYY/MM.
function writePastDays(home, days) {
  for (let k = 1; k <= days; k += 1) {
    const start = Date.now() - k * DAY_MS;
    const key = dayKey(start);
    const dir = join(dataDir(home), 'vault', 'cold', key.slice(0, 4), key.slice(5, 7));
    mkdirSync(dir, { recursive: true });
    writeAuditDay(join(dir, `audit-chain-${key}.jsonl`), join(dir, `audit-anchor-${key}.bin`), LINES_PER_DAY,
      Date.parse(`${key}T00:00:00Z`));
  }
}

// A home with a profile (made by the app through the gates) and `size`'s history.
async function historyHome(size, runtime) {
  const home = mkdtempSync(join(tmpdir(), 'zv-unlock-'));
  const s = await startSession({ home, keepHome: true });
  try {
    await passFirstRun(s.driver, { password: PASSWORD });
    await s.driver.manage().setTimeouts({ script: 600000 });
    await indexCorpora(s.driver, home, size.docs);
  } finally {
    await s.cleanup();
  }
  assert.ok(runtime.requestsTo('/api/embed').length > 0, 'the corpora were indexed');
  writeSessions(home, size.sessions);
  writePastDays(home, size.days);
  return home;
}

// Submitted to usable, measured in the page from the form's submit event to
// the first frame drawn with no gate over the frame and its panel in place.
const WATCH = `
  window.__zvUnlockMs = undefined;
  document.addEventListener('submit', () => {
    const begin = performance.now();
    const usable = () => {
      if (document.querySelector('.lock-screen, .modal-backdrop, .idle-dimmer')) return false;
      const body = document.querySelector('.shell-frame__body');
      return Boolean(body && !body.inert && document.querySelector('.main-panel .panel-body > *'));
    };
    const look = () => {
      if (usable()) requestAnimationFrame(() => { window.__zvUnlockMs = performance.now() - begin; });
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }, { capture: true, once: true });`;

async function unlockOnce(template) {
  const home = newHome();
  cpSync(template, home, { recursive: true });
  const s = await startSession({ home, keepHome: true });
  try {
    await waitGate(s.driver, '.lock-screen', 120000);
    await s.driver.executeScript(WATCH);
    await submitLock(s.driver, PASSWORD, async () => (await s.driver.executeScript('return window.__zvUnlockMs')) != null);
    return await s.driver.executeScript('return window.__zvUnlockMs');
  } finally {
    await s.cleanup();
    removeHome(home);
  }
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

test('unlock with a small and with a ten times larger history', { timeout: 3600000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [EMBED] }).start();
  t.after(() => runtime.stop());
  const templates = { small: await historyHome(SMALL, runtime), large: await historyHome(LARGE, runtime) };
  t.after(() => Object.values(templates).forEach((home) => rmSync(home, { recursive: true, force: true })));
  const spinners = Array.from({ length: BUSY }, () => spawn(process.execPath, ['-e', 'for(;;){}'], { stdio: 'ignore' }));
  t.after(() => spinners.forEach((p) => p.kill('SIGKILL')));
  const runs = { small: [], large: [] };
  await unlockOnce(templates.small); // warms the page cache and the driver
  for (let i = 0; i < PAIRS; i += 1) {
    // Alternating order, so a drift in machine load touches both sides alike.
    const order = i % 2 === 0 ? ['small', 'large'] : ['large', 'small'];
    for (const kind of order) runs[kind].push(await unlockOnce(templates[kind]));
  }
  const small = median(runs.small);
  const large = median(runs.large);
  const ratios = runs.large.map((r, i) => r / runs.small[i]);
  const summary = { smallMs: Math.round(small), largeMs: Math.round(large), ratioOfMedians: +(large / small).toFixed(3),
    medianPairRatio: +median(ratios).toFixed(3), small: runs.small.map(Math.round), large: runs.large.map(Math.round) };
  mkdirSync(join(process.cwd(), 'artifacts'), { recursive: true });
  writeFileSync(join(process.cwd(), 'artifacts', 'unlock-history-bench.json'),
    JSON.stringify({ pairs: PAIRS, busy: BUSY, loadavg: loadavg(), small: SMALL, large: LARGE, ...summary }, null, 2));
  console.log(`[bench] unlock (wall clock), ${PAIRS} pairs, ${JSON.stringify(LARGE)} vs ${JSON.stringify(SMALL)}, ${BUSY} busy, load ${loadavg()} (goal: <= 1.2x): ${JSON.stringify(summary)}`);
});
