import { describe, expect, it } from 'vitest';
import { families, groupByMonth, preview, sessionStartMs, shortHash } from './format';
import { createRequestGuard, loadOlder } from './paging';

interface E {
  id: string;
  ts: number;
}

// A chain read as the core answers it: newest first, strictly before the
// given time, at most `limit`.
function chain(times: number[]) {
  const all: E[] = times.map((ts, i) => ({ id: `e${i}`, ts }));
  const newestFirst = [...all].reverse();
  const reads: (number | null)[] = [];
  const read = async (before: number | null, limit: number) => {
    reads.push(before);
    return newestFirst.filter((e) => before === null || e.ts < before).slice(0, limit);
  };
  return { all, read, reads };
}

async function pageAll(times: number[], pageSize: number, cap = 1000) {
  const c = chain(times);
  let list = await c.read(null, pageSize);
  let end = list.length < pageSize;
  let pages = 0;
  while (!end && list.length < cap && pages < 100) {
    const r = await loadOlder(list, c.read, (e) => e.id, (e) => e.ts, cap, pageSize);
    list = r.list;
    end = r.end;
    pages += 1;
  }
  return { list, end, c };
}

describe('paging older entries', () => {
  it('shows every entry exactly once when a page boundary splits a millisecond', async () => {
    // Five entries share t=100 and the page of 4 ends in the middle of them.
    const times = [90, 95, 100, 100, 100, 100, 100, 110, 120];
    const { list, end } = await pageAll(times, 4);
    expect(end).toBe(true);
    const ids = list.map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids.sort()).toEqual(times.map((_, i) => `e${i}`).sort());
  });

  it('ends after a day of exactly one page', async () => {
    const c = chain(Array.from({ length: 200 }, (_, i) => 1000 + i));
    const first = await c.read(null, 200);
    const r = await loadOlder(first, c.read, (e) => e.id, (e) => e.ts, 1000);
    expect(r).toEqual({ list: first, end: true });
    // The read asked up to and including the oldest shown millisecond.
    expect(c.reads.at(-1)).toBe(1001);
  });

  it('moves past a millisecond that holds more than the core reads at once', async () => {
    const times = [...Array.from({ length: 3 }, () => 50), ...Array.from({ length: 10 }, () => 100)];
    const c = chain(times);
    let list = await c.read(null, 4);
    let end = false;
    for (let i = 0; i < 10 && !end; i++) ({ list, end } = await loadOlder(list, c.read, (e) => e.id, (e) => e.ts, 1000, 4, 6));
    expect(end).toBe(true);
    // The older entries are still reached, none twice.
    const ids = list.map((e) => e.id);
    expect(ids).toEqual(expect.arrayContaining(['e0', 'e1', 'e2']));
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('stops at the cap', async () => {
    const { list } = await pageAll(Array.from({ length: 1500 }, (_, i) => i), 200);
    expect(list).toHaveLength(1000);
  });
});

describe('request guard', () => {
  it('keeps only the newest request current', () => {
    const g = createRequestGuard();
    const a = g.next();
    const b = g.next();
    expect(g.isCurrent(a)).toBe(false);
    expect(g.isCurrent(b)).toBe(true);
    g.cancel();
    expect(g.isCurrent(b)).toBe(false);
  });
});

describe('viewer formatting', () => {
  it('shortens hashes, groups months and finds families', () => {
    expect(shortHash('a'.repeat(64))).toHaveLength(21);
    expect(shortHash('x'.repeat(24))).toBe('x'.repeat(24));
    expect(groupByMonth(['2026-04-30', '2026-05-01', '2026-05-18'], 'en')).toEqual([
      { key: '2026-04', label: 'April 2026', dates: ['2026-04-30'] },
      { key: '2026-05', label: 'May 2026', dates: ['2026-05-01', '2026-05-18'] },
    ]);
    expect(groupByMonth(['2026-13-01'], 'en')[0].label).toBe('2026-13');
    expect(groupByMonth(['2026-05-01'], 'de')[0].label).toBe('Mai 2026');
    expect(families(['audit.vault.tamper_detected', 'plain', 'audit.vault.x', 'ai_chat.send'])).toEqual(['ai_chat.send', 'audit.vault']);
    expect(preview('a\n\tb  c')).toBe('a b c');
    expect(preview('x'.repeat(121))).toBe(`${'x'.repeat(117)}…`);
  });
});

describe('the start of a session in a log export', () => {
  const rows = [
    { sessionId: 'kept_session_01', timestampMs: 1_700_000_000_500 },
    { sessionId: 'gone_session_01', timestampMs: 1_700_000_002_000 },
    { sessionId: 'gone_session_01', timestampMs: 1_700_000_001_000 },
  ];
  const now = 1_800_000_000_000;
  it.each([
    ['a kept session: its own record', '2023-11-14T22:00:00.000Z', 'kept_session_01', Date.parse('2023-11-14T22:00:00.000Z')],
    ['a deleted session: its earliest row', undefined, 'gone_session_01', 1_700_000_001_000],
    ['a record whose date does not read: the earliest row', 'soon', 'kept_session_01', 1_700_000_000_500],
    ['no record and no row: now', undefined, 'never_seen_0001', now],
  ])('%s', (_case, createdAt, sessionId, want) => {
    expect(sessionStartMs(createdAt, rows, sessionId, now)).toBe(want);
  });
});
