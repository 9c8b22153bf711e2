// Every text the interface draws from a value (a count, a size, a date, a time,
// how long ago) is written here, in the chosen language's own forms: its digits,
// its separators, its units, its order of day and month, its hours.

// The tag the formatters are given for a language. Arabic is written with its
// own digits (٠١٢…) throughout, as the window's engine writes it by default;
// engines differ on that default, so it is named rather than left to each one.
export function intlLocale(code: string): string {
  return code === 'ar' ? 'ar-u-nu-arab' : code;
}

const cache = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat | Intl.RelativeTimeFormat>();

// Made once per language and options: a formatter costs far more to make than to use.
function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat | Intl.RelativeTimeFormat>(
  kind: string,
  locale: string,
  options: object,
  make: (tag: string) => T,
): T {
  const key = `${kind}|${locale}|${JSON.stringify(options)}`;
  let f = cache.get(key) as T | undefined;
  if (f === undefined) {
    try {
      f = make(intlLocale(locale));
    } catch {
      // A code the engine does not know is written as English writes it.
      f = make('en');
    }
    cache.set(key, f);
  }
  return f;
}

// A text someone wrote (a title, a name), set into a sentence of the
// interface: it keeps its own direction and leaves the sentence's alone, as
// <bdi> does in markup (first-strong isolate … pop directional isolate).
export function isolate(text: string): string {
  return `\u2068${text}\u2069`;
}

export function formatNumber(locale: string, n: number, options: Intl.NumberFormatOptions = {}): string {
  if (!Number.isFinite(n)) return String(n);
  return cached('n', locale, options, (tag) => new Intl.NumberFormat(tag, options)).format(n);
}

// A number with exactly `decimals` digits after the separator.
export function formatFixed(locale: string, n: number, decimals: number): string {
  return formatNumber(locale, n, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

// A value in a unit the engine names ('gigabyte', 'millisecond', 'percent',
// 'celsius'…), with `decimals` digits after the separator.
export function formatUnit(locale: string, n: number, unit: string, decimals = 0): string {
  return formatNumber(locale, n, {
    style: 'unit',
    unit,
    // A lone byte count reads better spelled out ("512 bytes") than as "512 byte".
    unitDisplay: unit === 'byte' ? 'long' : 'short',
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  });
}

// A span of values in one unit ("1–2 GB"), the unit written once where the
// language puts it.
export function formatUnitRange(locale: string, low: number, high: number, unit: string, decimals = 0): string {
  const whole = formatUnit(locale, high, unit, decimals);
  const highText = formatFixed(locale, high, decimals);
  return whole.replace(highText, `${formatFixed(locale, low, decimals)}–${highText}`);
}

const UNIT_NAMES: Record<string, string> = { KB: 'kilobyte', MB: 'megabyte', GB: 'gigabyte', TB: 'terabyte' };

// A text that gives sizes the way a fixed table writes them ("~2.5 GB",
// "1-2 GB"): each size in it rewritten in the language's digits, separators
// and units, with as many decimals as the table gave.
export function formatSizesIn(locale: string, text: string): string {
  return text.replace(/(\d+(?:\.\d+)?)(?:\s*-\s*(\d+(?:\.\d+)?))?\s*(KB|MB|GB|TB)\b/g, (_whole, a: string, b: string | undefined, unit: string) => {
    const decimals = Math.max(...[a, b ?? ''].map((n) => (n.split('.')[1] ?? '').length));
    const name = UNIT_NAMES[unit];
    return b === undefined ? formatUnit(locale, Number(a), name, decimals) : formatUnitRange(locale, Number(a), Number(b), name, decimals);
  });
}

const COUNT_STEPS: Record<string, number> = { K: 1e3, M: 1e6, B: 1e9, T: 1e12 };

// A model's count of parameters as its runtime reports it ("3.2B", "137M"),
// written as the language shortens a large number ("٣٫٢ مليار", "3,2 Mrd."),
// with as many significant digits as it was given. A text of another shape
// is shown as it came.
export function formatParameterCount(locale: string, text: string): string {
  const m = /^\s*(\d+(?:\.\d+)?)\s*([KMBT])\s*$/i.exec(text);
  if (!m) return text;
  const digits = Math.min(21, Math.max(1, m[1].replace('.', '').replace(/^0+/, '').length));
  return formatNumber(locale, Number(m[1]) * COUNT_STEPS[m[2].toUpperCase()], {
    notation: 'compact',
    minimumSignificantDigits: digits,
    maximumSignificantDigits: digits,
  });
}

const BYTE_UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'];

// A size in bytes, in steps of 1024: three significant digits at most
// ("2.50 GB", "15.5 MB", "274 MB"), rounded half up.
export function formatBytes(locale: string, bytes: number): string {
  if (!(bytes > 0)) return formatUnit(locale, 0, 'byte');
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < BYTE_UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  const decimals = u === 0 || v >= 100 ? 0 : v >= 10 ? 1 : 2;
  const f = 10 ** decimals;
  // The epsilon keeps values such as 1.005 from rounding down through binary error.
  return formatUnit(locale, Math.round(v * f + 1e-9) / f, BYTE_UNITS[u], decimals);
}

export function formatDateTime(locale: string, when: number | Date, options: Intl.DateTimeFormatOptions): string {
  const d = typeof when === 'number' ? new Date(when) : when;
  if (Number.isNaN(d.getTime())) return String(when);
  return cached('d', locale, options, (tag) => new Intl.DateTimeFormat(tag, options)).format(d);
}

// A moment to the second, as a log row shows it.
export function formatTimestamp(locale: string, ms: number): string {
  return formatDateTime(locale, ms, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

// A time of day to the minute.
export function formatClock(locale: string, when: number | Date): string {
  return formatDateTime(locale, when, { hour: '2-digit', minute: '2-digit' });
}

// How long ago `ms` was: "now", then minutes, hours, days and weeks; from
// five weeks on, the day itself.
export function formatAgo(locale: string, ms: number, now = Date.now()): string {
  if (!Number.isFinite(ms)) return '';
  const rtf = cached('r', locale, {}, (tag) => new Intl.RelativeTimeFormat(tag, { numeric: 'auto', style: 'short' }));
  const minutes = Math.max(0, Math.floor((now - ms) / 60000));
  if (minutes < 1) return rtf.format(0, 'second');
  if (minutes < 60) return rtf.format(-minutes, 'minute');
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return rtf.format(-hours, 'hour');
  const days = Math.floor(hours / 24);
  if (days < 7) return rtf.format(-days, 'day');
  const weeks = Math.floor(days / 7);
  if (weeks < 5) return rtf.format(-weeks, 'week');
  return formatDateTime(locale, ms, { year: 'numeric', month: 'short', day: 'numeric' });
}
