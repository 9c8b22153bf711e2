// Steps several journeys share: through the first-run gates into the shell,
// menu items, files of the data directory, and the native save dialog,
// answered on the virtual display the way a user would (type a path, Enter).
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { GATE_WAIT, passFirstRun, present, submitLock, wake } from './gates.mjs';
import { waitFor } from './harness.mjs';

export { GATE_WAIT, present, submitLock, wake };

export const APP_DIR = 'com.tamberlinsystems.zarn-vantor';

export const dataDir = (home) => join(home, 'data', APP_DIR);

// A new user's way into the shell, under the name the callers give.
export const throughFirstRun = (driver, { name = 'Journey User', password = 'correct horse 7' } = {}) =>
  passFirstRun(driver, { name, password });

export async function openMenuItem(driver, menuLabel, itemId) {
  for (const trigger of await driver.findElements(By.css('.menu-bar .menu-trigger'))) {
    if ((await trigger.getText()) === menuLabel) {
      await trigger.click();
      break;
    }
  }
  const item = await driver.wait(until.elementLocated(By.css(`.menu-item[data-item="${itemId}"]`)), 10000);
  await item.click();
}

// Every audit chain entry on disk (hot and cold), oldest first.
export function chainOnDisk(home) {
  const out = [];
  const walk = (dir) => {
    let names;
    try { names = readdirSync(dir); } catch { return; }
    for (const n of names) {
      const p = join(dir, n);
      if (statSync(p).isDirectory()) walk(p);
      else if (n.endsWith('.jsonl')) {
        for (const line of readFileSync(p, 'utf8').split('\n')) {
          try {
            const r = JSON.parse(line);
            if (typeof r.eventType === 'string' && typeof r.sealHash === 'string') out.push(r);
          } catch { /* not a chain line */ }
        }
      }
    }
  };
  walk(join(dataDir(home), 'vault'));
  return out.sort((a, b) => a.timestampMs - b.timestampMs);
}

// Each call has a deadline of its own: `windowactivate --sync` waits for the
// window manager, and a call that never returns would stall the whole journey.
export const xdo = (...args) =>
  execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 15000, killSignal: 'SIGKILL' });

function windowsOf(pid) {
  try {
    return xdo('search', '--onlyvisible', '--pid', String(pid), '--name', '').split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

function isFileChooser(win) {
  try {
    return execFileSync('xprop', ['-id', win, 'WM_WINDOW_ROLE'], { encoding: 'utf8', timeout: 15000, killSignal: 'SIGKILL' }).includes('GtkFileChooserDialog');
  } catch {
    return false;
  }
}

// Waits for the app's save dialog and saves to `path` (a new file in an
// existing folder). Call it while the click that opens the dialog is pending.
export async function answerSaveDialog(pids, path, timeoutMs = 30000) {
  let dialog = null;
  await waitFor(async () => {
    for (const pid of pids()) {
      dialog = windowsOf(pid).find(isFileChooser) ?? null;
      if (dialog) return true;
    }
    return false;
  }, timeoutMs, 'the save dialog');
  await typeIntoSaveDialog(dialog, path, () => pids().some((pid) => windowsOf(pid).includes(dialog)), timeoutMs);
}

// Types `path` into the save dialog `win` and accepts it, until `open()`
// says the dialog is gone. The name field may not take keys the moment the
// window maps, and under load the dialog may take a while to close: the path
// is typed again only while the dialog is still there.
export async function typeIntoSaveDialog(win, path, open, timeoutMs = 30000) {
  const deadline = Date.now() + Math.max(timeoutMs, 60000);
  let wait = 5000;
  while (Date.now() < deadline) {
    try {
      // Real (XTEST) key presses to the focused dialog: toolkits ignore
      // events sent to a window directly.
      xdo('windowactivate', '--sync', win);
      xdo('key', '--clearmodifiers', 'ctrl+a');
      xdo('type', '--delay', '5', path);
      xdo('key', 'Return');
    } catch {
      // The dialog went away meanwhile, or the display was slow to answer.
    }
    try {
      await waitFor(async () => !open(), Math.min(wait, Math.max(0, deadline - Date.now())), 'the save dialog to close');
      return;
    } catch {
      wait = Math.min(wait * 2, 15000); // still open: typed too early, or slow to close
    }
  }
  throw new Error('the save dialog did not take the path');
}
