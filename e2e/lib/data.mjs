// Reads what the app keeps in a journey's data directory: the audit chain
// (hot and cold, oldest first), interaction-log rows and the state file. The
// app writes while these read: files that come and go, and lines half
// written, are passed over rather than failing the read.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export const APP_DIR = 'com.tamberlinsystems.zarn-vantor';

export const dataDir = (home) => join(home, 'data', APP_DIR);

// Every record of the JSON-lines files below the vault that `keep` accepts, in file order.
function jsonLines(home, keep) {
  const out = [];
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

// Every audit seal on disk, oldest first: a journey may cross a day.
export function auditChain(home) {
  return jsonLines(home, (r) => typeof r.eventType === 'string' && typeof r.sealHash === 'string').sort(
    (a, b) => a.timestampMs - b.timestampMs || a.chainPosition - b.chainPosition,
  );
}

export const auditEvents = (home) => auditChain(home).map((e) => e.eventType);

// Interaction-log rows on disk, in file order.
export const interactionRows = (home) => jsonLines(home, (r) => typeof r.direction === 'string' && r.schemaVersion === 1);

// The state file, or null while there is none (or it is being replaced).
export function readState(home) {
  try {
    return JSON.parse(readFileSync(join(dataDir(home), 'reze-zadado-state.json'), 'utf8'));
  } catch {
    return null;
  }
}
