export const LOCKOUT_CHOICES = [1, 5, 10, 30, 0] as const;
export const DEFAULT_LOCKOUT = 5;
export const CUSTOM_LOCKOUT_WHEN_NEVER = 60;
export const LOCKOUT_MIN = 1;
export const LOCKOUT_MAX = 1440;

// The custom field's first text: the current lockout, or 60 when it is "never".
export function initialCustomText(lockoutTimeout: number): string {
  return String(lockoutTimeout === 0 ? CUSTOM_LOCKOUT_WHEN_NEVER : lockoutTimeout);
}

// What Apply makes of the field. The stored lockout is a whole number of
// minutes, so a fraction is rounded before it is limited to 1-1440; an empty,
// zero or non-numeric entry falls back to the default.
export function applyCustomLockout(text: string): number {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n)) return DEFAULT_LOCKOUT;
  const whole = Math.round(n);
  if (whole === 0) return DEFAULT_LOCKOUT;
  return Math.min(LOCKOUT_MAX, Math.max(LOCKOUT_MIN, whole));
}
