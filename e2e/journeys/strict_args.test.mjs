// The page's calls, read strictly all the way: arguments that do not read
// (a lone surrogate anywhere) refuse the call with why and where instead of
// running it with none, a command name that does not read is refused as what
// it is, and an over-long name comes back quoted in part.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { bigCallAnswer, bigCallWithStatus, MANY_KEYS_CALLS } from '../lib/big_calls.mjs';
import { holds, invoke, startSession, waitFor } from '../lib/harness.mjs';
import { fileChoosers } from '../lib/save_dialog.mjs';

const READY = By.css('body[data-ready="1"]');
const LONE = 'a lone surrogate (\\ud800-\\udfff) is not Unicode text';

// A call whose name and arguments are written as script: a lone surrogate
// cannot cross WebDriver's own transfer, so it is made in the page.
const call = (driver, nameScript, argsScript) =>
  driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__ipc.invoke(${nameScript}, ${argsScript}).then(
      (v) => done({ ok: v }),
      (e) => done({ err: e.message, size: JSON.stringify(e.value ?? null).length }));`);

test('arguments and names that do not read are refused with why and where', { timeout: 90000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await driver.wait(until.elementLocated(READY), 30000);

  const cases = [
    ["'sessions_load'", "{ id: 'x', scope: '\\ud800' }",
      `invalid args \`scope\` for command \`sessions_load\`: invalid text at \`scope\`: ${LONE}`],
    ["'open_url_in_browser'", "{ url: 'https://example.org/', note: '\\ud800' }",
      `invalid args \`note\` for command \`open_url_in_browser\`: invalid text at \`note\`: ${LONE}`],
    ["'plugin:dialog|save'", "{ title: '\\ud800', defaultPath: 'evil.txt', filters: [{ name: 'Text', extensions: ['txt'] }] }",
      `invalid args \`title\` for command \`plugin:dialog|save\`: invalid text at \`title\`: ${LONE}`],
    ["'plugin:dialog|save'", "{ options: { defaultPath: 'evil.txt', filters: [{ name: 'T\\udc00', extensions: ['txt'] }] } }",
      `invalid args \`options\` for command \`plugin:dialog|save\`: invalid text at \`options.filters[0].name\`: ${LONE}`],
  ];
  for (const [name, args, error] of cases) {
    const r = await call(driver, name, args);
    assert.equal(r.err, error, `${name} ${args}`);
  }
  // The refused save opened nothing.
  await holds(async () => fileChoosers().length === 0, 1500, 'no save dialog on the display');

  // A name that does not read: refused as such, and the log says so.
  const unreadable = await call(driver, "'get_shell_status\\ud800'", '{}');
  assert.equal(unreadable.err, `IPC refused: the message does not read: invalid text at \`name\`: ${LONE}`);
  await waitFor(async () => s.log().includes("refused a message of the app's page that does not read: invalid text at `name`"),
    5000, 'the log to name the unreadable message');
  assert.ok(!s.log().includes("refused a message from outside the app's page"), 'no message was taken for another page\'s');

  // An over-long name, of a command and of a plugin, comes back quoted in part.
  const long = await call(driver, "'n'.repeat(100000)", '{}');
  assert.equal(long.err, `Command ${'n'.repeat(200)}\u2026 (100000 bytes) not found`);
  const plugin = await call(driver, "'plugin:' + 'p'.repeat(100000) + '|save'", '{}');
  assert.ok(plugin.err && plugin.size < 1000, `plugin name answer of ${plugin.size} bytes: ${plugin.err?.slice(0, 120)}`);
  const longKey = await call(driver, "'sessions_load'", "{ ['k'.repeat(100000)]: '\\ud800' }");
  assert.ok(longKey.size < 1000, `key answer of ${longKey.size} bytes`);

  // A name holding a line of its own, or a NUL, is quoted in the log's line
  // with them escaped: no forged line, nothing of the line hidden.
  await call(driver, "'x\\n[shell] FORGED over-limit line'", '{ a: Array.from({ length: 70000 }, (_, i) => i) }');
  await call(driver, "'y\\u0000[shell] hidden'", '{ a: Array.from({ length: 70000 }, (_, i) => i) }');
  await waitFor(async () => s.log().includes('[shell] refused a call of "y\\u0000[shell] hidden" whose arguments hold more'),
    5000, 'the log to name the call with a NUL');
  assert.ok(s.log().includes('[shell] refused a call of "x\\n[shell] FORGED over-limit line" whose arguments hold more'));
  assert.ok(!/^\[shell\] FORGED/m.test(s.log()), 'no forged line in the log');

  // The window goes on answering.
  assert.deepEqual((await invoke(driver, 'get_shell_status')).ok?.phase, 3);
});

// A call whose arguments put a big structure where a few names belong is
// refused as its text is read, at the first value past what a call may hold:
// the save dialog with 2,000,000 filters (once answered after 7-43 s, the
// window answering nothing meanwhile) is refused where the reading stopped,
// opens nothing, and the call sent right behind it is answered. How soon is
// a figure of bench/page_calls.bench.mjs.
test('a call holding more than a call may is refused as it is read, the window answering meanwhile', { timeout: 120000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await driver.wait(until.elementLocated(READY), 30000);
  // Building two million filters in the page takes seconds on a busy machine:
  // a generous deadline for each round, never a measure of it.
  await driver.manage().setTimeouts({ script: 120000 });

  for (let round = 0; round < 3; round += 1) {
    const r = await driver.executeAsyncScript(`const done = arguments[0];
      const filters = Array.from({ length: 2000000 }, () => ({}));
      const sent = performance.now();
      const save = window.__ipc.invoke('plugin:dialog|save', { filters }).then(
        (v) => ({ ok: v }), (e) => ({ err: e.message, ms: performance.now() - sent }));
      const statusSent = performance.now();
      const status = window.__ipc.invoke('get_shell_status').then((v) => ({ phase: v.phase, waited: performance.now() - statusSent }));
      Promise.all([save, status]).then(([saved, answered]) => done({ saved, answered, bytes: JSON.stringify({ filters }).length }),
        (e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined);
    assert.ok(r.bytes > 6000000, `${r.bytes} bytes of arguments`);
    assert.equal(r.saved.err, 'invalid args `filters` for command `plugin:dialog|save`: more than 65536 values '
      + '(reading stopped at `filters[65534]`)');
    assert.equal(r.answered.phase, 3);
    console.log(`[journey] the save with 2,000,000 filters refused after ${Math.round(r.saved.ms)} ms (${r.bytes} bytes), `
      + `get_shell_status answered after ${Math.round(r.answered.waited)} ms`);
  }
  await holds(async () => fileChoosers().length === 0, 1500, 'no save dialog on the display');
  assert.ok(s.log().includes('[shell] refused a call of "plugin:dialog|save" whose arguments hold more than a call may: '
    + 'more than 65536 values'), 'the log names the refusal');
  assert.deepEqual((await invoke(driver, 'get_shell_status')).ok?.phase, 3);
  assert.equal(s.pids().length, 1);
});

// A call of sixty thousand keys (0.9 MB) to a command that reads its fields
// by key once held the window's thread for 9 to 29 s, every key looked up
// among all the others, and the call behind it waited as long. Each is
// answered now, and the small call sent behind it too; how soon is a figure
// of bench/page_calls.bench.mjs.
test('calls of sixty thousand keys are answered, and the call behind each too', { timeout: 600000 }, async (t) => {
  const s = await startSession();
  t.after(s.cleanup);
  const { driver } = s;
  await driver.wait(until.elementLocated(READY), 30000);
  // A generous deadline for each pair of answers, never a measure of them.
  await driver.manage().setTimeouts({ script: 120000 });
  for (const [name, args] of MANY_KEYS_CALLS) {
    const behind = await bigCallWithStatus(driver, name, args);
    assert.equal(behind.error, undefined, `${name}: ${behind.error}`);
    assert.equal(behind.phase, 3, name);
    const answer = await bigCallAnswer(driver, false);
    // Refused in a few words: the map is no record, the payload too large to seal.
    assert.equal(answer.ok, false, name);
    assert.ok(answer.v.length < 1000, `${name}: ${answer.v.slice(0, 200)}`);
  }
  assert.deepEqual((await invoke(driver, 'get_shell_status')).ok?.phase, 3);
});

