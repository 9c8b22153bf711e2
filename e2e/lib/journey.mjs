// Helpers journeys share: the gates of a first run, the files of the data
// directory (audit chain, interaction rows, sessions), and a driver of the
// desktop's own save dialog.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { typeIntoSaveDialog } from './app.mjs';
import { GATE_WAIT, passFirstRun, present, texts, waitGate } from './gates.mjs';
import { ARTIFACTS, waitFor } from './harness.mjs';

export const APP_DIR = 'com.tamberlinsystems.zarn-vantor';

export const dataDir = (home) => join(home, 'data', APP_DIR);

function jsonLines(home, keep) {
  const out = [];
  // The app writes while this reads: temporary files come and go.
  const walk = (dir) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const p = join(dir, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.name.endsWith('.jsonl')) {
        let text;
        try {
          text = readFileSync(p, 'utf8');
        } catch {
          continue;
        }
        for (const line of text.split('\n')) {
          if (!line) continue;
          try {
            const rec = JSON.parse(line);
            if (keep(rec)) out.push(rec);
          } catch {
            // Not a record of this kind.
          }
        }
      }
    }
  };
  walk(join(dataDir(home), 'vault'));
  return out;
}

// Every audit seal on disk, oldest first.
export function auditChain(home) {
  return jsonLines(home, (r) => typeof r.eventType === 'string' && typeof r.sealHash === 'string').sort(
    (a, b) => a.timestampMs - b.timestampMs || a.chainPosition - b.chainPosition,
  );
}

export const auditEvents = (home) => auditChain(home).map((e) => e.eventType);

// Interaction-log rows on disk, in file order.
export const interactionRows = (home) => jsonLines(home, (r) => typeof r.direction === 'string' && r.schemaVersion === 1);

export function readState(home) {
  try {
    return JSON.parse(readFileSync(join(dataDir(home), 'reze-zadado-state.json'), 'utf8'));
  } catch {
    return null;
  }
}

export async function openModule(driver, id) {
  await driver.findElement(By.css(`.sidebar__module[data-module="${id}"]`)).click();
}

// Types a path into the desktop's save dialog (a GTK file chooser on the
// virtual display) and accepts it. The page cannot answer this dialog itself.
// The chooser's title is the program's name when the caller gives none; the
// main window carries the product's name.
export async function answerSaveDialog(path, timeoutMs = 30000, mainTitle = 'Zarn Vantor') {
  const env = { ...process.env };
  let win = '';
  const names = () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.'], { env, encoding: 'utf8', timeout: 15000, killSignal: 'SIGKILL' })
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((id) => {
          try {
            return [id, execFileSync('xdotool', ['getwindowname', id], { env, encoding: 'utf8', timeout: 15000, killSignal: 'SIGKILL' }).trim()];
          } catch {
            return [id, ''];
          }
        });
    } catch {
      return [];
    }
  };
  try {
    await waitFor(async () => {
      win = names().find(([, n]) => n !== '' && n !== mainTitle)?.[0] ?? '';
      return win !== '';
    }, timeoutMs, 'the save dialog');
  } catch (e) {
    throw new Error(`${e.message}; visible windows: ${JSON.stringify(names())}`);
  }
  await typeIntoSaveDialog(win, path, () => names().some(([id]) => id === win), timeoutMs);
  try {
    await waitFor(async () => existsSync(path), timeoutMs, `the file ${path}`);
  } catch (e) {
    try { execFileSync('convert', ['x:root', join(ARTIFACTS, 'save-dialog-failure.png')], { env }); } catch { /* no capture */ }
    throw e;
  }
}

export { By, GATE_WAIT, Key, passFirstRun, present, texts, waitGate };
