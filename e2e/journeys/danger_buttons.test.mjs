// The buttons that destroy or withdraw something can be read wherever they
// are: "Cancel send" in the search review, a provider key's "Remove", an
// archived chat's "Delete forever" and the model catalog's "Delete", each
// reached as a user reaches it, with the parts of the page loaded in that
// order. In every theme each button's text, read from the computed styles and
// laid over whatever it is drawn on, stands at 4.5:1 or more against its
// background, and all four draw their text in the one colour of one rule.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { send } from '../lib/composer.mjs';
import { clickInView, invoke, saveScreenshot, waitFor } from '../lib/harness.mjs';
import { openModule, passFirstRun, present, waitGate } from '../lib/journey.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { activateKey } from '../lib/provider_keys.mjs';
import { BRAVE, SEARCH_KEYS, searchJourney } from '../lib/standin-search.mjs';

const WAIT = 30000;
const MODEL = 'llama3:8b';
const PHI = 'phi4_mini_instruct';
const ARCHIVED = '1765000000000_archiv';
const THEMES = ['cold_chrome_blood', 'obsidian', 'high_contrast', 'system'];
const THIS = fileURLToPath(import.meta.url);

// For each theme, as the theme setting marks the frame: the element's text
// colour and the colour beneath it (its own background laid over its
// ancestors' down to the first opaque one), and their contrast.
const READ_COLOURS = `
  const [el, themes] = arguments;
  const frame = document.querySelector('.shell-frame');
  const parse = (c) => {
    const p = c.match(/[\\d.]+/g).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a), a: 1,
  });
  const lum = (c) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  };
  const kept = frame.getAttribute('data-theme');
  const out = {};
  for (const theme of themes) {
    frame.setAttribute('data-theme', theme);
    const layers = [];
    for (let n = el; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c.a > 0) layers.unshift(c);
      if (c.a >= 1) break;
    }
    let under = parse(getComputedStyle(document.body).backgroundColor);
    for (const l of layers) under = over(l, under);
    const text = getComputedStyle(el).color;
    const fg = over(parse(text), under);
    const [hi, lo] = [lum(fg), lum(under)].sort((a, b) => b - a);
    out[theme] = { text, under: [under.r, under.g, under.b].map(Math.round).join(','), ratio: (hi + 0.05) / (lo + 0.05) };
  }
  frame.setAttribute('data-theme', kept);
  return out;`;

async function readColours(driver, css) {
  const el = await waitGate(driver, css);
  assert.equal(await el.isEnabled(), true, css);
  // Away from the pointer: a hovered button draws another background.
  await driver.actions().move({ x: 1, y: 1 }).perform();
  return driver.executeScript(READ_COLOURS, el, THEMES);
}

if (!process.env.ZV_PRIVATE_NET) {
  // Outside: run this very file again inside the namespaces, where the search
  // provider's stand-in answers the key's check.
  test('danger buttons against the stand-in runtime and search', { timeout: 300000 }, (t) =>
    runInPrivateNet(t, THIS, [BRAVE], 'danger buttons inside the private network'));
} else {
  test('danger buttons inside the private network', { timeout: 280000 }, (t) =>
    searchJourney(t, { models: [MODEL, 'phi4-mini:latest'], loaded: [MODEL] }, 'danger-failed.png', journey));
}

// Every danger button reads at 4.5:1 or more in the four places, in every theme.
async function journey(driver) {
  await waitGate(driver, 'body[data-ready="1"]');
  const meta = {
    id: ARCHIVED, title: 'Old plan', personaId: null, model: null, createdAt: '2025-12-06T05:46:40.000Z',
    updatedAt: '2025-12-06T05:46:40.000Z', messageCount: 1, archived: true, archivedAt: '2025-12-07T09:00:00.000Z',
  };
  assert.deepEqual(await invoke(driver, 'sessions_create_meta', { id: ARCHIVED, metaRaw: JSON.stringify(meta) }), { ok: null });
  assert.deepEqual(await invoke(driver, 'sessions_archive', { id: ARCHIVED }), { ok: null });
  await passFirstRun(driver);
  const seen = {};

  // --- a search provider key: "Remove" ---
  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  await activateKey(driver, { section: 'search', provider: 'brave_search', name: 'main', secret: SEARCH_KEYS.brave_search });
  const remove = '.provider-key-card[data-provider="brave_search"] [data-key="main"] [data-action="remove"]';
  assert.equal(await (await waitGate(driver, remove)).getText(), 'Remove');
  seen.remove = await readColours(driver, remove);
  await saveScreenshot(driver, 'danger-01-remove-key.png');

  // --- the model catalog: an installed model's "Delete" ---
  await driver.findElement(By.css('.runtime-tabs__tab[data-tab="catalog"]')).click();
  const header = await waitGate(driver, '.catalog-tier[data-tier="light"] .catalog-tier__header');
  if ((await header.getAttribute('aria-expanded')) !== 'true') await clickInView(driver, header);
  const head = await waitGate(driver, `.model-card[data-model-id="${PHI}"] .model-card__header`);
  if ((await head.getAttribute('aria-expanded')) !== 'true') await clickInView(driver, head);
  const del = `.model-card[data-model-id="${PHI}"] .ai-runtime-row-action .btn--danger`;
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", await waitGate(driver, del));
  assert.equal(await (await waitGate(driver, del)).getText(), 'Delete');
  seen.catalog = await readColours(driver, del);
  await saveScreenshot(driver, 'danger-02-catalog-delete.png');

  // --- the search review: "Cancel send" ---
  await openModule(driver, 'loquenta');
  await (await waitGate(driver, '.loquenta__input')).click();
  await (await waitGate(driver, '.engine-choice-picker__option[data-choice="local_only"]')).click();
  await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
  await waitFor(async () => !(await present(driver, '.engine-choice-picker')), WAIT, 'the picker to close');
  await send(driver, 'when is the launch');
  const cancel = '.scrubbed-preview-modal .dialog-actions .btn--danger';
  assert.equal(await (await waitGate(driver, cancel)).getText(), 'Cancel send');
  seen.cancelSend = await readColours(driver, cancel);
  await saveScreenshot(driver, 'danger-03-cancel-send.png');
  await driver.findElement(By.css(cancel)).click();
  await waitFor(async () => !(await present(driver, '.scrubbed-preview-modal')), WAIT, 'the review to close');

  // --- an archived chat: "Delete forever" ---
  await driver.findElement(By.css('.loquenta__toggle')).click();
  await (await waitGate(driver, '.session-drawer__archive')).click();
  const forever = `.archive-view .session-item[data-session-id="${ARCHIVED}"] [data-action="permanent_delete"]`;
  assert.equal(await (await waitGate(driver, forever)).getText(), 'Delete forever');
  seen.deleteForever = await readColours(driver, forever);
  await saveScreenshot(driver, 'danger-04-delete-forever.png');

  for (const theme of THEMES) {
    for (const [place, byTheme] of Object.entries(seen)) {
      const c = byTheme[theme];
      assert.ok(c.ratio >= 4.5, `${place} in ${theme}: text ${c.text} on ${c.under} reads at ${c.ratio.toFixed(2)}:1`);
    }
    const texts = new Set(Object.values(seen).map((byTheme) => byTheme[theme].text));
    assert.equal(texts.size, 1, `${theme}: one colour for every danger button, not ${[...texts].join(' / ')}`);
  }
}
