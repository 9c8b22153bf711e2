// Reads what the app keeps in a journey's data directory: the audit chain
// (hot and cold, oldest first) and its seals' payloads, interaction-log rows
// and the state file. The
// app writes while these read: files that come and go, and lines half
// written, are passed over rather than failing the read.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';

export const APP_DIR = 'com.tamberlinsystems.zarn-vantor';

export const dataDir = (home) => join(home, 'data', APP_DIR);

// Calls `visit` with the path of every file below `dir`; a folder that goes
// away meanwhile is passed over.
function eachFile(dir, visit) {
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const entry of entries) {
    const p = join(dir, entry.name);
    if (entry.isDirectory()) eachFile(p, visit);
    else if (entry.isFile()) visit(p);
  }
}

// Every record of the JSON-lines files below the vault that `keep` accepts, in file order.
function jsonLines(home, keep) {
  const out = [];
  eachFile(join(dataDir(home), 'vault'), (p) => {
    if (!p.endsWith('.jsonl')) return;
    let text;
    try {
      text = readFileSync(p, 'utf8');
    } catch {
      return;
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
  });
  return out;
}

// Every audit seal on disk, oldest first: a journey may cross a day.
export function auditChain(home) {
  return jsonLines(home, (r) => typeof r.eventType === 'string' && typeof r.sealHash === 'string').sort(
    (a, b) => a.timestampMs - b.timestampMs || a.chainPosition - b.chainPosition,
  );
}

export const auditEvents = (home) => auditChain(home).map((e) => e.eventType);

// The seals of one event type, oldest first, each with the payload its meta
// line beside the chain holds (null when it has none).
export function sealedPayloads(home, eventType) {
  const payloads = new Map(
    jsonLines(home, (r) => typeof r.sealHash === 'string' && r.payload !== undefined && r.eventType === undefined).map((m) => [m.sealHash, m.payload]),
  );
  return auditChain(home)
    .filter((e) => e.eventType === eventType)
    .map((e) => ({ ...e, payload: payloads.get(e.sealHash) ?? null }));
}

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

// The files below the data directory whose bytes hold `text`, as paths
// relative to it: where a word the user typed was kept.
export function filesHolding(home, text) {
  const root = dataDir(home);
  const out = [];
  eachFile(root, (p) => {
    try {
      if (readFileSync(p).includes(text)) out.push(relative(root, p));
    } catch {
      // Gone while read.
    }
  });
  return out.sort();
}

// The saved sessions' meta records in a scope ("active" or "archive").
export function sessionMetas(home, scope = 'active') {
  const dir = join(dataDir(home), 'sessions', scope);
  let names;
  try {
    names = readdirSync(dir).filter((n) => n.endsWith('.meta.json'));
  } catch {
    return [];
  }
  const out = [];
  for (const n of names) {
    try {
      out.push(JSON.parse(readFileSync(join(dir, n), 'utf8')));
    } catch {
      // Being replaced.
    }
  }
  return out;
}
