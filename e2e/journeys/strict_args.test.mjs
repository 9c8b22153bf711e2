// The page's calls, read strictly all the way: arguments that do not read
// (a lone surrogate anywhere) refuse the call with why and where instead of
// running it with none, a command name that does not read is refused as what
// it is, and an over-long name comes back quoted in part.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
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

  // The window goes on answering.
  assert.deepEqual((await invoke(driver, 'get_shell_status')).ok?.phase, 3);
});
