// Paging newest-first lists backwards with a read that takes a strict "before"
// timestamp. Asking for entries before the oldest shown timestamp would skip
// for ever every entry that shares that millisecond but did not fit the last
// page (fast seals share milliseconds). So each page asks for entries up to
// and including the oldest shown millisecond, and drops what is already shown.

export const PAGE_SIZE = 200;

export interface PageRead<T> {
  (beforeTimestampMs: number, limit: number): Promise<T[]>;
}

export interface OlderPage<T> {
  list: T[];
  end: boolean;
}

// Reads the page older than `shown` (newest first) and answers the merged
// list, cut to `cap`, and whether the end was reached. The entries already
// shown in the oldest millisecond come back first in such a read, so the read
// asks for that many more than a page. Only when even that is more than the
// core reads at once does it step past the millisecond, so it never asks for
// the same page for ever.
export async function loadOlder<T>(
  shown: readonly T[],
  read: PageRead<T>,
  key: (item: T) => string,
  time: (item: T) => number,
  cap: number,
  pageSize = PAGE_SIZE,
  readCap = Number.POSITIVE_INFINITY,
): Promise<OlderPage<T>> {
  if (shown.length === 0) return { list: [...shown], end: true };
  const oldest = time(shown[shown.length - 1]);
  const seen = new Set(shown.map(key));
  const sameMs = shown.filter((item) => time(item) === oldest).length;
  const limit = Math.min(sameMs + pageSize, readCap);
  let page = await read(oldest + 1, limit);
  let fresh = page.filter((item) => !seen.has(key(item)));
  let full = page.length >= limit;
  if (fresh.length === 0 && full) {
    page = await read(oldest, pageSize);
    fresh = page.filter((item) => !seen.has(key(item)));
    full = page.length >= pageSize;
  }
  if (fresh.length === 0) return { list: [...shown], end: true };
  return { list: [...shown, ...fresh].slice(0, cap), end: !full };
}

// Answers to reads that were overtaken by a newer request are dropped: a late
// answer for an earlier choice never replaces the list of the later one.
export interface RequestGuard {
  next(): number;
  isCurrent(token: number): boolean;
  cancel(): void;
}

export function createRequestGuard(): RequestGuard {
  let current = 0;
  return {
    next: () => ++current,
    isCurrent: (token) => token === current,
    cancel: () => {
      current += 1;
    },
  };
}
