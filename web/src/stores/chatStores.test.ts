import { afterEach, describe, expect, it } from 'vitest';
import { relativeTime } from '../loquenta/SessionDrawer';
import { FakeCore } from '../test/fakeCore';
import { defaultPrivacyFilter } from './appState';
import { foldCategories, isPiiOffActive, ONE_DAY_MS, privacyPill } from './privacyStore';
import { exportDocument, hydrate, metaToRaw, readLine, readMeta, sessionStore, sessionTitle } from './sessionStore';

describe('session titles', () => {
  it.each([
    ['  one   two  three four five six seven eight  ', 'one two three four five six'],
    ['x'.repeat(100), `${'x'.repeat(79)}…`],
    ['x'.repeat(80), 'x'.repeat(80)],
  ])('%j gives %j', (input, title) => {
    expect(sessionTitle(input)).toBe(title);
  });

  it('an empty first message names the local date and time', () => {
    expect(sessionTitle('  ', new Date(2026, 0, 5, 9, 7))).toBe('New session · 2026-01-05 09:07');
  });
});

// A session meta as the core stores it.
const base = {
  id: '1718000000000_abc123',
  title: 'T',
  personaId: 'default',
  model: 'm',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  messageCount: 2,
  archived: false,
  archivedAt: null,
  engineChoice: 'local_only',
  externalSelection: null,
  searchSelection: null,
};

describe('reading a session meta', () => {
  it.each([
    [{ messageCount: 3.7 }, { messageCount: 3 }],
    [{ messageCount: -2 }, { messageCount: 0 }],
    [{ engineChoice: 'warp' }, { engineChoice: null }],
    [{ personaId: 7, extra: 'dropped' }, { personaId: null }],
    [{ id: 'a'.repeat(12) }, { id: 'a'.repeat(12) }],
    [{ id: 'a'.repeat(48) }, { id: 'a'.repeat(48) }],
  ])('%j reads as %j', (patch, expected) => {
    const m = readMeta(JSON.stringify({ ...base, ...patch }))!;
    expect(m).toMatchObject(expected);
    expect(Object.keys(m)).toEqual(Object.keys(base));
  });

  it.each([[{ id: 'BAD' }], [{ id: 'a'.repeat(11) }], [{ id: 'a'.repeat(49) }], [{ archived: 'no' }], [{ messageCount: 'x' }], [{ title: null }]])('%j is dropped', (patch) => {
    expect(readMeta(JSON.stringify({ ...base, ...patch }))).toBeNull();
  });

  it('writes the keys in their fixed order', () => {
    expect(metaToRaw(readMeta(JSON.stringify(base))!)).toBe(JSON.stringify(base));
  });

  it.each(['', '   ', 'not json', '[1]', '{"id":"a","role":"robot","content":"","createdAt":"x"}'])('line %j is skipped', (l) => {
    expect(readLine(l)).toBeNull();
  });
});

// Half of a surrogate pair in a title would be stored as an escape that no
// call can carry back to the core: an export names the title.
describe('a title holding half of a surrogate pair', () => {
  afterEach(() => {
    sessionStore.reset();
    delete window.__ipc;
  });

  it.each([
    ['a\ud800b', 'a\ufffdb'],
    ['\udc00', '\ufffd'],
    ['pair \u{1f600} kept', 'pair \u{1f600} kept'],
  ])('%j is stored and read as %j', (title, whole) => {
    const raw = metaToRaw({ ...readMeta(JSON.stringify(base))!, title });
    expect(JSON.parse(raw).title).toBe(whole);
    // A meta an older build stored with it reads whole too.
    expect(readMeta(JSON.stringify({ ...base, title }))!.title).toBe(whole);
  });

  it('stored by an older build, does not keep the chat from being exported', async () => {
    const core = new FakeCore().install();
    const id = '1718000000000_aaaaaa';
    core.extra.sessions_list_active = () => [{ id, metaRaw: JSON.stringify({ ...base, id, title: 'Plan \ud83d' }) }];
    core.extra.sessions_list_archive = () => [];
    core.extra['plugin:dialog|save'] = () => '/exports/plan.txt';
    core.extra.sessions_export_txt = () => ({ format: 'txt', bytesWritten: 1, messageCount: 0, unreadableLineCount: 0, placeholderCount: 0 });
    await hydrate();
    const title = sessionStore.get().active[0].title;
    expect(title).toBe('Plan \ufffd');
    expect(await exportDocument(id, 'active', 'txt', 'en', 'Dana', `Export ${title}`)).toBe('/exports/plan.txt');
    const sent = core.calls.filter((x) => x.name === 'plugin:dialog|save' || x.name === 'sessions_export_txt');
    expect(sent).toHaveLength(2);
    // What the bridge sends: a lone half comes out as an escape the core refuses.
    for (const x of sent) expect(JSON.stringify(x.args)).not.toMatch(/\\ud[89a-f]/i);
  });
});

describe('the session lists', () => {
  afterEach(() => {
    sessionStore.reset();
    delete window.__ipc;
  });

  it('put the latest change first, and in the archive the latest archived', async () => {
    const at = (day: number) => `2026-01-0${day}T00:00:00.000Z`;
    const entry = (id: string, updated: number, archived: number | null) => ({
      id,
      metaRaw: metaToRaw({ ...readMeta(JSON.stringify(base))!, id, updatedAt: at(updated), archived: archived !== null, archivedAt: archived === null ? null : at(archived) }),
    });
    const core = new FakeCore().install();
    core.extra.sessions_list_active = () => [entry('1718000000000_aaaaaa', 1, null), entry('1718000000000_bbbbbb', 3, null)];
    // Changed after it was archived, the first one was still archived before the second.
    core.extra.sessions_list_archive = () => [entry('1718000000000_cccccc', 9, 4), entry('1718000000000_dddddd', 5, 5)];
    await hydrate();
    const ids = (list: { id: string }[]) => list.map((m) => m.id.slice(-1));
    expect(ids(sessionStore.get().active)).toEqual(['b', 'a']);
    expect(ids(sessionStore.get().archive)).toEqual(['d', 'c']);
  });
});

describe('privacy filter rules', () => {
  it('folds labels into categories and keeps unknown ones as custom_other', () => {
    expect(foldCategories({ EMAIL: 2, PHONE_E164: 1, NO_PHONE_LOCAL: 1, X: 3 })).toEqual({
      private_email: 2,
      private_phone: 2,
      custom_other: 3,
    });
    // The user's own patterns are labelled by their category.
    expect(foldCategories({ CUSTOM_SECRET: 2, CUSTOM_IDENTIFIER: 1, CUSTOM_OTHER: 1 })).toEqual({
      custom_secret: 2,
      custom_identifier: 1,
      custom_other: 1,
    });
  });

  it.each([
    [{}, 'zarn_pii', null],
    [{ scrubberModel: 'ZARN_PII_BUILTIN_v1+custom@3' }, 'custom_pii', null],
    [{ scrubberModel: 'gliner_multi_pii_v1' }, 'pulled_pii', null],
    [{ scrubberModel: 'PII_OFF', piiBypassEnabled: true, piiBypassExpiresAt: 1000 + 1 }, 'pii_off', 1],
    // The window ended, or none ran: the next turn is scrubbed by the built-in filter.
    [{ scrubberModel: 'PII_OFF', piiBypassEnabled: true, piiBypassExpiresAt: 1000 }, 'zarn_pii', null],
    [{ scrubberModel: 'PII_OFF' }, 'zarn_pii', null],
  ])('pill of %j is %s', (patch, variant, days) => {
    const pill = privacyPill({ ...defaultPrivacyFilter, ...patch }, 1000);
    expect(pill.variant).toBe(variant);
    expect(pill.daysRemaining).toBe(days);
  });

  it('a window that ends now is no longer active', () => {
    const p = { ...defaultPrivacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: 5 * ONE_DAY_MS };
    expect(isPiiOffActive(p, 5 * ONE_DAY_MS - 1)).toBe(true);
    expect(isPiiOffActive(p, 5 * ONE_DAY_MS)).toBe(false);
  });
});

describe('relative times in the drawer', () => {
  const now = Date.UTC(2026, 5, 20, 12, 0, 0);
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    ['en', 30_000, 'now'],
    ['en', 5 * 60_000, '5 min. ago'],
    ['en', 3 * 3_600_000, '3 hr. ago'],
    ['en', 2 * 86_400_000, '2 days ago'],
    ['en', 15 * 86_400_000, '2 wk. ago'],
    // Each step's last count, and the next step's first.
    ['en', 59 * 60_000 + 59_000, '59 min. ago'],
    ['en', 60 * 60_000, '1 hr. ago'],
    ['en', 24 * 3_600_000 - 1, '23 hr. ago'],
    ['en', 24 * 3_600_000, 'yesterday'],
    ['en', 7 * 86_400_000 - 1, '6 days ago'],
    ['en', 7 * 86_400_000, 'last wk.'],
    ['en', 35 * 86_400_000 - 1, '4 wk. ago'],
    ['en', 35 * 86_400_000, 'May 16, 2026'],
    ['de', 30_000, 'jetzt'],
    ['de', 5 * 60_000, 'vor 5 Min.'],
    ['ar', 5 * 60_000, 'قبل ٥ دقائق'],
  ])('in %s, %i ms ago reads %s', (locale, ms, text) => {
    expect(relativeTime(ago(ms), locale, now)).toBe(text);
  });
  it('40 days ago reads as the date itself', () => {
    const d = new Date(now - 40 * 86_400_000);
    expect(relativeTime(d.toISOString(), 'en', now)).toBe('May 11, 2026');
    expect(relativeTime(d.toISOString(), 'de', now)).toBe('11. Mai 2026');
  });
});
