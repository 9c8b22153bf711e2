// Small formatting helpers shared by the two vault viewers.
import { formatDateTime } from '../i18n/format';

export function shortHash(value: string): string {
  return value.length <= 24 ? value : `${value.slice(0, 12)}…${value.slice(-8)}`;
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

// "2026-05" → "May 2026" in the chosen language; a key that is no month, as it is.
export function monthLabel(key: string, locale: string): string {
  const m = /^(\d{4})-(\d{2})$/.exec(key);
  const month = m ? Number(m[2]) : 0;
  if (!m || month < 1 || month > 12) return key;
  return formatDateTime(locale, Date.UTC(Number(m[1]), month - 1, 1), { year: 'numeric', month: 'long', timeZone: 'UTC' });
}

// "2026-05-18" as the chosen language writes a day; a key that is no day, as it is.
export function dayLabel(key: string, locale: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return key;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return formatDateTime(locale, ms, { year: 'numeric', month: 'long', day: 'numeric', timeZone: 'UTC' });
}

export interface MonthGroup {
  key: string;
  label: string;
  dates: string[];
}

// Consecutive dates of one month form a group, in the order given.
export function groupByMonth(dates: readonly string[], locale: string): MonthGroup[] {
  const groups: MonthGroup[] = [];
  for (const date of dates) {
    const key = date.slice(0, 7);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.dates.push(date);
    else groups.push({ key, label: monthLabel(key, locale), dates: [date] });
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
