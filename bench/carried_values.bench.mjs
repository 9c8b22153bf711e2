// Benchmark (figures, not a timed test) of what a chat's carried values cost
// a turn in the real window: Enter -> the request's head at the route's
// stand-in, for a fresh chat and for a chat carrying 500 values, on "Local
// only" (the stand-in runtime) and on "External only" (the stand-in Claude
// API at its real host name, in private network and mount namespaces), each
// beside a reference: a static copy of the app's page with the fresh chat
// open (bench/lib/reference_page.mjs) in the minimal WebKitGTK window of
// bench/idle/ (same size, drawing mode and driver), whose composer sends, on
// Enter, the app's own last request of that route to the same address. Both
// sides are timed at the same event (the request's head reaching the
// stand-in; its last byte is shown beside) on one clock. Each chat is started
// in the window with one turn; the carrying one is then given 500 values
// through the scrub command, as 500 turns with one value each would leave it.
// Then the turns alternate, both windows up: fresh, reference, carried in one
// round, carried, reference, fresh in the next, so neither chat always goes
// first and a drift in the machine's load touches every side alike. Printed:
// each side's times and the rounds' ratios of carried to fresh and of each to
// the reference as median and range (min-max), with the range of the load
// beside them. The reference's HOME is kept across the routes, as the app's is.
// Runs like a journey: bash e2e/run.sh build bench/carried_values.bench.mjs
// ZV_BENCH_TURNS chooses how many rounds each route runs (medians).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { idle, send } from '../e2e/lib/composer.mjs';
import { invoke, newHome, removeHome, waitFor } from '../e2e/lib/harness.mjs';
import { By, dataDir, Key, openModule, present, readState, sessionMetas, texts, waitGate } from '../e2e/lib/journey.mjs';
import { dismissToasts } from '../e2e/lib/answers.mjs';
import { ANTHROPIC_HOST } from '../e2e/lib/standin-provider.mjs';
import { runInPrivateNet } from '../e2e/lib/private-net.mjs';
import { startWithClaudeKey } from '../e2e/lib/claude_journey.mjs';
import { buildMinimal, startMinimal } from './lib/minimal_window.mjs';
import { load1, loadavg, median, pairedRatio, ratio, ratioSpread, savePageCopy, scriptTag, spread } from './lib/reference_page.mjs';

const THIS = fileURLToPath(import.meta.url);
const SECRET = 'sk-ant-test-carried-values-bench-0123';
const MODEL = 'llama3:8b';
const TURNS = Number(process.env.ZV_BENCH_TURNS ?? 15);
const VALUES = 500;
const WAIT = 60000;
const OUT = join(process.cwd(), 'artifacts', 'carried-values-bench.json');
const CLOCK = "wall clock: Date.now() in the page at Enter and in the stand-in at the request's head";
// Where each route's request goes, for the reference's composer. The
// reference's WebKit does not find the stand-in's host name inside the
// private namespaces (the app's own client does), so it sends to the
// stand-in's address, through the same TLS, with the certificate's name left
// unchecked (MINIMAL_WINDOW_ANY_CERTIFICATE): the stand-in logs the request
// at its head all the same.
const ADDRESS = { local_only: 'http://127.0.0.1:11434/api/chat', external_only: 'https://127.0.0.1/v1/messages' };
const REFERENCE_ENV = { local_only: {}, external_only: { MINIMAL_WINDOW_ANY_CERTIFICATE: '1' } };

// The reference's composer, in the static copy of the app's page: on Enter it
// posts the body it was given (the app's last request of the route) to the
// route's address (no-cors: a page of no origin may send it, and nothing is
// read back). Enter is noted as the app's is, by a listener on the window
// ahead of the field's own.
const REFERENCE_COMPOSER = (address) => `
  window.__enterBench = { at: 0 };
  window.addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__enterBench.at = Date.now(); }, true);
  const q = document.querySelector('.loquenta__input');
  q.removeAttribute('disabled');
  q.removeAttribute('readonly');
  q.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    void fetch('${address}', { method: 'POST', mode: 'no-cors', body: window.__refBody ?? q.value }).catch(() => {});
    q.value = '';
  });`;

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

// One turn: Enter -> the request's head and its last byte as the route's
// stand-in got them (ms).
async function turn(driver, stand, text) {
  const before = stand.requests().length;
  stand.queue();
  await send(driver, text);
  await waitFor(() => stand.requests().length > before, WAIT, 'the request');
  const req = stand.requests()[before];
  const enter = await driver.executeScript('return window.__enterBench.at');
  await idle(driver, WAIT);
  return { headMs: Math.round(req.headAt - enter), bodyMs: Math.round(req.bodyAt - enter) };
}

// The same Enter -> request in the reference window, sending `body`.
async function referenceTurn(ref, stand, text, body) {
  await ref.driver.executeScript('window.__refBody = arguments[0]', body);
  const before = stand.requests().length;
  const input = await ref.driver.findElement(By.css('.loquenta__input'));
  await input.click();
  await input.sendKeys(text, Key.ENTER);
  await waitFor(() => stand.requests().length > before, WAIT, "the reference's request");
  const req = stand.requests()[before];
  const enter = await ref.driver.executeScript('return window.__enterBench.at');
  return { headMs: Math.round(req.headAt - enter), bodyMs: Math.round(req.bodyAt - enter) };
}

// Shows the saved chat `id` (not timed).
async function openChat(driver, id) {
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await (await waitGate(driver, `.session-item[data-session-id="${id}"]`)).click();
  await waitFor(async () => !(await present(driver, '.session-drawer')), WAIT, 'the drawer to close');
  await idle(driver, WAIT);
}

// A new chat on `route` with one turn, given VALUES carried values when
// `carried`; answers its id.
async function startChat(driver, home, stand, route, carried) {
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
  return id;
}

const summary = (runs) => ({ medianMs: median(runs.map((r) => r.headMs)), spreadMs: spread(runs.map((r) => r.headMs)), bodyInMedianMs: median(runs.map((r) => r.bodyMs)), all: runs.map((r) => r.headMs) });
const pairRatios = (a, b) => pairedRatio(a.map((r) => r.headMs), b.map((r) => r.headMs));
const pairSpread = (a, b) => ratioSpread(a.map((r) => r.headMs), b.map((r) => r.headMs));

// A route: both chats, the reference on a copy of the fresh chat's page, then
// TURNS rounds in alternating order.
async function routeRun(driver, home, stand, route, minimal, dir, refHome) {
  const ids = { fresh: await startChat(driver, home, stand, route, false), carried: await startChat(driver, home, stand, route, true) };
  await openChat(driver, ids.fresh);
  const page = join(dir, `${route}.html`);
  await savePageCopy(driver, page, { body: scriptTag(REFERENCE_COMPOSER(ADDRESS[route])) });
  const ref = await startMinimal(minimal, REFERENCE_ENV[route], page, { home: refHome });
  const runs = { fresh: [], carried: [], reference: [] };
  const loads = [];
  let shown = 'fresh';
  try {
    await waitGate(ref.driver, '.loquenta__input');
    // A first request, not measured: the app's window has sent on this
    // route already (the chats' first turns), the reference's not yet.
    await referenceTurn(ref, stand, 'warm up', stand.lastBody());
    for (let i = 0; i < TURNS; i++) {
      const order = i % 2 === 0 ? ['fresh', 'reference', 'carried'] : ['carried', 'reference', 'fresh'];
      for (const side of order) {
        if (side === 'reference') {
          runs.reference.push(await referenceTurn(ref, stand, `short turn ${i}`, stand.lastBody()));
          continue;
        }
        if (shown !== side) await openChat(driver, ids[side]);
        shown = side;
        runs[side].push(await turn(driver, stand, `short turn ${i}`));
      }
      loads.push(load1());
    }
  } finally {
    await ref.cleanup();
  }
  return {
    fresh: summary(runs.fresh),
    carried: summary(runs.carried),
    reference: summary(runs.reference),
    // Each round's ratio, then their median; the ratio of the medians beside.
    carriedToFresh: pairRatios(runs.carried, runs.fresh),
    freshToReference: pairRatios(runs.fresh, runs.reference),
    carriedToReference: pairRatios(runs.carried, runs.reference),
    // Median and range of the rounds' ratios, and of the one-minute load read after each round.
    spread: { carriedToFresh: pairSpread(runs.carried, runs.fresh), freshToReference: pairSpread(runs.fresh, runs.reference),
      carriedToReference: pairSpread(runs.carried, runs.reference), load1: spread(loads, 2) },
    referenceFonts: ref.fonts,
    referenceMode: ref.mode,
    ratioOfMedians: { carriedToFresh: ratio(median(runs.carried.map((r) => r.headMs)), median(runs.fresh.map((r) => r.headMs))),
      freshToReference: ratio(median(runs.fresh.map((r) => r.headMs)), median(runs.reference.map((r) => r.headMs))) },
    loadavg: loadavg(),
  };
}

if (!process.env.ZV_PRIVATE_NET) {
  test('carried values: Enter to request, fresh chat against 500 values', { timeout: 3600000 }, async (t) => {
    await runInPrivateNet(t, THIS, [ANTHROPIC_HOST], 'carried values bench inside the private network');
    const report = JSON.parse(readFileSync(OUT, 'utf8'));
    console.log(`[bench] carried values, Enter to request (${CLOCK}), ms: ${JSON.stringify(report)}`);
    const range = (x, unit = '') => `${x.median}${unit} (${x.min}-${x.max}${unit})`;
    for (const [route, r] of Object.entries(report.routes)) {
      console.log(`[bench] ${route} (${CLOCK}), ${r.spread.load1.n} rounds, median (min-max): reference ${range(r.reference.spreadMs, ' ms')}, ` +
        `fresh chat ${range(r.fresh.spreadMs, ' ms')} (${range(r.spread.freshToReference, 'x')} the reference), ` +
        `${VALUES} values ${range(r.carried.spreadMs, ' ms')} (${range(r.spread.carriedToReference, 'x')} the reference, ${range(r.spread.carriedToFresh, 'x')} the fresh chat); ` +
        `one-minute load ${range(r.spread.load1)}, at the end ${r.loadavg}`);
    }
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
    const dir = mkdtempSync(join(tmpdir(), 'zv-carried-bench-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const minimal = buildMinimal(dir);
    const stands = {
      local_only: {
        requests: () => runtime.requestsTo('/api/chat'),
        queue: () => runtime.nextChat({ chunks: ['Fine.'] }),
        lastBody: () => runtime.requestsTo('/api/chat').at(-1)?.body,
      },
      // The app's requests and the reference's (sent to the address).
      external_only: {
        requests: () => provider.requests.filter((r) => r.method === 'POST' && r.path === '/v1/messages'),
        queue: () => provider.nextChat({ chunks: ['Fine.'] }),
        lastBody: () => provider.chatRequests().at(-1)?.body,
      },
    };
    const report = { turns: TURNS, values: VALUES, clock: CLOCK, loadavg: loadavg(), routes: {} };
    // The reference's HOME is kept across the routes, as the app's is.
    const refHome = newHome();
    t.after(() => removeHome(refHome));
    for (const route of ['local_only', 'external_only']) report.routes[route] = await routeRun(driver, home, stands[route], route, minimal, dir, refHome);
    mkdirSync(join(process.cwd(), 'artifacts'), { recursive: true });
    writeFileSync(OUT, JSON.stringify(report, null, 2));
  });
}
