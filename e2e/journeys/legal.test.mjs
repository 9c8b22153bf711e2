// The legal documents reach the page through the shell's asset scheme, in a
// frame; nothing outside their folder does, and the page itself never
// navigates away to one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { frameDocument } from '../lib/frames.mjs';
import { holds, invoke, startSession, waitFor } from '../lib/harness.mjs';

const READY = By.css('body[data-ready="1"]');
const DOCS = {
  about: 'about.pdf',
  terms: 'terms_of_service.pdf',
  privacy_policy: 'privacy_policy.pdf',
  ai_disclosure: 'ai_disclosure.pdf',
  oss_licenses: 'open_source_licenses.pdf',
};

const assetUrl = (path) => `asset://localhost/${encodeURIComponent(path)}`;

// Puts a URL into a fresh frame of the page and answers the frame.
async function probeFrame(driver, url) {
  await driver.executeScript(`document.querySelectorAll('iframe.e2e-probe').forEach((f) => f.remove());
    const f = document.createElement('iframe');
    f.className = 'e2e-probe';
    f.src = arguments[0];
    document.body.appendChild(f);`, url);
  return driver.findElement(By.css('iframe.e2e-probe'));
}

// What a frame given `url` shows once it has left about:blank.
async function loaded(driver, url) {
  const frame = await probeFrame(driver, url);
  let doc;
  await waitFor(async () => (doc = await frameDocument(driver, frame)).url !== 'about:blank', 30000, `${url} to load`);
  return doc;
}

// A refused document leaves its frame as it was: an empty page that stays.
async function staysBlank(driver, url) {
  const frame = await probeFrame(driver, url);
  await holds(async () => {
    const doc = await frameDocument(driver, frame);
    return doc.url === 'about:blank' && doc.type === 'text/html';
  }, 3000, `the frame given ${url} staying empty`);
}

test('legal documents load from the asset scheme, nothing else does', { timeout: 120000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await driver.wait(until.elementLocated(READY), 30000);

  const paths = {};
  for (const [doc, file] of Object.entries(DOCS)) {
    const r = await invoke(driver, 'get_legal_asset_url', { doc });
    assert.ok(typeof r.ok === 'string' && r.ok.endsWith(`/resources/assets/legal/${file}`), JSON.stringify(r));
    paths[doc] = r.ok;
  }
  // Each document shows as a PDF in a frame of the page.
  for (const doc of Object.keys(DOCS)) {
    const url = assetUrl(paths[doc]);
    assert.deepEqual(await loaded(driver, url), { type: 'application/pdf', url }, doc);
  }
  // Anything but a plain file of the legal folder is not served.
  const legalDir = paths.about.slice(0, paths.about.lastIndexOf('/'));
  for (const path of ['/etc/passwd', `${legalDir}/../../../zarn-vantor`, `${legalDir}/missing.pdf`, legalDir]) {
    await staysBlank(driver, assetUrl(path));
  }
  // The page itself never turns into a document.
  // While the refused navigation is pending the driver may report its address
  // for a moment; what must hold is that this document, marked here, stays.
  await driver.executeScript('window.__staysPut = true; location.href = arguments[0]', assetUrl(paths.about));
  await holds(async () => (await driver.executeScript('return window.__staysPut === true')) === true, 1000, 'the page staying put');
  assert.equal(await driver.getCurrentUrl(), 'zv://app/index.html');
  assert.equal((await invoke(driver, 'get_shell_status')).ok.local_first, true);
});
