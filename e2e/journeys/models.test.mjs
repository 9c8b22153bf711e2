// Model catalog and privacy filter, end to end against a stand-in runtime at
// its real address: the preflight measures the disk where the models folder
// is to be made; pulling Phi-4 Mini shows the progress pill and the
// "Pulled" toast; a second pull is cancelled mid-stream and its row returns;
// a typed "delete" seals the deletion before the runtime sees the request;
// PII off for 7 days is sealed at high risk and shows on the chat pill; after
// a restart past the window's end the expiry is sealed and the pill is back.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { clickInView, newHome, removeHome, saveScreenshot, sleep, startSession, waitEnabled, waitFor } from '../lib/harness.mjs';
import { unlock } from '../lib/gates.mjs';
import { auditChain, auditEvents, dataDir, openModule, passFirstRun, present, texts, waitGate } from '../lib/journey.mjs';
import { StandInHub } from '../lib/standin-hub.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const WAIT = 30000;
const PHI = 'phi4_mini_instruct';
const QWEN = 'qwen3_8b';

// The stand-in runtime with a paced /api/pull stream: progress lines every
// `stepMs`, then success (the model is then listed). A pull named in
// `holdOpen` stops after its first lines and waits for the client to leave.
class PullingRuntime extends StandInRuntime {
  constructor(opts) {
    super(opts);
    this.holdOpen = new Set();
    this.stepMs = 250;
    this.pullClosedAt = new Map();
    this.deleteSawSeal = null;
    this.home = null;
  }

  async handle(req, res) {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path !== '/api/pull' && path !== '/api/delete') return super.handle(req, res);
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks).toString('utf8');
    const json = body ? JSON.parse(body) : null;
    if (path === '/api/delete') {
      // What the audit chain holds at the very moment the runtime is asked.
      this.deleteSawSeal = auditEvents(this.home).includes('audit.ai_runtime.model_deleted');
      this.log({ method: req.method, path, body, json, at: Date.now() });
      const gone = json?.model ?? json?.name;
      this.models = this.models.filter((m) => m !== gone && m.split(':')[0] !== gone);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{}');
      return;
    }
    this.log({ method: req.method, path, body, json, at: Date.now() });
    const name = json?.name;
    res.writeHead(200, { 'content-type': 'application/x-ndjson' });
    res.on('close', () => this.pullClosedAt.set(name, Date.now()));
    const total = 2_684_354_560;
    const line = (o) => res.write(JSON.stringify(o) + '\n');
    line({ status: 'pulling manifest' });
    const steps = this.holdOpen.has(name) ? 2 : 8;
    for (let i = 1; i <= steps; i++) {
      await sleep(this.stepMs);
      if (res.destroyed) return;
      line({ status: `pulling ${'a'.repeat(12)}`, digest: 'sha256:' + 'a'.repeat(64), total, completed: Math.floor((total * i) / 10) });
    }
    if (this.holdOpen.has(name)) {
      await new Promise((ok) => res.on('close', ok));
      return;
    }
    await sleep(this.stepMs);
    line({ status: 'verifying sha256 digest' });
    line({ status: 'writing manifest' });
    if (!this.models.includes(`${name}:latest`)) this.models.push(`${name}:latest`);
    line({ status: 'success' });
    res.end();
  }
}

// Brings an element to the middle of the view first: the toasts and the
// bottom strip overlay the edges of the scrolling panel.
async function click(driver, elOrCss) {
  const el = typeof elOrCss === 'string' ? await waitGate(driver, elOrCss) : elOrCss;
  await clickInView(driver, el);
  return el;
}

async function openCatalogRow(driver, tier, id) {
  await driver.findElement(By.css('.runtime-tabs__tab[data-tab="catalog"]')).click();
  const header = await waitGate(driver, `.catalog-tier[data-tier="${tier}"] .catalog-tier__header`);
  if ((await header.getAttribute('aria-expanded')) !== 'true') await click(driver, header);
  const card = await waitGate(driver, `.model-card[data-model-id="${id}"]`);
  const head = await card.findElement(By.css('.model-card__header'));
  if ((await head.getAttribute('aria-expanded')) !== 'true') await click(driver, head);
  await waitGate(driver, `.model-card[data-model-id="${id}"] .ai-runtime-row-action`);
  return card;
}

const rowAction = (driver, id) => `.model-card[data-model-id="${id}"] .ai-runtime-row-action`;

async function startPullFromRow(driver, id) {
  await click(driver, `${rowAction(driver, id)} .btn--primary`);
  await waitGate(driver, '.ai-runtime-pull-modal');
  await waitEnabled(driver, '.ai-runtime-pull-modal__confirm', WAIT, 'the Pull button after the disk check');
}

async function toastTexts(driver) {
  return texts(driver, '.toast');
}

async function pillText(driver) {
  // Read as drawn: the driver counts a text cut short with an ellipsis as not shown.
  return driver.executeScript(`return document.querySelector('.privacy-filter-pill')?.innerText.trim() ?? ''`);
}

test('catalog pulls, cancel, typed delete and the PII-off window across a restart', { timeout: 600000 }, async (t) => {
  const runtime = await new PullingRuntime({ models: ['llama3:8b'] }).start();
  t.after(() => runtime.stop());
  const hub = await new StandInHub()
    .addRepo('TamberlinSystems-cc/zarn-pii-ner-no-v1.0.0', [
      { name: 'config.json', data: Buffer.from('{"model_type":"bert"}') },
      { name: 'model.safetensors', data: Buffer.alloc(2 * 1024 * 1024, 7), paceMs: 400 },
    ])
    .start();
  t.after(() => hub.stop());
  const home = newHome();
  runtime.home = home;
  t.after(() => removeHome(home));
  // The sidecar's models and hub downloads share this hub cache.
  process.env.HF_HOME = join(home, 'hf');
  const first = await startSession({ home, keepHome: true });
  let firstClosed = false;
  t.after(() => (firstClosed ? undefined : first.cleanup()));
  const { driver } = first;
  await passFirstRun(driver);

  // --- catalog: the light tier and Phi-4 Mini's card ---
  await openModule(driver, 'ai_runtime');
  // A chosen model puts the chat's model strip, and its privacy pill, on screen.
  await click(driver, '.runtime-select option[value="llama3:8b"]');
  await waitFor(async () => auditEvents(home).includes('audit.ai_runtime.model_selected'), WAIT, 'the model choice');
  await openCatalogRow(driver, 'light', PHI);
  await waitFor(async () => auditEvents(home).includes('audit.ai_runtime.catalog_opened'), WAIT, 'the catalog_opened seal');
  await saveScreenshot(driver, 'models-01-catalog.png');

  // --- the preflight dialog, then a pull with its pill and toast ---
  await startPullFromRow(driver, PHI);
  const facts = (await texts(driver, '.ai-runtime-pull-modal__facts dd')).join(' | ');
  assert.ok(facts.includes('phi4-mini') && facts.includes('2.50 GB') && facts.includes('MIT'), facts);
  assert.equal(await present(driver, '.ai-runtime-pull-modal .consent-checkbox'), false, 'MIT needs no acceptance');
  // No models folder yet: its disk is measured at the nearest folder on the way, the home folder.
  assert.equal(await driver.findElement(By.css('.ai-runtime-pull-modal__disk')).getAttribute('data-disk-check'), 'pass');
  assert.deepEqual(await texts(driver, '.ai-runtime-pull-modal__measured-at'),
    [`The models folder does not exist yet: this is the free space of \u2068${home}\u2069, where it will be made.`]);
  await saveScreenshot(driver, 'models-02-preflight.png');
  await driver.findElement(By.css('.ai-runtime-pull-modal__confirm')).click();
  const pull = await runtime.waitForRequest('/api/pull', (r) => r.json?.name === 'phi4-mini');
  assert.equal(pull.json.stream, true);
  await waitGate(driver, `${rowAction(driver, PHI)} .ai-runtime-pull-pill`);
  await waitFor(async () => /Pulling \u2068Phi-4 Mini Instruct\u2069/.test((await texts(driver, '.catalog-active-pull-pin'))[0] ?? ''), WAIT, 'the active-pull pin');
  await waitFor(async () => {
    const fill = await driver.findElements(By.css(`${rowAction(driver, PHI)} .ai-runtime-pull-pill__fill`));
    if (fill.length === 0) return false;
    const style = (await fill[0].getAttribute('style')) ?? '';
    return /width: [1-9]/.test(style);
  }, WAIT, 'a determinate progress bar');
  await saveScreenshot(driver, 'models-03-pulling.png');
  await waitFor(async () => (await toastTexts(driver)).some((x) => x.includes('Pulled · \u2068Phi-4 Mini Instruct\u2069')), WAIT, 'the Pulled toast');
  await waitFor(async () => (await texts(driver, rowAction(driver, PHI)))[0]?.includes('Delete'), WAIT, 'the installed row');
  await saveScreenshot(driver, 'models-04-pulled.png');
  assert.ok(auditEvents(home).includes('audit.ai_runtime.model_pull_completed'));

  // --- cancel mid-pull: the stream ends and the row returns ---
  runtime.holdOpen.add('qwen3:8b');
  await openCatalogRow(driver, 'medium', QWEN);
  await startPullFromRow(driver, QWEN);
  await driver.findElement(By.css('.ai-runtime-pull-modal__confirm')).click();
  await runtime.waitForRequest('/api/pull', (r) => r.json?.name === 'qwen3:8b');
  const cancel = await waitGate(driver, `${rowAction(driver, QWEN)} .btn--ghost`);
  await waitFor(async () => {
    const fill = await driver.findElements(By.css(`${rowAction(driver, QWEN)} .ai-runtime-pull-pill__fill`));
    return fill.length > 0 && /width: [1-9]/.test((await fill[0].getAttribute('style')) ?? '');
  }, WAIT, 'progress of the second pull');
  await saveScreenshot(driver, 'models-05-before-cancel.png');
  const cancelledAt = Date.now();
  await click(driver, cancel);
  // The stand-in holds this pull open for good, so only the cancel can close it; how fast is a figure for the
  // benches, not a journey run on a busy machine.
  await waitFor(async () => runtime.pullClosedAt.has('qwen3:8b'), WAIT, 'the pull stream to close');
  assert.ok(runtime.pullClosedAt.get('qwen3:8b') >= cancelledAt, 'the pull stream closed only after the cancel');
  await waitFor(async () => (await present(driver, `${rowAction(driver, QWEN)} .btn--primary`)), WAIT, 'the Pull button to return');
  assert.equal(await present(driver, '.catalog-active-pull-pin'), false);
  assert.ok(!(await toastTexts(driver)).some((x) => x.includes('Qwen3')), 'a cancel shows no toast');
  await saveScreenshot(driver, 'models-06-cancelled.png');

  // --- typed delete: sealed before the runtime sees the DELETE ---
  await openCatalogRow(driver, 'light', PHI);
  await click(driver, `${rowAction(driver, PHI)} .btn--danger`);
  const input = await waitGate(driver, '.ai-runtime-delete-modal__input');
  const confirmDelete = await driver.findElement(By.css('.ai-runtime-delete-modal__confirm'));
  assert.equal(await confirmDelete.isEnabled(), false);
  await input.sendKeys('delete');
  assert.equal(await input.getAttribute('value'), 'DELETE');
  assert.equal(await confirmDelete.isEnabled(), true);
  await saveScreenshot(driver, 'models-07-delete-typed.png');
  await confirmDelete.click();
  const del = await runtime.waitForRequest('/api/delete');
  assert.equal(del.json.model, 'phi4-mini');
  assert.equal(runtime.deleteSawSeal, true, 'model_deleted was sealed before the DELETE');
  await waitFor(async () => (await toastTexts(driver)).some((x) => x.includes('Model deleted · \u2068Phi-4 Mini Instruct\u2069')), WAIT, 'the deleted toast');
  await waitFor(async () => present(driver, `${rowAction(driver, PHI)} .btn--primary`), WAIT, 'the row back to Pull');
  await saveScreenshot(driver, 'models-08-deleted.png');

  // --- PII off for 7 days ---
  await driver.findElement(By.css('.runtime-tabs__tab[data-tab="privacy"]')).click();
  await waitGate(driver, '.privacy-filter');
  await saveScreenshot(driver, 'models-09-privacy-panel.png');

  // --- the Norway NER model from the stand-in hub ---
  const norway = '.privacy-region[data-region="NO"]';
  await click(driver, `${norway} .privacy-region__download`);
  await waitGate(driver, '.sidecar-consent-modal');
  await saveScreenshot(driver, 'models-09b-ner-consent.png');
  await click(driver, '.sidecar-consent-modal .btn--primary');
  await waitFor(async () => (await texts(driver, '.privacy-filter__layers'))[0]?.includes('global, country:NO'), WAIT, 'the Norway layer');
  await waitFor(async () => /Downloading… [1-9]\d*%/.test((await texts(driver, norway))[0] ?? ''), WAIT, 'download progress');
  await saveScreenshot(driver, 'models-09c-ner-downloading.png');
  await waitFor(async () => (await texts(driver, norway))[0]?.includes('Installed'), WAIT, 'the Norway model installed');
  assert.ok(hub.requests.some((r) => r.host === 'huggingface.co' && r.path === '/api/models/TamberlinSystems-cc/zarn-pii-ner-no-v1.0.0/revision/main'));
  assert.ok(hub.requests.every((r) => r.auth === undefined), 'no token is sent for a public repository');
  await waitFor(async () => auditEvents(home).includes('audit.privacy_filter.scrubber_changed'), WAIT, 'GLiNER chosen for the country layer');
  await saveScreenshot(driver, 'models-09d-ner-installed.png');
  await click(driver, '.privacy-filter__bypass-row[data-window="pii_off"] .btn--danger');
  await waitGate(driver, '.privacy-reconsent-modal--pii_off');
  assert.equal(await driver.findElement(By.css('.privacy-reconsent-modal [data-days="7"]')).getAttribute('aria-checked'), 'true');
  await saveScreenshot(driver, 'models-10-duration.png');
  await driver.findElement(By.css('.privacy-reconsent-modal__apply')).click();
  await waitFor(async () => auditEvents(home).includes('audit.privacy_filter.bypass_enabled'), WAIT, 'the bypass_enabled seal');
  const enabled = auditChain(home).find((e) => e.eventType === 'audit.privacy_filter.bypass_enabled');
  assert.equal(enabled.riskTier, 'high');
  await waitFor(async () => (await texts(driver, '.privacy-filter__banner'))[0]?.includes('7 days remaining'), WAIT, 'the banner');
  await saveScreenshot(driver, 'models-11-pii-off.png');
  await openModule(driver, 'loquenta');
  await waitFor(async () => (await pillText(driver)) === 'PII off — 7 days remaining', WAIT, 'the PII-off pill');
  await saveScreenshot(driver, 'models-12-chat-pill-off.png');
  const statePath = join(dataDir(home), 'reze-zadado-state.json');
  await waitFor(async () => {
    try {
      return JSON.parse(readFileSync(statePath, 'utf8')).preferences?.privacyFilter?.piiBypassEnabled === true;
    } catch {
      return false;
    }
  }, WAIT, 'the window to be saved');
  await first.cleanup();
  firstClosed = true;

  // --- the window ended while the app was closed ---
  const state = JSON.parse(readFileSync(statePath, 'utf8'));
  state.preferences.privacyFilter.piiBypassExpiresAt = Date.now() - 60_000;
  writeFileSync(statePath, JSON.stringify(state));
  const expiredBefore = auditEvents(home).filter((e) => e === 'audit.privacy_filter.bypass_expired').length;
  assert.equal(expiredBefore, 0);
  const second = await startSession({ home, keepHome: true });
  t.after(() => second.cleanup());
  await unlock(second.driver);
  await waitFor(async () => auditEvents(home).includes('audit.privacy_filter.bypass_expired'), WAIT, 'the bypass_expired seal');
  await openModule(second.driver, 'loquenta');
  await waitFor(async () => (await pillText(second.driver)) === 'ZARN PII', WAIT, 'the pill back to ZARN PII');
  await saveScreenshot(second.driver, 'models-13-after-expiry.png');
});
