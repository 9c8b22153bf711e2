// Turning a rejected command's error value into something a panel can show.

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object') {
    try {
      return JSON.stringify(e);
    } catch {
      return String(e);
    }
  }
  return String(e);
}

export interface TaggedError {
  code: string;
  msg?: string;
}

export function taggedError(e: unknown, knownCodes?: readonly string[]): TaggedError {
  if (typeof e === 'string') return { code: 'unknown', msg: e };
  if (e !== null && typeof e === 'object' && typeof (e as { code?: unknown }).code === 'string') {
    const raw = e as { code: string; msg?: unknown };
    const code = knownCodes && !knownCodes.includes(raw.code) ? 'unknown' : raw.code;
    return typeof raw.msg === 'string' ? { code, msg: raw.msg } : { code };
  }
  return { code: 'unknown' };
}

// The message of an error object, else none: core errors arrive as plain
// strings, so a caller falls back to its own translated text for them.
export function errorObjectMessage(e: unknown): string | null {
  return e instanceof Error && e.message ? e.message : null;
}

// Whether a core error says the disk is full: the core's texts carry the
// operating system's own words for it after what failed.
export function isDiskFull(e: unknown): boolean {
  return errorText(e).includes('No space left on device');
}

// Whether the core refused a call for holding more than a call may ("invalid
// args `request` for command `start_inference_stream`: more than 1048576
// values (reading stopped at …)", "…: a text of 40000000 bytes, more than
// 33554432"): the user is told in words, never this text.
const PAST_A_BOUND = /^invalid args `[^`]*` for command `[^`]*`: (more than \d+ values|a text of \d+ bytes, more than \d+)/;

export function pastCallBound(e: unknown): boolean {
  return PAST_A_BOUND.test(errorText(e));
}
