// Right-to-left interfaces with texts in another direction: in Urdu (whose
// untranslated texts fall back to English), Arabic and Hebrew, every text on
// the dashboard and in the header reads in the direction of its own letters.
// An English greeting keeps its "!" at its end, a status line its full stop,
// and "0 sessions · 0 corpora" its order; in Arabic, a saved chat's pipeline
// stage that wrote "Hello world!" shows it so, with its title in the drawer.
// Screenshots: rtl-<locale>.png, rtl-ar-stage.png.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { invoke, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';
import { By, dataDir, GATE_WAIT, openModule, passFirstRun, present, readState, unlock, waitGate } from '../lib/journey.mjs';

// Each text that reads wrongly: its first and last letters (punctuation
// included) must sit at the start and end of its own direction, which its
// first strong letter gives.
const MISREAD = `
  const rtlLetter = /[\\u0590-\\u08FF\\uFB1D-\\uFDFF\\uFE70-\\uFEFF]/;
  const strong = /[A-Za-z\\u00C0-\\u024F\\u0590-\\u08FF\\uFB1D-\\uFDFF\\uFE70-\\uFEFF]/;
  const out = [];
  for (const el of document.querySelectorAll(arguments[0])) {
    const node = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim() !== '').at(-1);
    if (!node) continue;
    const text = node.textContent;
    const first = text.search(/\\S/);
    const last = text.length - 1 - [...text].reverse().join('').search(/\\S/);
    const letter = text.match(strong);
    if (!letter || last <= first) continue;
    const rtl = rtlLetter.test(letter[0]);
    const box = (i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect(); };
    const a = box(first), b = box(last);
    if (Math.abs(a.top - b.top) > a.height / 2) continue;
    const ok = rtl ? b.left < a.left : b.left > a.left;
    if (!ok) out.push(el.className + ': ' + text.trim());
  }
  return out;`;

const TEXTS = '.welcome-dashboard__greeting, .dashboard-row, .dashboard-list li, .main-panel__notice, .main-panel__title';

// A saved pipeline chat whose planning stage wrote an English sentence.
const WRITTEN = 'Hello world!';
const MODEL = 'llama3:8b';
const CHAT = '1765000000000_stages';
const CHAT_META = { id: CHAT, title: WRITTEN, personaId: null, model: null, createdAt: '2026-12-06T05:46:40.000Z',
  updatedAt: '2026-12-06T05:46:40.000Z', messageCount: 2, archived: false, archivedAt: null };
const CHAT_LINES = [
  { id: 'u1', role: 'user', content: 'قل مرحبا', createdAt: '2026-12-06T05:46:40.000Z' },
  { id: 'a1', role: 'assistant', content: '', createdAt: '2026-12-06T05:46:41.000Z',
    pipelineStages: { status: { local_plan: 'done' }, outputs: { local_plan: WRITTEN } } },
];

async function inOwnDirection(driver, locale, css) {
  let wrong = [];
  await waitFor(async () => (wrong = await driver.executeScript(MISREAD, css)).length === 0, GATE_WAIT,
    `${locale}: every text in its own direction`).catch((e) => {
    throw new Error(`${e.message}: ${wrong.join(' | ')}`);
  });
}

test('texts read in their own direction in Urdu, Arabic and Hebrew', { timeout: 400000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await passFirstRun(driver);
  await waitFor(() => readState(home)?.consent, GATE_WAIT, 'the consent saved');
  assert.deepEqual(await invoke(driver, 'sessions_create_meta', { id: CHAT, metaRaw: JSON.stringify(CHAT_META) }), { ok: null });
  for (const line of CHAT_LINES) assert.deepEqual(await invoke(driver, 'sessions_append', { id: CHAT, line: JSON.stringify(line) }), { ok: null });
  // Urdu is not offered by the picker: a profile that chose it keeps it in
  // its state, which the next start applies; so do the others here.
  for (const locale of ['ur', 'ar', 'he']) {
    const state = readState(home);
    state.preferences.locale = locale;
    writeFileSync(join(dataDir(home), 'reze-zadado-state.json'), JSON.stringify(state, null, 2));
    await driver.navigate().refresh();
    await unlock(driver);
    await waitFor(() => present(driver, '.welcome-dashboard__greeting'), GATE_WAIT, `${locale}: the dashboard`);
    assert.equal(await driver.executeScript(`return document.querySelector('.shell-frame').dir`), 'rtl');
    assert.equal(await driver.executeScript(`return document.querySelector('.shell-frame').lang`), locale);
    await inOwnDirection(driver, locale, TEXTS);
    await saveScreenshot(driver, `rtl-${locale}.png`);
    if (locale !== 'ar') continue;

    // The saved chat: its title in the drawer, its stage's output in the chat
    // (which shows its messages once a local model is chosen).
    await openModule(driver, 'ai_runtime');
    await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
    await openModule(driver, 'loquenta');
    await (await waitGate(driver, '.loquenta__toggle')).click();
    const row = await waitGate(driver, `.session-item[data-session-id="${CHAT}"]`);
    await inOwnDirection(driver, locale, '.session-item__title');
    await row.click();
    await waitGate(driver, '.pipeline-stage__output');
    if (await present(driver, '.session-drawer')) await driver.findElement(By.css('.session-drawer [data-dialog-close]')).click();
    assert.equal(await driver.executeScript(`return document.querySelector('.pipeline-stage__output').textContent`), WRITTEN);
    await inOwnDirection(driver, locale, '.pipeline-stage__output');
    await saveScreenshot(driver, 'rtl-ar-stage.png');
    await openModule(driver, 'command_center');
  }
});
