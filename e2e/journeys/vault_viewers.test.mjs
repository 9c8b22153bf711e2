// The two vault viewers on real files: the audit viewer seals its opening,
// shows an entry's payload metadata, pages back without repeats, exports a
// month as PDF and ZIP through the save dialog, and a changed byte of the
// chain keeps the tamper notice up until the viewer is opened. The
// interaction log narrows to one session, exports it as text and deletes
// its rows behind the typed DELETE, sealed first.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  answerSaveDialog,
  auditChain,
  dataDir,
  GATE_WAIT,
  openMenuItem,
  passFirstRun,
  present,
  submitLock,
} from '../lib/journey.mjs';
import { invoke, newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';

const PASSWORD = 'correct horse 7';
const count = async (driver, css) => (await driver.findElements(By.css(css))).length;

// Seals `n` filler entries from inside the page (one bridge call each). Each
// seal waits for its write to reach the disk: a few at a time, so that no one
// script runs into the driver's script timeout on a busy machine.
async function sealMany(driver, n) {
  for (let left = n; left > 0; left -= 10) {
    const r = await driver.executeAsyncScript(`const [n, done] = arguments;
      (async () => {
        for (let i = 0; i < n; i++) {
          await window.__ipc.invoke('seal_audit_event', { request: { eventType: 'audit.journey.filler', riskTier: 'low' } });
        }
      })().then(() => done('ok'), (e) => done(String(e && e.message)));`, Math.min(10, left));
    assert.equal(r, 'ok');
  }
}

function hotChainFile(home) {
  const hits = [];
  const walk = (dir) => {
    for (const n of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, n.name);
      if (n.isDirectory()) walk(p);
      else if (n.name.startsWith('audit-chain-') && n.name.endsWith('.jsonl')) hits.push(p);
    }
  };
  walk(join(dataDir(home), 'vault'));
  return hits.sort().at(-1);
}

test('audit vault viewer: opening seal, payload metadata, paging, month exports, tamper notice', { timeout: 400000 }, async (t) => {
  const home = newHome();
  const out = mkdtempSync(join(tmpdir(), 'zv-e2e-out-'));
  t.after(() => {
    removeHome(home);
    rmSync(out, { recursive: true, force: true });
  });

  const s = await startSession({ home, keepHome: true });
  try {
    const { driver } = s;
    await passFirstRun(driver, { password: PASSWORD });
    await sealMany(driver, 230);
    const send = await invoke(driver, 'privacy_filter_seal_event', {
      request: {
        eventType: 'ai_chat.send',
        inferenceModel: 'llama3.2:3b',
        scrubberModel: 'ZARN_PII_BUILTIN_v1',
        routeDestination: 'local',
        userPiiBypass: false,
        injectionGuardModel: 'INJECTION_GUARD_OFF',
        sessionId: '1765000000000_journa',
        piiCount: 1,
        categoryCounts: { EMAIL: 1 },
        stagesExecuted: ['scrub', 'answer'],
        riskTier: 'low',
        approved: true,
      },
    });
    assert.ok(send.ok, JSON.stringify(send));
    const beforeOpen = auditChain(home);

    await openMenuItem(driver, 'Tools', 'tools.openAuditVault');
    await driver.wait(until.elementLocated(By.css('.audit-vault-modal .audit-entry-pill')), GATE_WAIT);
    assert.equal(await count(driver, '.audit-entry-pill'), 200);
    await waitFor(async () => auditChain(home).some((e) => e.eventType === 'audit.tools.opened'), 10000, 'the opening seal');

    await driver.findElement(By.css('.audit-entry-pill[data-event-type="ai_chat.send"] .audit-entry-pill__head')).click();
    const heading = await driver.wait(until.elementLocated(By.css('.audit-entry-pill--expanded .vault-meta__heading')), 10000);
    const textOf = (el) => driver.executeScript('return arguments[0].textContent', el);
    assert.equal(await textOf(heading), 'Payload metadata');
    assert.match(await textOf(await driver.findElement(By.css('.audit-entry-pill--expanded'))), /llama3\.2:3b[\s\S]*scrub → answer/);
    await saveScreenshot(driver, 'vault-1-audit-expanded.png');

    // Older entries: every entry sealed before the opening, each once.
    await driver.findElement(By.css('.audit-vault-modal [data-action="load-older"]')).click();
    await waitFor(async () => !(await present(driver, '.audit-vault-modal [data-action="load-older"]')), 20000, 'the end of the day');
    const shown = await driver.executeScript(
      `return [...document.querySelectorAll('.audit-entry-pill')].map((p) => p.querySelector('.audit-entry-pill__seal').textContent)`);
    const short = (h) => `${h.slice(0, 12)}…${h.slice(-8)}`;
    assert.equal(new Set(shown).size, shown.length, 'no entry shown twice');
    assert.deepEqual([...shown].sort(), beforeOpen.map((e) => short(e.sealHash)).sort());
    await saveScreenshot(driver, 'vault-2-audit-paged.png');

    // The month of the archive's day, through the save dialog.
    await driver.findElement(By.xpath('//button[@role="tab"][normalize-space()="Archive"]')).click();
    await driver.wait(until.elementLocated(By.css('.audit-vault-modal [data-export="month"]')), GATE_WAIT);
    const pdf = join(out, 'month.pdf');
    const zip = join(out, 'month.zip');
    await driver.findElement(By.css('[data-export="month"]')).click();
    await answerSaveDialog(pdf);
    await driver.wait(until.elementLocated(By.css('.audit-vault-modal__export-ok')), 60000);
    await driver.findElement(By.css('[data-export="zip"]')).click();
    await answerSaveDialog(zip);
    await waitFor(async () => (await count(driver, '.audit-vault-modal__export-ok')) === 2, 60000, 'the ZIP export');
    await saveScreenshot(driver, 'vault-3-audit-month-exports.png');
    execFileSync('qpdf', ['--check', pdf], { stdio: 'pipe' });
    execFileSync('unzip', ['-t', zip], { stdio: 'pipe' });
  } finally {
    await s.cleanup();
  }

  // One changed byte in today's chain: the next start finds it.
  const file = hotChainFile(home);
  const bytes = readFileSync(file);
  const at = bytes.indexOf(Buffer.from('"payloadHash":"')) + 15;
  bytes[at] = bytes[at] === 0x30 ? 0x31 : 0x30;
  writeFileSync(file, bytes);

  const again = await startSession({ home, keepHome: true });
  try {
    const { driver } = again;
    await driver.wait(until.elementLocated(By.css('.lock-input')), GATE_WAIT);
    await submitLock(driver, PASSWORD, async () => !(await present(driver, '.lock-screen')));
    // The runtime probe after unlocking does not push the finding away.
    await waitFor(async () => auditChain(home).some((e) => e.eventType === 'audit.session.unlocked'), 10000, 'the unlock seal');
    const notice = await driver.wait(until.elementLocated(By.css('.main-panel__notice--tamper')), GATE_WAIT);
    assert.match(await notice.getText(), /Audit vault verification failed/);
    await saveScreenshot(driver, 'vault-4-tamper-notice.png');
    await notice.findElement(By.css('button')).click();
    await driver.wait(until.elementLocated(By.css('.audit-vault-modal')), GATE_WAIT);
    assert.equal(await present(driver, '.main-panel__notice--tamper'), false);
    assert.ok(auditChain(home).some((e) => e.eventType === 'audit.vault.tamper_detected'));
  } finally {
    await again.cleanup();
  }
});

const row = (i, sessionId, content) =>
  JSON.stringify({
    schemaVersion: 1,
    interactionId: `01JJ0URNEY${String(i).padStart(16, '0')}`,
    sessionId,
    timestampMs: Date.now() - 1000 + i,
    direction: i % 2 ? 'user_to_local' : 'local_to_user',
    actor: i % 2 ? 'user' : 'local_model',
    model: i % 2 ? null : { name: 'llama3.2:3b', route: 'local', version: null },
    content,
    contentClass: i % 2 ? 'raw_user' : 'raw_model',
    tokensIn: null,
    tokensOut: i % 2 ? null : 12,
    latencyMs: i % 2 ? null : 840,
    linkedAuditSeal: '',
  });

test('interaction log viewer: session filter, TXT export, typed DELETE', { timeout: 300000 }, async (t) => {
  const out = mkdtempSync(join(tmpdir(), 'zv-e2e-out-'));
  t.after(() => rmSync(out, { recursive: true, force: true }));
  const s = await startSession();
  t.after(s.cleanup);
  const { driver, home } = s;
  await passFirstRun(driver);

  const A = '1765000000000_journa';
  const B = '1765000000001_journb';
  const rows = [
    row(1, A, 'Where is the nearest pharmacy?'),
    row(2, A, 'The nearest pharmacy is two streets away.'),
    row(3, B, 'Summarise the meeting notes.'),
    row(4, B, 'The meeting agreed on three actions.'),
    row(5, A, 'Thank you.'),
  ];
  for (const jsonLine of rows) assert.deepEqual(await invoke(driver, 'interaction_log_append', { jsonLine }), { ok: null });

  await openMenuItem(driver, 'Tools', 'tools.openInteractionLog');
  await waitFor(async () => (await count(driver, '.interaction-log-entry-pill')) === 5, GATE_WAIT, 'five rows');
  await waitFor(async () => auditChain(home).some((e) => e.eventType === 'audit.interaction_log.opened'), 10000, 'the opening seal');

  await driver.executeScript(`const sel = document.querySelector('.interaction-log-modal select[name="session"]');
    const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    set.call(sel, arguments[0]); sel.dispatchEvent(new Event('change', { bubbles: true }));`, A);
  await waitFor(async () => (await count(driver, '.interaction-log-entry-pill')) === 3, GATE_WAIT, 'the session rows');
  const sessions = await driver.executeScript(
    `return [...document.querySelectorAll('.interaction-log-entry-pill')].map((p) => p.dataset.sessionId)`);
  assert.deepEqual(sessions, [A, A, A]);
  await driver.findElement(By.css('.interaction-log-entry-pill .audit-entry-pill__head')).click();
  await saveScreenshot(driver, 'vault-5-interaction-session.png');

  const txt = join(out, 'session.txt');
  await driver.findElement(By.css('.interaction-log-modal [data-export="txt"]')).click();
  await answerSaveDialog(txt);
  await driver.wait(until.elementLocated(By.xpath('//*[contains(@class,"toast")][contains(., "Exported TXT to \u2068session.txt\u2069")]')), GATE_WAIT);
  assert.ok(existsSync(txt));
  assert.match(readFileSync(txt, 'utf8'), /nearest pharmacy/);
  await waitFor(async () => auditChain(home).some((e) => e.eventType === 'audit.interaction_log.session_exported'), 10000,
    'the export seal');

  await driver.findElement(By.css('.interaction-log-modal [data-action="delete-session"]')).click();
  const confirm = await driver.wait(until.elementLocated(By.css('.interaction-log-delete-modal input')), 10000);
  await confirm.sendKeys('delete');
  assert.equal(await confirm.getAttribute('value'), 'DELETE');
  await saveScreenshot(driver, 'vault-6-interaction-delete.png');
  await driver.findElement(By.xpath('//div[contains(@class,"interaction-log-delete-modal")]//button[normalize-space()="Delete rows"]')).click();
  await driver.wait(until.elementLocated(By.xpath('//*[contains(@class,"toast")][contains(., "Deleted 3 rows from the interaction log")]')), GATE_WAIT);
  const chain = auditChain(home).map((e) => e.eventType);
  assert.ok(chain.includes('audit.interaction_log.session_deleted'));
  const left = (await invoke(driver, 'interaction_log_read_tail', { limit: 50, beforeTimestampMs: null })).ok.map((l) => JSON.parse(l).sessionId);
  assert.deepEqual(left, [B, B]);
  await waitFor(async () => (await count(driver, '.interaction-log-entry-pill')) === 2, GATE_WAIT, 'the remaining rows');
  assert.equal(await driver.executeScript(`return document.querySelector('.interaction-log-modal select[name="session"]').value`), '__ALL__');
  await saveScreenshot(driver, 'vault-7-interaction-after-delete.png');
});
