import { version } from '../../../config/app.json';

// The release the user runs; the updater and the version history compare
// against it. The configuration names it once for the window, the core and
// the page alike.
export const APP_VERSION: string = version;

// Compares dotted versions part by part: numerically when both parts are
// whole numbers, else as text; a missing part counts as 0.
export function compareVersions(a: string, b: string): number {
  const pa = a.split('.');
  const pb = b.split('.');
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const x = pa[i] ?? '0';
    const y = pb[i] ?? '0';
    const nx = /^\d+$/.test(x) ? Number(x) : NaN;
    const ny = /^\d+$/.test(y) ? Number(y) : NaN;
    let c: number;
    if (!Number.isNaN(nx) && !Number.isNaN(ny)) c = nx - ny;
    else c = x < y ? -1 : x > y ? 1 : 0;
    if (c !== 0) return c < 0 ? -1 : 1;
  }
  return 0;
}
