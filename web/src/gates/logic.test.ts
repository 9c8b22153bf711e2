import { describe, expect, it } from 'vitest';
import {
  canAcceptConsent,
  canSubmitProfile,
  filterLocales,
  nextConsentSection,
  profileSubmitError,
  type ConsentSectionId,
} from './logic';

describe('profile requirements', () => {
  it.each([
    [' a ', 'password', 'auth.display_name_requirement'],
    ['ab', 'password', null],
    ['ab', '        ', null],
    ['ab', 'short', 'auth.local_password_requirement'],
    ['a', 'short', 'auth.display_name_requirement'],
    ['😀', 'password', null],
  ])('name %j, password %j → %s', (name, password, error) => {
    expect(profileSubmitError(name, password)).toBe(error);
  });

  it.each([
    ['', 'password', false, false],
    ['  ', 'password', false, false],
    ['a', '', false, false],
    ['a', 'x', false, true],
    ['ab', 'password', true, false],
  ])('submit enabled for %j / %j busy %s → %s', (name, password, busy, enabled) => {
    expect(canSubmitProfile(name, password, busy)).toBe(enabled);
  });
});

describe('language search', () => {
  const codes = (q: string) => filterLocales(q).map((l) => l.code);
  it.each([
    ['', 22],
    ['   ', 22],
  ])('%j shows every active locale', (q, n) => {
    expect(codes(q)).toHaveLength(n);
  });
  it.each([['svenska'], ['SVENSKA'], ['swed'], ['Swedish']])('%s finds Swedish', (q) => {
    expect(codes(q)).toContain('sv');
  });
  it('matches the typed text untrimmed and never offers inactive locales', () => {
    expect(codes(' indonesia')).toEqual(['id']);
    // Trimmed, these would also find Arabic, Hebrew, Español and more.
    expect(codes(' b')).toEqual(['nb']);
    expect(codes('a ')).toEqual(['id']);
    expect(codes('finnish')).toEqual([]);
  });
});

describe('consent navigation', () => {
  const set = (...ids: ConsentSectionId[]) => new Set(ids);
  it.each<[ConsentSectionId, ConsentSectionId[], ConsentSectionId | null]>([
    ['rights', ['ai', 'rights'], 'local'],
    ['ai', ['ai'], 'local'],
    ['local', ['ai', 'local', 'execution'], 'privacy'],
    ['privacy', ['ai', 'local', 'privacy', 'execution'], 'rights'],
    ['rights', ['ai', 'local', 'privacy', 'execution', 'rights'], null],
  ])('from %s with %j opened → %s', (current, opened, next) => {
    expect(nextConsentSection(current, set(...opened))).toBe(next);
  });

  const all = set('ai', 'local', 'privacy', 'execution', 'rights');
  const ticked = {
    aiDisclosure: true,
    localProcessing: true,
    externalApiRedaction: true,
    executionRisks: true,
    rightsAcknowledged: true,
  };
  it.each([
    ['all opened and ticked', all, ticked, true],
    ['four ticked', all, { ...ticked, executionRisks: false }, false],
    ['a section unread', set('ai', 'local', 'privacy', 'execution'), ticked, false],
  ])('%s → %s', (_n, opened, boxes, ok) => {
    expect(canAcceptConsent(opened, boxes)).toBe(ok);
  });
});
