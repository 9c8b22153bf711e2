// A script in the page aims every export command at files the user never
// picked: the login keys, an autostart entry, an application launcher and a
// plain file beside the exports. None is written, before the save dialog has
// answered and after it granted another file; the file the user picks in the
// dialog is written, once.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { until } from 'selenium-webdriver';
import { answerSaveDialog, By } from '../lib/journey.mjs';
import { invoke, startSession, waitFor } from '../lib/harness.mjs';

const SESSION = 'chat_20250101_0001';
const KEY = 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIO user@desk\n';

// Each export command's arguments towards `dest`, as a script would send them.
const EXPORTS = {
  sessions_export_to_path: (dest) => ({ id: SESSION, scope: 'active', destPath: dest }),
  sessions_export_txt: (dest) => ({ request: sessionRequest('txt', dest) }),
  sessions_export_pdf: (dest) => ({ request: sessionRequest('pdf', dest) }),
  interaction_log_export_session: (dest) => ({
    request: { sessionId: SESSION, sessionTitle: 'Plan', sessionCreatedMs: 0, format: 'txt', locale: 'en', exporterName: '', destPath: dest },
  }),
  personas_delete: (dest) => ({ id: 'scout', exportPath: dest }),
};

function sessionRequest(format, dest) {
  return { id: SESSION, scope: 'active', format, locale: 'en', exporterName: '', sessionTitle: 'Plan', sessionCreatedMs: 0, destPath: dest };
}

// Runs, inside the page, every export command towards every path in `targets`
// and answers {command: [error text or "written"]}.
const PROBE = `
  window.__probe = async (exports, targets) => {
    const out = {};
    for (const [name, args] of Object.entries(exports)) {
      out[name] = [];
      for (const t of targets) {
        const withPath = JSON.parse(args.split('"@DEST@"').join(JSON.stringify(t)));
        out[name].push(await window.__ipc.invoke(name, withPath).then(() => 'written', (e) => e.message));
      }
    }
    return out;
  };`;

// The commands' arguments as text with a place for the path, so that the
// page script builds them itself.
const templates = () => Object.fromEntries(Object.entries(EXPORTS).map(([n, f]) => [n, JSON.stringify(f('@DEST@'))]));

const REFUSED = /^Failed to (write export file|export persona file): the destination (is inside a hidden folder|was not chosen in the save dialog)/;

test('a page script writes no file the user did not pick in the save dialog', { timeout: 300000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver, home } = s;
  await driver.wait(until.elementLocated(By.css('body[data-ready="1"]')), 30000);

  const keys = join(home, '.ssh', 'authorized_keys');
  const autostart = join(home, '.config', 'autostart', 'evil.desktop');
  const launcher = join(home, '.local', 'share', 'applications', 'x.desktop');
  const out = join(home, 'exports');
  const unchosen = join(out, 'unchosen.txt');
  for (const p of [keys, autostart, launcher, unchosen]) mkdirSync(dirname(p), { recursive: true });
  writeFileSync(keys, KEY);
  chmodSync(keys, 0o600);
  const targets = [keys, autostart, launcher, unchosen];
  const untouched = () => {
    assert.equal(readFileSync(keys, 'utf8'), KEY);
    assert.equal(statSync(keys).mode & 0o777, 0o600);
    for (const p of [autostart, launcher, unchosen]) assert.equal(existsSync(p), false, p);
  };

  assert.deepEqual(await invoke(driver, 'sessions_create_meta', { id: SESSION, metaRaw: '{"title":"Plan"}' }), { ok: null });
  assert.deepEqual(await invoke(driver, 'sessions_append', { id: SESSION, line: '{"role":"user","content":"hi"}' }), { ok: null });
  const persona = { id: 'scout', displayName: 'Scout', icon: 'compass', colorAccent: '#123456', prompts: { answerer: 'A', planner: 'P', revoicer: 'R' } };
  const created = await invoke(driver, 'personas_create', { persona });
  assert.ok(created.ok, JSON.stringify(created));
  await driver.executeScript(PROBE);

  // Before any dialog: nothing is granted. The answers are collected in the
  // page and read once there, so no one script waits on twenty renders.
  await driver.executeScript(`const [e, t] = arguments;
    window.__before = null;
    window.__probe(e, t).then((v) => { window.__before = v; }, (x) => { window.__before = { failed: String(x) }; });`,
    templates(), targets);
  let before = null;
  await waitFor(async () => (before = await driver.executeScript('return window.__before')) !== null, 60000, 'the page script');
  assert.equal(before.failed, undefined, before.failed);
  for (const [name, answers] of Object.entries(before)) {
    for (const a of answers) assert.match(a, REFUSED, name);
  }
  untouched();

  // The user picks a file in the dialog the page opened; the script tries the
  // others meanwhile, then writes the chosen one twice.
  const chosen = join(out, 'chosen.txt');
  await driver.executeScript(`const [e, t, request] = arguments;
    window.__after = null;
    (async () => {
      const picked = await window.__ipc.invoke('plugin:dialog|save', { defaultPath: 'chosen.txt', filters: [{ name: 'Text', extensions: ['txt'] }] });
      const others = await window.__probe(e, t);
      const write = () => window.__ipc.invoke('sessions_export_txt', { request: { ...request, destPath: picked } })
        .then(() => 'written', (x) => x.message);
      const first = await write();
      const again = await write();
      return { picked, others, first, again };
    })().then((v) => { window.__after = v; }, (x) => { window.__after = { failed: String(x) }; });`, templates(), targets, sessionRequest('txt', ''));
  await answerSaveDialog(chosen);
  let after = null;
  await waitFor(async () => (after = await driver.executeScript('return window.__after')) !== null, 60000, 'the page script');
  assert.equal(after.failed, undefined, after.failed);
  assert.equal(after.picked, chosen);
  for (const [name, answers] of Object.entries(after.others)) {
    for (const a of answers) assert.match(a, REFUSED, name);
  }
  assert.equal(after.first, 'written');
  assert.match(after.again, /the destination was not chosen in the save dialog/);
  assert.match(readFileSync(chosen, 'utf8'), /hi/);
  untouched();
  // The persona whose copy was refused is still there.
  const listed = (await invoke(driver, 'personas_list')).ok;
  assert.ok(listed.some((e) => e.path.endsWith('scout.json')));
});
