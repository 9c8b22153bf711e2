import { describe, expect, it } from 'vitest';
import { userLine } from '../loquenta/turn/format';
import { charCount, hasLoneSurrogate, IPC_MAX_ARGS_BYTES, MESSAGE_MAX_CHARS, tooLong, wellFormed } from './messageText';

describe('how long a message may be', () => {
  // The bound the composer states holds for any text: the question's line,
  // escaped again as the argument of the call that stores it, fits one call.
  // A control character takes the most bytes there, a character beyond the
  // first plane the most units.
  it.each(['\u0001', '\u{1f600}'])('%j repeated up to the bound fits the call that stores it', (c) => {
    const content = c.repeat(MESSAGE_MAX_CHARS);
    expect(charCount(content)).toBe(MESSAGE_MAX_CHARS);
    expect(tooLong(content)).toBe(false);
    const line = userLine(
      { id: '1765000000000_abcdefg', role: 'user', content, streaming: false, pii: { count: 3, bypassed: false, categories: { private_email: 2, phone: 1 }, activeLayers: ['global', 'th'] } },
      '2026-12-16T11:00:00.000Z',
    );
    const args = JSON.stringify({ id: '1765000000000_abcdef', line: JSON.stringify(line) });
    expect(new TextEncoder().encode(args).length).toBeLessThanOrEqual(IPC_MAX_ARGS_BYTES);
    expect(tooLong(content + c)).toBe(true);
  });

  it.each([
    ['', 0],
    ['abc', 3],
    ['\u{1f600}\u{1f600}', 2],
    ['\ud800\ud800', 2],
    ['\udc00\ud800', 2],
    ['a\ud83d', 2],
  ])('%j counts %i characters', (text, n) => {
    expect(charCount(text)).toBe(n);
  });
});

describe('half of a surrogate pair', () => {
  it.each([
    ['plain', false, 'plain'],
    ['\u{1f600} pair', false, '\u{1f600} pair'],
    ['\ud800', true, '\ufffd'],
    ['a\udc00b', true, 'a\ufffdb'],
    ['\udc00\ud800', true, '\ufffd\ufffd'],
    ['end \ud83d', true, 'end \ufffd'],
    ['\ud83d\ude00\ude00', true, '\u{1f600}\ufffd'],
  ])('%j: lone %s, made whole as %j', (text, lone, whole) => {
    expect(hasLoneSurrogate(text)).toBe(lone);
    expect(wellFormed(text)).toBe(whole);
    expect(hasLoneSurrogate(wellFormed(text))).toBe(false);
  });
});
