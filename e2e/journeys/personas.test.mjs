// Personas on real files: the creator writes personas/thai_legal.json, a
// planner without its <plan> marker cannot be saved, a saved built-in
// prompt lands in personas/builtin-overrides.json (version 1), a pill
// chosen while a chat session is active becomes that session's persona, and
// deleting that persona hands the session to Default, also after a restart.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { dataDir, GATE_WAIT, passFirstRun, unlock } from '../lib/journey.mjs';
import { clickInView, newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';

const readJson = (p) => {
  try {
    return JSON.parse(readFileSync(p, 'utf8'));
  } catch {
    return null;
  }
};

const SESSION = '1765000000000_persna';

// A saved chat session, on disk before the app starts.
function seedSession(home) {
  const dir = join(dataDir(home), 'sessions', 'active');
  mkdirSync(dir, { recursive: true });
  const now = new Date().toISOString();
  const meta = {
    id: SESSION, title: 'Contract review', personaId: null, model: null, createdAt: now, updatedAt: now,
    messageCount: 0, archived: false, archivedAt: null, engineChoice: null, externalSelection: null, searchSelection: null,
  };
  writeFileSync(join(dir, `${SESSION}.meta.json`), JSON.stringify(meta));
  writeFileSync(join(dir, `${SESSION}.jsonl`), '');
  return join(dir, `${SESSION}.meta.json`);
}

// The chat's pills: the one shown active, once exactly one is.
async function activePillId(driver) {
  const pills = await driver.findElements(By.css('.loquenta .persona-pill--active'));
  return pills.length === 1 ? pills[0].getAttribute('data-persona-id') : null;
}

async function openSession(driver) {
  await driver.findElement(By.css('[data-module="loquenta"]')).click();
  await driver.wait(until.elementLocated(By.css('.loquenta__toggle')), GATE_WAIT).click();
  await driver.wait(until.elementLocated(By.css(`.session-item[data-session-id="${SESSION}"]`)), GATE_WAIT).click();
  // Counted inside the page: a driver-side search can trip over the drawer
  // while it is being taken down.
  await waitFor(async () => (await driver.executeScript("return document.querySelectorAll('.session-drawer').length")) === 0,
    GATE_WAIT, 'the drawer to close');
}

test('personas: create, planner rule, built-in override, session pill, deleting the session\'s persona', { timeout: 400000 }, async (t) => {
  const home = newHome();
  t.after(() => removeHome(home));
  const metaPath = seedSession(home);
  const s = await startSession({ home, keepHome: true });
  t.after(s.cleanup);
  const { driver } = s;
  await passFirstRun(driver);
  const personas = join(dataDir(home), 'personas');

  await driver.findElement(By.css('[data-module="personas"]')).click();
  await driver.wait(until.elementLocated(By.css('.personas-module')), GATE_WAIT);
  assert.equal((await driver.findElements(By.css('.persona-card'))).length, 7);

  // The creator: the name gives the technical id.
  await driver.findElement(By.css('.personas-module__header .btn--primary')).click();
  const name = await driver.wait(until.elementLocated(By.css('.persona-modal--creator input[name="displayName"]')), 10000);
  await name.sendKeys('Thai Legal');
  assert.equal(await driver.findElement(By.css('input[name="personaId"]')).getAttribute('value'), 'thai_legal');
  await saveScreenshot(driver, 'personas-1-creator.png');
  await driver.findElement(By.css('.persona-modal--creator .persona-modal__footer .btn--primary')).click();
  await waitFor(async () => existsSync(join(personas, 'thai_legal.json')), GATE_WAIT, 'personas/thai_legal.json');
  const file = readJson(join(personas, 'thai_legal.json'));
  assert.equal(file.id, 'thai_legal');
  assert.equal(file.displayName, 'Thai Legal');
  await driver.wait(until.elementLocated(By.css('.persona-card[data-persona-id="thai_legal"]')), GATE_WAIT);

  // A built-in planner: without <plan> Save stays off; with it, an override.
  await driver.findElement(By.css('.persona-card[data-persona-id="coder"] .persona-card__header')).click();
  const panel = await driver.wait(until.elementLocated(By.css('.persona-card[data-persona-id="coder"] [data-role="planner"]')), 10000);
  await clickInView(driver, await panel.findElement(By.xpath('.//button[normalize-space()="Edit"]')));
  const area = await panel.findElement(By.css('textarea'));
  await area.clear();
  await area.sendKeys('Plan briefly.');
  const save = await panel.findElement(By.xpath('.//button[normalize-space()="Save"]'));
  await waitFor(async () => !(await save.isEnabled()), 10000, 'Save to turn off');
  assert.match(await panel.getText(), /Planner prompts must contain the <plan> output template\./);
  await saveScreenshot(driver, 'personas-2-planner-rule.png');
  await area.sendKeys(' Answer in a <plan> block.');
  await waitFor(async () => save.isEnabled(), 10000, 'Save to turn on');
  await clickInView(driver, save);
  const overridesPath = join(personas, 'builtin-overrides.json');
  await waitFor(async () => readJson(overridesPath)?.overrides?.coder?.planner !== undefined, GATE_WAIT, 'the overrides file');
  const overrides = readJson(overridesPath);
  assert.equal(overrides.version, 1);
  assert.equal(overrides.overrides.coder.planner, 'Plan briefly. Answer in a <plan> block.');
  assert.match(readFileSync(overridesPath, 'utf8'), /^\{\n {2}"version": 1,/);
  await driver.wait(until.elementLocated(By.css('.persona-card[data-persona-id="coder"] .persona-card__badge')), GATE_WAIT);
  await saveScreenshot(driver, 'personas-3-override.png');

  // A pill chosen with a session open becomes that session's persona.
  await openSession(driver);
  await driver.wait(until.elementLocated(By.css('.loquenta .persona-switcher .persona-pill[data-persona-id="coder"]')), GATE_WAIT).click();
  await waitFor(async () => readJson(metaPath)?.personaId === 'coder', GATE_WAIT, 'the session meta to name coder');
  // The pill shows the session's persona once the session's new state is back
  // from the core, which may be a moment after the file is written.
  const activePill = async () => {
    const pills = await driver.findElements(By.css('.loquenta .persona-pill--active'));
    return pills.length === 1 ? pills[0] : null;
  };
  await waitFor(async () => (await (await activePill())?.getAttribute('data-persona-id')) === 'coder', GATE_WAIT,
    'the active pill to be coder');
  const pill = await activePill();
  assert.equal(await pill.getAttribute('data-persona-id'), 'coder');
  assert.equal(await pill.getAttribute('aria-label'), 'Active persona: \u2068Coder\u2069');
  await saveScreenshot(driver, 'personas-4-session-pill.png');

  // Deleting the persona the open chat uses (export off): the session's meta
  // and the pills hand it to Default.
  await driver.findElement(By.css('.loquenta .persona-pill[data-persona-id="thai_legal"]')).click();
  await waitFor(async () => readJson(metaPath)?.personaId === 'thai_legal', GATE_WAIT, 'the session meta to name thai_legal');
  await waitFor(async () => (await activePillId(driver)) === 'thai_legal', GATE_WAIT, 'the active pill to be Thai Legal');
  await driver.findElement(By.css('.loquenta .persona-pill[data-persona-id="thai_legal"] .persona-pill__delete')).click();
  const typed = await driver.wait(until.elementLocated(By.css('.persona-modal--delete input:not([type="checkbox"])')), GATE_WAIT);
  await typed.sendKeys('Thai Legal');
  await driver.findElement(By.xpath('//div[contains(@class,"persona-modal--delete")]//button[normalize-space()="Delete persona"]')).click();
  await waitFor(async () => !existsSync(join(personas, 'thai_legal.json')), GATE_WAIT, 'the persona file to go');
  await waitFor(async () => readJson(metaPath)?.personaId === 'default', GATE_WAIT, 'the session meta to name default');
  await waitFor(async () => (await activePillId(driver)) === 'default', GATE_WAIT, 'the Default pill to be active');
  await saveScreenshot(driver, 'personas-5-deleted-active.png');

  // After a restart the session still shows Default.
  await s.cleanup();
  const again = await startSession({ home, keepHome: true });
  t.after(again.cleanup);
  await unlock(again.driver);
  await openSession(again.driver);
  await waitFor(async () => (await activePillId(again.driver)) === 'default', GATE_WAIT, 'the Default pill after the restart');
  assert.equal(readJson(metaPath).personaId, 'default');
  assert.equal((await again.driver.findElements(By.css('.loquenta .persona-pill[data-persona-id="thai_legal"]'))).length, 0);
  await saveScreenshot(again.driver, 'personas-6-after-restart.png');
});
