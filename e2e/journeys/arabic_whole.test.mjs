// Arabic is whole: with Arabic chosen the document is marked Arabic and right
// to left (<html lang="ar" dir="rtl">), the dashboard's date and time are
// written the Arabic way, its Workspace card's bullets sit on the right, the
// reading side, beside their items (an English chat title among them), the
// Local tab tells the machine's readings in Arabic and the built-in personas'
// cards carry Arabic taglines. Screenshots: e2e/artifacts/arabic-*.png.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { invoke, saveScreenshot, screenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, openModule, passFirstRun, texts, waitGate } from '../lib/journey.mjs';
import { inkSpan, readPng } from '../lib/png.mjs';

const LATIN = /[A-Za-z]/;
const SESSIONS = [
  { id: '1765000000000_arabic', title: 'ملاحظات الإطلاق' },
  { id: '1765000000001_englsh', title: 'Launch notes' },
];

// Where each item of the Workspace card's list and its bullet are drawn, in
// window pixels: the item's text from its own box, the bullet from the
// screenshot (a marker is no element), between the card's edges.
async function bullets(driver) {
  const boxes = await driver.executeScript(`const card = document.querySelector('[data-card="workspace"]').getBoundingClientRect();
    return [...document.querySelectorAll('[data-card="workspace"] .dashboard-list > li')].map((li) => {
      const range = document.createRange();
      range.selectNodeContents(li);
      const text = range.getBoundingClientRect();
      return { item: li.textContent, card: [card.left, card.right], text: [text.left, text.right, text.top, text.bottom], ratio: devicePixelRatio };
    });`);
  const png = readPng(await screenshot(driver));
  return boxes.map(({ item, card, text, ratio }) => {
    const px = (v) => Math.round(v * ratio);
    const ink = inkSpan(png, { left: px(card[0]) + 2, right: px(card[1]) - 2, top: px(text[2]) + 1, bottom: px(text[3]) - 1 });
    return { item, text: [px(text[0]), px(text[1])], ink };
  });
}

test('in Arabic the dashboard, the Local tab and the personas read Arabic, right to left', { timeout: 300000 }, async (t) => {
  const s = await startSession();
  t.after(() => s.cleanup());
  const { driver } = s;
  await waitGate(driver, 'body[data-ready="1"]');
  for (const { id, title } of SESSIONS) {
    const meta = { id, title, personaId: null, model: null, createdAt: '2026-12-06T05:46:40.000Z', updatedAt: '2026-12-06T05:46:40.000Z',
      messageCount: 1, archived: false, archivedAt: null };
    assert.deepEqual(await invoke(driver, 'sessions_create_meta', { id, metaRaw: JSON.stringify(meta) }), { ok: null });
  }
  await passFirstRun(driver, { locale: 'ar' });

  // --- the document ---
  assert.deepEqual(await driver.executeScript('return [document.documentElement.lang, document.documentElement.dir]'), ['ar', 'rtl']);

  // --- the dashboard: its date and time, its Workspace card's bullets ---
  await waitGate(driver, '.welcome-dashboard__clock');
  const clock = (await texts(driver, '.welcome-dashboard__clock'))[0];
  const weekday = await driver.executeScript("return new Intl.DateTimeFormat('ar', { weekday: 'long' }).format(new Date())");
  assert.doesNotMatch(clock, LATIN, clock);
  assert.ok(clock.includes(weekday), `${clock} names the day as Arabic does (${weekday})`);
  await waitFor(async () => (await texts(driver, '[data-card="workspace"] .dashboard-list > li')).length === 2, GATE_WAIT, 'the two chats in the Workspace card');
  await saveScreenshot(driver, 'arabic-dashboard.png');
  for (const b of await bullets(driver)) {
    assert.ok(b.ink !== null, `${b.item} is drawn`);
    // The bullet lies past the text's right end, and nothing is drawn left of the text.
    assert.ok(b.ink.last > b.text[1] + 2, `the bullet of ${b.item} sits right of its text: ${JSON.stringify(b)}`);
    assert.ok(b.ink.first >= b.text[0] - 2, `nothing of ${b.item} lies left of its text: ${JSON.stringify(b)}`);
    // Beside the item, not across the card.
    assert.ok(b.ink.last - b.text[1] < 40, `the bullet of ${b.item} sits beside it: ${JSON.stringify(b)}`);
  }

  // --- the Local tab ---
  await openModule(driver, 'ai_runtime');
  await waitGate(driver, '.status-card');
  const local = (await texts(driver, '.status-card')).join('\n');
  for (const english of ['System vitals are not implemented', 'Linux baseline telemetry', 'Unsupported readings', 'cpu, memory']) {
    assert.ok(!local.includes(english), `the Local tab still says "${english}"`);
  }
  assert.ok(local.includes('مؤشرات النظام غير متاحة على هذه المنصة بعد.'), local);
  assert.ok(local.includes('القياسات الأساسية على لينكس قيد الانتظار.'), local);
  await driver.executeScript("[...document.querySelectorAll('.status-card')].at(-1).scrollIntoView({ block: 'center' })");
  await saveScreenshot(driver, 'arabic-local-tab.png');

  // --- the personas' cards ---
  await openModule(driver, 'personas');
  await waitGate(driver, '.persona-card__descriptor');
  const taglines = await texts(driver, '.persona-card__descriptor');
  assert.equal(taglines.length, 7);
  for (const line of taglines) assert.doesNotMatch(line, LATIN, line);
  assert.ok(taglines.includes('كمّي · الخلاصة أولًا · مع تحفّظات'), taglines.join(' | '));
  await saveScreenshot(driver, 'arabic-personas.png');
});
