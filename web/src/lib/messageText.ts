// How long a chat message may be, and the text the core cannot take: the
// composer states the bound and refuses such a message before any of it is
// sent; titles are made whole before they are stored.

// What one call to the core may hold, in bytes of its arguments' text
// (kMaxArgsBytes in src/base/ipc_limits.h; a core test reads this line).
export const IPC_MAX_ARGS_BYTES = 33_554_432;

// A message is stored as a transcript line, a JSON text that travels as a
// text inside the call's own JSON: escaped twice, one character takes at
// most 7 bytes there (a control character: \u0001, then \\u0001). The
// line's other fields (ids, times, persona, the privacy summary) stay well
// inside LINE_ROOM.
const WORST_BYTES_PER_CHAR = 7;
const LINE_ROOM = 65_536;

// Rounded down to a figure read at a glance.
export const MESSAGE_MAX_CHARS = Math.floor((IPC_MAX_ARGS_BYTES - LINE_ROOM) / WORST_BYTES_PER_CHAR / 100_000) * 100_000;

// From this length on the composer shows the bound.
export const LIMIT_SHOWN_FROM = MESSAGE_MAX_CHARS / 10;

let counted: { text: string; count: number } = { text: '', count: 0 };

// Characters as people count them: a surrogate pair is one. Kept for the
// last text, which the composer asks for at every drawing.
export function charCount(text: string): number {
  if (counted.text === text) return counted.count;
  let pairs = 0;
  for (let i = 0; i < text.length - 1; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        pairs++;
        i++;
      }
    }
  }
  counted = { text, count: text.length - pairs };
  return counted.count;
}

export function tooLong(text: string): boolean {
  if (text.length <= MESSAGE_MAX_CHARS) return false;
  if (text.length > 2 * MESSAGE_MAX_CHARS) return true;
  return charCount(text) > MESSAGE_MAX_CHARS;
}

// Half of a surrogate pair without its other half: no Unicode text, and the
// core refuses a call that holds one.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const LONE_SURROGATES = new RegExp(LONE_SURROGATE.source, 'g');

export function hasLoneSurrogate(text: string): boolean {
  return LONE_SURROGATE.test(text);
}

// The text with each lone surrogate replaced by U+FFFD.
export function wellFormed(text: string): string {
  return hasLoneSurrogate(text) ? text.replace(LONE_SURROGATES, '\uFFFD') : text;
}
