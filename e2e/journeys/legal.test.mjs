// The legal documents reach the page through the shell's asset scheme, in a
// frame; nothing outside their folder does, and the page itself never
// navigates away to one.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { frameDocument } from '../lib/frames.mjs';
import { invoke, startSession, waitFor } from '../lib/harness.mjs';

const READY = By.css('body[data-ready="1"]');
const DOCS = {
  about: 'about.pdf',
  terms: 'terms_of_service.pdf',
  privacy_policy: 'privacy_policy.pdf',
  ai_disclosure: 'ai_disclosure.pdf',
  oss_licenses: 'open_source_licenses.pdf',
};

const assetUrl = (path) => `asset://localhost/${encodeURIComponent(path)}`;

// Puts a URL into a fresh frame of the page, in place of the last frame of
// that class, and answers the frame.
async function probeFrame(driver, url, className = 'e2e-probe') {
  await driver.executeScript(`document.querySelectorAll('iframe.' + arguments[1]).forEach((f) => f.remove());
    const f = document.createElement('iframe');
    f.className = arguments[1];
    f.src = arguments[0];
    document.body.appendChild(f);`, url, className);
  return driver.findElement(By.css(`iframe.${className}`));
}

// What a frame given `url` shows once it has left about:blank.
async function loaded(driver, url) {
  const frame = await probeFrame(driver, url);
  let doc;
  await waitFor(async () => (doc = await frameDocument(driver, frame)).url !== 'about:blank', 30000, `${url} to load`);
  return doc;
}

// A refused document leaves its frame as it was, an empty page. Documents
// are answered in the order their frames ask for them, so once a frame given
// a served document after it shows that one, the refused one has had its
// answer: nothing has to be watched for a while.
async function refused(driver, url, served) {
  const frame = await probeFrame(driver, url, 'e2e-refused');
  await loaded(driver, served);
  assert.deepEqual(await frameDocument(driver, frame), { type: 'text/html', url: 'about:blank' }, url);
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
  // Anything but a plain file of the legal folder is not served, a PDF
  // outside it (which would show, were it served) included.
  const legalDir = paths.about.slice(0, paths.about.lastIndexOf('/'));
  const elsewhere = mkdtempSync(join(tmpdir(), 'zv-legal-copy-'));
  t.after(() => rmSync(elsewhere, { recursive: true, force: true }));
  copyFileSync(paths.about, join(elsewhere, 'about.pdf'));
  const served = assetUrl(paths.terms);
  for (const path of [join(elsewhere, 'about.pdf'), '/etc/passwd', `${legalDir}/../../../zarn-vantor`, `${legalDir}/missing.pdf`, legalDir]) {
    await refused(driver, assetUrl(path), served);
  }
  // The page itself never turns into a document: the shell turns the file
  // down once it has been answered, and this document, marked here, stays.
  const logged = s.log().length;
  await driver.executeScript('window.__staysPut = true; location.href = arguments[0]', assetUrl(paths.about));
  await waitFor(async () => s.log().slice(logged).includes("an asset file may not replace the app's page"), 30000, 'the shell to turn the page down');
  assert.equal(await driver.executeScript('return window.__staysPut === true'), true);
  assert.equal(await driver.getCurrentUrl(), 'zv://app/index.html');
  assert.equal((await invoke(driver, 'get_shell_status')).ok.local_first, true);
});
