// Right-to-left interfaces with texts in another direction: in Urdu (whose
// untranslated texts fall back to English), Arabic and Hebrew, every text on
// the dashboard and in the header reads in the direction of its own letters.
// An English greeting keeps its "!" at its end, a status line its full stop,
// and "0 sessions · 0 corpora" its order. Screenshots: rtl-<locale>.png.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { dataDir, GATE_WAIT, passFirstRun, present, readState, unlock } from '../lib/journey.mjs';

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

test('texts read in their own direction in Urdu, Arabic and Hebrew', { timeout: 400000 }, async (t) => {
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver, home } = s;
  await passFirstRun(driver);
  await waitFor(() => readState(home)?.consent, GATE_WAIT, 'the consent saved');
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
    let wrong = [];
    await waitFor(async () => (wrong = await driver.executeScript(MISREAD, TEXTS)).length === 0, GATE_WAIT,
      `${locale}: every text in its own direction`).catch((e) => {
      throw new Error(`${e.message}: ${wrong.join(' | ')}`);
    });
    await saveScreenshot(driver, `rtl-${locale}.png`);
  }
});
