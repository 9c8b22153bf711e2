// Small formatting helpers shared by the two vault viewers.

export function shortHash(value: string): string {
  return value.length <= 24 ? value : `${value.slice(0, 12)}…${value.slice(-8)}`;
}

export function localTime(ms: number, locale?: string): string {
  try {
    const d = new Date(ms);
    if (Number.isNaN(d.getTime())) return String(ms);
    return d.toLocaleString(locale, {
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
  } catch {
    return String(ms);
  }
}

export function isoTime(ms: number): string {
  try {
    return new Date(ms).toISOString();
  } catch {
    return '';
  }
}

export function utcDate(ms: number): string | null {
  const iso = isoTime(ms);
  return iso ? iso.slice(0, 10) : null;
}

const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

export function monthLabel(key: string): string {
  const parts = key.split('-');
  if (parts.length !== 2) return key;
  const [year, month] = parts;
  const n = Number(month);
  return Number.isInteger(n) && n >= 1 && n <= 12 ? `${MONTHS[n - 1]} ${year}` : `${key} ${year}`;
}

export interface MonthGroup {
  key: string;
  label: string;
  dates: string[];
}

// Consecutive dates of one month form a group, in the order given.
export function groupByMonth(dates: readonly string[]): MonthGroup[] {
  const groups: MonthGroup[] = [];
  for (const date of dates) {
    const key = date.slice(0, 7);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.dates.push(date);
    else groups.push({ key, label: monthLabel(key), dates: [date] });
  }
  return groups;
}

// "audit.privacy_filter.bypass_enabled" → "audit.privacy_filter"; a type
// without a dot has no family.
export function eventFamily(eventType: string): string | null {
  const parts = eventType.split('.');
  return parts.length >= 2 ? `${parts[0]}.${parts[1]}` : null;
}

export function families(types: Iterable<string>): string[] {
  const out = new Set<string>();
  for (const t of types) {
    const f = eventFamily(t);
    if (f) out.add(f);
  }
  return [...out].sort();
}

export function preview(content: string): string {
  const one = content.replace(/\s+/g, ' ').trim();
  return one.length > 120 ? `${one.slice(0, 117)}…` : one;
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

// When a session began, for an export of its log rows: the session's own
// record while it exists, else (deleted, or a date that does not read) its
// earliest row, and the present moment only when there is neither.
export function sessionStartMs(
  createdAt: string | null | undefined,
  rows: readonly { sessionId: string; timestampMs: number }[],
  sessionId: string,
  now: number,
): number {
  const created = createdAt ? Date.parse(createdAt) : NaN;
  if (Number.isFinite(created)) return created;
  let first = Infinity;
  for (const r of rows) if (r.sessionId === sessionId && Number.isFinite(r.timestampMs)) first = Math.min(first, r.timestampMs);
  return Number.isFinite(first) ? first : now;
}
