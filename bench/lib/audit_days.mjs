// Audit days for benchmarks: linked, sealed lines written as the vault
// writes them (fields in order, the seal hash over the hashed fields and the
// event type), so that the app reads and verifies them as its own.
import { createHash } from 'node:crypto';
import { writeFileSync } from 'node:fs';

export const EMPTY_CHAIN_HASH = '0'.repeat(64);
const sha256 = (text) => createHash('sha256').update(text).digest('hex');

// The UTC day key of a time.
export const dayKey = (ms) => new Date(ms).toISOString().slice(0, 10);

// Writes `lines` seals timed from `startMs` on, one millisecond apart, as the
// chain file `chain` and its anchor `anchor`; answers the last seal hash.
export function writeAuditDay(chain, anchor, lines, startMs) {
  const device = sha256('linux|x86_64|bench');
  const fixed = [sha256('local-unknown'), sha256('model:none'), sha256('route:local')];
  const payload = sha256('{}');
  let previous = EMPTY_CHAIN_HASH;
  let out = [];
  writeFileSync(chain, '');
  for (let i = 0; i < lines; i += 1) {
    const ts = startMs + i;
    const eventType = `audit.bench.event_${i % 7}`;
    const timestampHash = sha256(String(ts));
    const sealHash = sha256([device, ...fixed, timestampHash, payload, previous, eventType].join('|||'));
    out.push(JSON.stringify({
      schemaVersion: 1, eventType, timestampMs: ts, deviceHash: device, authenticatorHash: fixed[0],
      activeModelHash: fixed[1], routeModelHash: fixed[2], timestampHash, payloadHash: payload,
      previousHash: previous, riskTier: 'low', approved: true, sealHash,
    }));
    previous = sealHash;
    if (out.length === 10000) {
      writeFileSync(chain, `${out.join('\n')}\n`, { flag: 'a' });
      out = [];
    }
  }
  if (out.length > 0) writeFileSync(chain, `${out.join('\n')}\n`, { flag: 'a' });
  writeFileSync(anchor, previous);
  return previous;
}
