// The updater end to end against a stand-in update server at the configured
// host, inside private network and mount namespaces: a copy of the executable
// whose release key is a test key made here; a valid release installs and
// restarts into the new program, while a flipped byte, another key, a
// truncated download or the valid signature of another release (an older
// version, another platform) is refused with the verification message, sealed
// as a signature failure, and replaces nothing; a manifest whose signature is
// not text is answered with its error. What an install killed before its
// rename left beside the program is removed at the start (one a live process
// may still be writing stays); rounds of check and download hold one release
// file at a time, and an install that is refused lets go of it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  closeSync, copyFileSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync,
  writeFileSync, writeSync,
} from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { APP, invoke, newHome, removeHome, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { auditChain, GATE_WAIT, passFirstRun, texts, waitGate } from '../lib/journey.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';

const HOST = 'updates.tamberlinsystems.example';
const MANIFEST_PATH = '/zarn-vantor/latest.json';
const THIS = fileURLToPath(import.meta.url);
const SIGNATURE_TEXT =
  'The update could not be verified. The download was rejected. This may indicate a corrupted download or a tampered server. Zarn will not install unverified updates.';

const sha256 = (b) => createHash('sha256').update(b).digest('hex');
const b64 = (b) => Buffer.from(b).toString('base64');

if (!process.env.ZV_PRIVATE_NET) {
  // Outside: run this very file again inside the namespaces.
  test('updater journey against a stand-in update server', { timeout: 400000 }, (t) => runInPrivateNet(t, THIS, [HOST], 'updater inside the private network'));
} else {
  test('updater inside the private network', { timeout: 380000 }, async (t) => {
    const work = mkdtempSync(join(tmpdir(), 'zv-update-'));
    const home = newHome();
    // Undone last first: the session before the server before the files.
    const undo = [() => rmSync(work, { recursive: true, force: true }), () => removeHome(home)];
    t.after(async () => {
      for (const step of undo.reverse()) await step();
    });

    // Keys and the release, signed with the real tool.
    const key = (name) => {
      execFileSync('minisign', ['-G', '-f', '-W', '-p', join(work, `${name}.pub`), '-s', join(work, `${name}.key`)], { stdio: 'ignore' });
      return readFileSync(join(work, `${name}.pub`));
    };
    // The test key takes the shipped key's place byte for byte in the executable. The key file names its id
    // in hex without leading zeros, so now and then a fresh key is shorter: such a key is made again.
    const shippedLength = JSON.parse(readFileSync(join(dirname(THIS), '..', '..', 'config', 'app.json'), 'utf8')).plugins.updater.pubkey.length;
    let testPub = key('test');
    for (let i = 0; i < 20 && b64(testPub).length !== shippedLength; i += 1) testPub = key('test');
    key('other');
    // The trusted comment names the release the signature was made for.
    const sign = (file, keyName, trusted = 'version:1.2.0 platform:linux-x86_64') => {
      const out = `${file}.${keyName}.${sha256(trusted).slice(0, 8)}.minisig`;
      execFileSync('minisign', ['-S', '-W', '-s', join(work, `${keyName}.key`), '-m', file, '-x', out, '-t', trusted], { stdio: 'ignore' });
      return readFileSync(out);
    };
    const release = Buffer.from('#!/bin/sh\nprintf "%s\\n" "zarn-vantor 1.2.0" "$@" > "$HOME/zv-updated"\n');
    const releaseFile = join(work, 'release');
    writeFileSync(releaseFile, release);
    const goodSig = sign(releaseFile, 'test');
    const otherSig = sign(releaseFile, 'other');
    const flipped = Buffer.from(release);
    flipped[20] ^= 0x01;
    const cases = {
      flipped: { body: flipped, sig: goodSig },
      other_key: { body: release, sig: otherSig },
      truncated: { body: release.subarray(0, 30), sig: goodSig },
      // Genuine signatures by the release key, of a release other than the one announced.
      older_version: { body: release, sig: sign(releaseFile, 'test', 'version:1.1.0 platform:linux-x86_64') },
      other_platform: { body: release, sig: sign(releaseFile, 'test', 'version:1.2.0 platform:windows-x86_64') },
      signature_not_text: { body: release, sig: goodSig, manifestSignature: 5 },
      valid: { body: release, sig: goodSig },
    };

    // This build with the test key as its release key, in a folder of its own.
    const appDir = join(work, 'app');
    execFileSync('mkdir', ['-p', appDir]);
    const app = join(appDir, 'zarn-vantor');
    copyFileSync(APP, app);
    const config = JSON.parse(readFileSync(join(dirname(THIS), '..', '..', 'config', 'app.json'), 'utf8'));
    const shippedKey = Buffer.from(config.plugins.updater.pubkey);
    const binary = readFileSync(app);
    const at = binary.indexOf(shippedKey);
    assert.ok(at > 0 && binary.indexOf(shippedKey, at + 1) < 0, 'the release key appears once in the executable');
    assert.equal(b64(testPub).length, shippedKey.length);
    Buffer.from(b64(testPub)).copy(binary, at);
    writeFileSync(app, binary, { mode: 0o755 });
    const original = sha256(binary);

    // The stand-in update server.
    let current = 'flipped';
    const requests = [];
    const server = createServer(
      { cert: readFileSync(process.env.ZV_STANDIN_CERT), key: readFileSync(process.env.ZV_STANDIN_KEY) },
      (req, res) => {
        requests.push(`${req.method} ${req.headers.host}${req.url}`);
        if (req.url === MANIFEST_PATH) {
          res.setHeader('content-type', 'application/json');
          res.end(JSON.stringify({
            version: '1.2.0',
            notes: 'FIXES\n- A test release.\n',
            pub_date: '2026-07-01',
            platforms: {
              'linux-x86_64': {
                url: `https://${HOST}/zarn-vantor/release-${current}`,
                signature: cases[current].manifestSignature ?? b64(cases[current].sig),
              },
            },
          }));
        } else if (req.url === `/zarn-vantor/release-${current}`) {
          res.end(cases[current].body);
        } else {
          res.statusCode = 404;
          res.end();
        }
      },
    );
    await new Promise((r) => server.listen(443, '127.0.0.1', r));
    undo.push(() => server.close());

    // What installs killed before their rename left: one of a process that has ended, and one named for this
    // journey's own process, which a live process may still be writing.
    const ended = spawnSync('true').pid;
    const leftover = join(appDir, `zarn-vantor.tmp-${ended}-0`);
    const owned = join(appDir, `zarn-vantor.tmp-${process.pid}-0`);
    writeFileSync(leftover, release, { mode: 0o755 });
    writeFileSync(owned, release, { mode: 0o755 });

    const s = await startSession({ home, keepHome: true, app });
    undo.push(() => s.cleanup());
    const { driver } = s;
    await waitFor(async () => !existsSync(leftover), GATE_WAIT, 'the leftover install removed at the start');
    assert.ok(existsSync(owned), 'a temporary a live process may own stays');
    rmSync(owned);
    await passFirstRun(driver);
    assert.deepEqual(requests, [], 'nothing is asked of the server while the user has not allowed it');

    await driver.findElement(By.xpath("//button[contains(@class,'menu-trigger') and text()='Help']")).click();
    await driver.findElement(By.xpath("//*[@role='menuitem' and contains(., 'Version History')]")).click();
    await waitGate(driver, '.version-history');
    assert.deepEqual(requests, []);
    // It opens on the version shown, not on the setting: a stray Space turns nothing on.
    await waitFor(() => driver.executeScript("return !!document.activeElement?.matches('.version-history__version--active')"), GATE_WAIT,
      'focus on the version shown');
    await driver.actions({ async: true }).sendKeys(Key.SPACE).perform();
    assert.equal(await driver.executeScript("return document.querySelector('.version-history__settings input[type=checkbox]').checked"), false);
    await saveScreenshot(driver, 'updater-0-opened.png');
    assert.deepEqual(requests, []);
    const click = async (action) => driver.findElement(By.css(`.version-history [data-action="${action}"]`)).click();
    const waitAction = (action) => waitGate(driver, `.version-history [data-action="${action}"]`);

    const signatureFailures = () => auditChain(home).filter((e) => e.eventType === 'audit.app.update_signature_failed').length;
    const unchanged = (name) => {
      assert.equal(sha256(readFileSync(app)), original, `${name}: the program is unchanged`);
      assert.deepEqual(readdirSync(appDir), ['zarn-vantor'], `${name}: nothing is left beside it`);
    };

    // A platform entry whose signature is not text: the check answers (it used to never return) with the
    // manifest's error, and nothing is downloaded.
    current = 'signature_not_text';
    await click('check');
    await waitGate(driver, '.version-history__error');
    assert.ok(!requests.some((r) => r.includes('/release-')), JSON.stringify(requests));
    unchanged(current);
    let failures = signatureFailures();

    for (const name of ['flipped', 'other_key', 'truncated', 'older_version', 'other_platform']) {
      current = name;
      await click('check');
      await waitAction('download');
      await click('download');
      const box = await waitGate(driver, '.version-history__error[data-code="signature_failed"]');
      assert.equal(await box.getText(), SIGNATURE_TEXT, name);
      if (name === 'flipped') await saveScreenshot(driver, 'updater-1-signature-refused.png');
      unchanged(name);
      failures += 1;
      await waitFor(async () => signatureFailures() >= failures, GATE_WAIT, `${name}: the signature failure sealed`);
    }
    assert.ok(requests.includes(`GET ${HOST}${MANIFEST_PATH}`), JSON.stringify(requests));

    // The release files the app holds open: unnamed files of the release's size.
    const held = () => s.pids().flatMap((pid) => readdirSync(`/proc/${pid}/fd`).flatMap((fd) => {
      const link = `/proc/${pid}/fd/${fd}`;
      try {
        return readlinkSync(link).endsWith(' (deleted)') && statSync(link).size === release.length ? [link] : [];
      } catch {
        return []; // closed meanwhile
      }
    }));
    assert.deepEqual(held(), [], 'a refused release is not held');
    const checkAndDownload = async (round) => {
      current = 'valid';
      const found = await invoke(driver, 'plugin:updater|check');
      assert.ok(found.ok?.rid, JSON.stringify(found));
      assert.deepEqual(held(), [], `${round}: the check let go of the last download`);
      assert.deepEqual(await invoke(driver, 'plugin:updater|download', { rid: found.ok.rid }), { ok: null });
      assert.equal(held().length, 1, `${round}: one release held`);
      return found.ok.rid;
    };
    for (let round = 1; round <= 3; round += 1) await checkAndDownload(`round ${round}`);
    // A check that finds no release lets go as well.
    current = 'signature_not_text';
    assert.ok((await invoke(driver, 'plugin:updater|check')).err);
    assert.deepEqual(held(), [], 'a failed check let go of the last download');
    const rid = await checkAndDownload('after the failed check');
    // Changed after its check (the file written through the app's own descriptor): the install is refused,
    // replaces nothing, and the release is let go of.
    const fd = openSync(held()[0], 'r+');
    writeSync(fd, Buffer.from([release[20] ^ 0x01]), 0, 1, 20);
    closeSync(fd);
    const refused = await invoke(driver, 'plugin:updater|install', { rid });
    assert.match(refused.err ?? '', /signature verification failed/, JSON.stringify(refused));
    assert.deepEqual(held(), [], 'a refused install lets go of its release');
    unchanged('refused install');

    current = 'valid';
    await click('check');
    await waitAction('download-restart');
    assert.deepEqual(await texts(driver, '.version-history__version--active'), ['1.2.0New']);
    await saveScreenshot(driver, 'updater-2-available.png');
    await click('download-restart');
    const field = await waitGate(driver, '.version-history__confirm input');
    const install = await driver.findElement(By.css('.version-history__confirm [data-action="install"]'));
    await field.sendKeys('update');
    assert.equal(await install.isEnabled(), false);
    await field.clear();
    await field.sendKeys(' UPDATE ');
    assert.equal(await install.isEnabled(), true);
    await saveScreenshot(driver, 'updater-3-confirm.png');
    await install.click();

    // The new program replaced the old one and was started in its place.
    const marker = join(home, 'zv-updated');
    await waitFor(async () => existsSync(marker), GATE_WAIT, 'the restarted release');
    assert.match(readFileSync(marker, 'utf8'), /^zarn-vantor 1\.2\.0\n/);
    assert.equal(sha256(readFileSync(app)), sha256(release));
    assert.deepEqual(readdirSync(appDir), ['zarn-vantor']);
  });
}
