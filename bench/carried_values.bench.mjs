// Benchmark (figures, not a timed test) of what a chat's carried values cost
// a turn in the real window: Enter -> the request, for a fresh chat and for a
// chat carrying 500 values, on "Local only" (the stand-in runtime) and on
// "External only" (the stand-in Claude API at its real host name, in private
// network and mount namespaces), with the ratio of the two per route. Each
// chat is started in the window with one turn; the carrying one is then given
// 500 values through the scrub command, as 500 turns with one value each
// would leave it. Both then run the same short turns.
// Runs like a journey: bash e2e/run.sh build bench/carried_values.bench.mjs
// ZV_BENCH_TURNS chooses how many turns each chat runs (medians).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { idle, send } from '../e2e/lib/composer.mjs';
import { invoke, waitFor } from '../e2e/lib/harness.mjs';
import { By, dataDir, openModule, present, readState, sessionMetas, texts, waitGate } from '../e2e/lib/journey.mjs';
import { dismissToasts } from '../e2e/lib/answers.mjs';
import { ANTHROPIC_HOST } from '../e2e/lib/standin-provider.mjs';
import { runInPrivateNet } from '../e2e/lib/private-net.mjs';
import { startWithClaudeKey } from '../e2e/lib/claude_journey.mjs';

const THIS = fileURLToPath(import.meta.url);
const SECRET = 'sk-ant-test-carried-values-bench-0123';
const MODEL = 'llama3:8b';
const TURNS = Number(process.env.ZV_BENCH_TURNS ?? 15);
const VALUES = 500;
const WAIT = 60000;
const OUT = join(process.cwd(), 'artifacts', 'carried-values-bench.json');
const CLOCK = 'wall clock: Date.now() in the page at Enter and in the stand-in as the request came in';

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length === 0 ? null : v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// When Enter went down, on the page's wall clock.
const INSTRUMENT = `
  if (!window.__enterBench) {
    window.__enterBench = { at: 0 };
    window.addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__enterBench.at = Date.now(); }, true);
  }`;

async function newChat(driver, route) {
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await (await waitGate(driver, '.session-drawer__new')).click();
  await waitFor(async () => !(await present(driver, '.session-drawer')), WAIT, 'the drawer to close');
  await (await waitGate(driver, '.loquenta__input')).click();
  const picker = await waitGate(driver, '.engine-choice-picker');
  await picker.findElement(By.css(`.engine-choice-picker__option[data-choice="${route}"]`)).click();
  await picker.findElement(By.css('.btn--primary')).click();
  await waitGate(driver, `.engine-choice-pill--${route}`);
}

// One turn: Enter -> the request as the route's stand-in got it (ms).
async function turn(driver, stand, text) {
  const before = stand.requests().length;
  stand.queue();
  await send(driver, text);
  await waitFor(() => stand.requests().length > before, WAIT, 'the request');
  const at = stand.requests()[before];
  const enter = await driver.executeScript('return window.__enterBench.at');
  await idle(driver, WAIT);
  return Math.round(at - enter);
}

async function chatRun(driver, home, stand, route, carried) {
  const known = new Set(sessionMetas(home).map((m) => m.id));
  await newChat(driver, route);
  await turn(driver, stand, `hello, a ${carried ? 'carrying' : 'fresh'} chat on ${route}`);
  let id = null;
  await waitFor(() => (id = sessionMetas(home).map((m) => m.id).find((x) => !known.has(x)) ?? null) !== null, WAIT, 'the saved chat');
  if (carried) {
    const profileId = readState(home).profile.profileId;
    const text = Array.from({ length: VALUES }, (_, i) => `person${i}@example.org`).join(', ');
    const r = await invoke(driver, 'privacy_filter_scrub', {
      request: { text, sessionId: id, turnId: `seed-${route}`, profileId, activeLayers: ['global'] },
    });
    if (!r.ok) throw new Error(`seeding the values: ${r.err}`);
    await invoke(driver, 'privacy_filter_reverse_substitute', {
      request: { text: '', sessionId: id, turnId: `seed-${route}`, profileId },
    });
    if (!existsSync(join(dataDir(home), 'vault', 'scrubber-roundtrip', 'chats', `${id}.json`))) throw new Error('no values kept');
  }
  const times = [];
  for (let i = 0; i < TURNS; i++) times.push(await turn(driver, stand, `short turn ${i}`));
  return { medianMs: median(times), all: times };
}

if (!process.env.ZV_PRIVATE_NET) {
  test('carried values: Enter to request, fresh chat against 500 values', { timeout: 3600000 }, async (t) => {
    await runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'carried values bench inside the private network');
    const report = JSON.parse(readFileSync(OUT, 'utf8'));
    console.log(`[bench] carried values, Enter to request (${CLOCK}), ms: ${JSON.stringify(report)}`);
    for (const [route, r] of Object.entries(report.routes))
      console.log(`[bench] ${route}: fresh chat ${r.fresh.medianMs} ms, ${VALUES} values ${r.carried.medianMs} ms, ratio ${r.ratio}`);
  });
} else {
  test('carried values bench inside the private network', { timeout: 3600000 }, async (t) => {
    const { home, provider, runtime, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, loaded: [MODEL], appdata: true });
    await driver.findElement(By.css('.global-default-card .provider-key-card__header')).click();
    await (await waitGate(driver, '.global-default-card select optgroup[label="Claude"]')).findElement(By.xpath('option[text()="Claude Sonnet 4.6"]')).click();
    await driver.findElement(By.css('.global-default-card .btn--primary')).click();
    await waitFor(async () => (await texts(driver, '.global-default-card .badge'))[0] === 'Claude Sonnet 4.6', WAIT, 'the saved default');
    await dismissToasts(driver);
    await openModule(driver, 'loquenta');
    await driver.executeScript(INSTRUMENT);
    const stands = {
      local_only: {
        requests: () => runtime.requestsTo('/api/chat').map((r) => r.headAt),
        queue: () => runtime.nextChat({ chunks: ['Fine.'] }),
      },
      external_only: {
        requests: () => provider.chatRequests().map((r) => r.at),
        queue: () => provider.nextChat({ chunks: ['Fine.'] }),
      },
    };
    const report = { turns: TURNS, values: VALUES, loadavg: readFileSync('/proc/loadavg', 'utf8').trim(), routes: {} };
    for (const route of ['local_only', 'external_only']) {
      const fresh = await chatRun(driver, home, stands[route], route, false);
      const carried = await chatRun(driver, home, stands[route], route, true);
      report.routes[route] = { fresh, carried, ratio: Math.round((carried.medianMs / fresh.medianMs) * 100) / 100 };
    }
    mkdirSync(join(process.cwd(), 'artifacts'), { recursive: true });
    writeFileSync(OUT, JSON.stringify(report, null, 2));
  });
}
