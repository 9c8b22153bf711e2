// The buttons that destroy or withdraw something can be read wherever they
// are: "Cancel send" in the search review, a provider key's "Remove", an
// archived chat's "Delete forever" and the model catalog's "Delete", each
// reached as a user reaches it, with the parts of the page loaded in that
// order. In every theme each button's text, read from the computed styles and
// laid over whatever it is drawn on, stands at 4.5:1 or more against its
// background, and all four draw their text in the one colour of one rule.
// So do the red, dimmed and muted texts met on the way: a menu's shortcut, a
// notice, the active key's name, the catalog's red badges and its facts, a
// chat row's date and its menu's red "Delete", the last two also as the
// pointer rests on them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { send } from '../lib/composer.mjs';
import { clickInView, invoke, saveScreenshot, waitFor } from '../lib/harness.mjs';
import { assertReadable, readColours, THEMES } from '../lib/contrast.mjs';
import { openModule, passFirstRun, present, waitGate } from '../lib/journey.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { activateKey } from '../lib/provider_keys.mjs';
import { BRAVE, SEARCH_KEYS, searchJourney } from '../lib/standin-search.mjs';

const WAIT = 30000;
const MODEL = 'llama3:8b';
const PHI = 'phi4_mini_instruct';
const ARCHIVED = '1765000000000_archiv';
const ACTIVE = '1765000000000_active';
const THIS = fileURLToPath(import.meta.url);

async function readButton(driver, css) {
  const el = await waitGate(driver, css);
  assert.equal(await el.isEnabled(), true, css);
  return readColours(driver, el);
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
  const open = { ...meta, id: ACTIVE, title: 'Launch notes', archived: false, archivedAt: null };
  assert.deepEqual(await invoke(driver, 'sessions_create_meta', { id: ACTIVE, metaRaw: JSON.stringify(open) }), { ok: null });
  await passFirstRun(driver);
  // The danger buttons, and the other red, dimmed and muted texts met on the way.
  const seen = {};
  const other = {};

  // --- a menu's shortcuts, dimmed, on the menu and on the item under the pointer ---
  await (await waitGate(driver, '.menu-bar .menu-trigger')).click();
  const shortcut = await waitGate(driver, '.menu-item[data-item="file.saveState"] .menu-item__shortcut');
  assert.equal(await shortcut.getText(), 'Ctrl+S');
  other.shortcut = await readColours(driver, shortcut);
  other.shortcutHovered = await readColours(driver, shortcut, { hover: true });
  await saveScreenshot(driver, 'danger-00-menu-shortcut.png');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => !(await present(driver, '.menu-popover')), WAIT, 'the menu to close');

  // --- a search provider key: "Remove" ---
  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, `.runtime-select option[value="${MODEL}"]`)).click();
  other.notice = await readColours(driver, await waitGate(driver, '.main-panel__notice'));
  await activateKey(driver, { section: 'search', provider: 'brave_search', name: 'main', secret: SEARCH_KEYS.brave_search });
  const remove = '.provider-key-card[data-provider="brave_search"] [data-key="main"] [data-action="remove"]';
  assert.equal(await (await waitGate(driver, remove)).getText(), 'Remove');
  seen.remove = await readButton(driver, remove);
  other.activeKey = await readColours(driver, await waitGate(driver, '[data-key="main"].provider-key-card__key-row--active strong'));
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
  seen.catalog = await readButton(driver, del);
  other.accentBadge = await readColours(driver, await waitGate(driver, `.model-card[data-model-id="${PHI}"] .badge--accent`));
  other.facts = await readColours(driver, await waitGate(driver, `.model-card[data-model-id="${PHI}"] .model-card__facts dt`));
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
  seen.cancelSend = await readButton(driver, cancel);
  await saveScreenshot(driver, 'danger-03-cancel-send.png');
  await driver.findElement(By.css(cancel)).click();
  await waitFor(async () => !(await present(driver, '.scrubbed-preview-modal')), WAIT, 'the review to close');

  // --- a chat's row menu: "Delete", red, read as the pointer rests on it ---
  await driver.findElement(By.css('.loquenta__toggle')).click();
  const row = await waitGate(driver, `.session-item[data-session-id="${ACTIVE}"]`);
  other.rowMeta = await readColours(driver, await row.findElement(By.css('.session-item__meta')));
  await row.findElement(By.css('.session-item__menu-button')).click();
  const rowDelete = await waitGate(driver, '.session-item-menu [data-action="delete"]');
  other.rowDelete = await readColours(driver, rowDelete);
  other.rowDeleteHovered = await readColours(driver, rowDelete, { hover: true });
  await saveScreenshot(driver, 'danger-04-row-menu.png');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => !(await present(driver, '.session-item-menu')), WAIT, 'the row menu to close');

  // --- an archived chat: "Delete forever" ---
  await (await waitGate(driver, '.session-drawer__archive')).click();
  const forever = `.archive-view .session-item[data-session-id="${ARCHIVED}"] [data-action="permanent_delete"]`;
  assert.equal(await (await waitGate(driver, forever)).getText(), 'Delete forever');
  seen.deleteForever = await readButton(driver, forever);
  await saveScreenshot(driver, 'danger-05-delete-forever.png');

  assertReadable({ ...seen, ...other });
  for (const theme of THEMES) {
    const texts = new Set(Object.values(seen).map((byTheme) => byTheme[theme].text));
    assert.equal(texts.size, 1, `${theme}: one colour for every danger button, not ${[...texts].join(' / ')}`);
  }
}
