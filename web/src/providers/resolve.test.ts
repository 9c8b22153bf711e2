import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { FakeCore } from '../test/fakeCore';
import { toastStore } from '../toasts/toastStore';
import { SEARCH_OFF } from '../stores/sessionStore';
import { resolveChatChoice, resolveExternalRoute, resolveSearchChoice, type ActiveKey, type ProviderDefaults } from './resolve';

const key = (providerId: string): ActiveKey => ({ profileId: 'p', providerId, keyName: 'k' });
const none: ProviderDefaults = { globalDefault: {}, perProvider: [] };
const t = makeT(tables, 'en');

describe('chat choice', () => {
  const cases: [string, Parameters<typeof resolveChatChoice>[0], ProviderDefaults, string[], string | null][] = [
    ['pin with a key wins', { providerId: 'kimi', modelId: 'kimi-k2.5' }, { globalDefault: { chat: { providerId: 'claude', modelId: 'claude-opus-4-8' } }, perProvider: [] }, ['claude', 'kimi'], 'kimi/kimi-k2.5'],
    ['removed pin falls to the global default', { providerId: 'kimi', modelId: 'kimi-k2.5' }, { globalDefault: { chat: { providerId: 'deepseek', modelId: 'deepseek-v4-pro' } }, perProvider: [] }, ['claude', 'deepseek'], 'deepseek/deepseek-v4-pro'],
    ['removed pin and default fall to the first keyed provider', { providerId: 'kimi', modelId: 'kimi-k2.5' }, { globalDefault: { chat: { providerId: 'openai', modelId: 'gpt-5.5' } }, perProvider: [] }, ['groq', 'deepseek'], 'deepseek/deepseek-v4-flash'],
    ['per-provider default picks the model', null, { globalDefault: {}, perProvider: [{ providerId: 'claude', modelId: 'claude-haiku-4-5-20251001' }] }, ['claude'], 'claude/claude-haiku-4-5-20251001'],
    ['unknown per-provider model gives the first model', null, { globalDefault: {}, perProvider: [{ providerId: 'claude', modelId: 'gone' }] }, ['claude'], 'claude/claude-opus-4-8'],
    ['pin to a model not in the list is ignored', { providerId: 'claude', modelId: 'gone' }, none, ['claude'], 'claude/claude-opus-4-8'],
    ['same model id under another provider stays distinct', { providerId: 'groq', modelId: 'openai/gpt-oss-120b' }, none, ['together_ai', 'groq'], 'groq/openai/gpt-oss-120b'],
    ['a search key alone gives nothing', null, { globalDefault: { chat: { providerId: 'claude', modelId: 'claude-opus-4-8' } }, perProvider: [] }, ['brave_search'], null],
    ['no keys gives nothing', { providerId: 'claude', modelId: 'claude-opus-4-8' }, none, [], null],
  ];
  it.each(cases)('%s', (_name, pin, defaults, keys, expected) => {
    const c = resolveChatChoice(pin, defaults, keys.map(key));
    expect(c ? `${c.provider.id}/${c.model.modelId}` : null).toBe(expected);
  });
});

describe('search choice', () => {
  const cases: [string, { providerId: string } | null, ProviderDefaults, string[], string | null][] = [
    ['search off never searches', { providerId: SEARCH_OFF }, { globalDefault: { search: { providerId: 'brave_search' } }, perProvider: [] }, ['brave_search'], null],
    ['pin with a key wins', { providerId: 'tavily_search' }, { globalDefault: { search: { providerId: 'brave_search' } }, perProvider: [] }, ['brave_search', 'tavily_search'], 'tavily_search'],
    ['pin without key falls to the default', { providerId: 'tavily_search' }, { globalDefault: { search: { providerId: 'brave_search' } }, perProvider: [] }, ['brave_search'], 'brave_search'],
    ['default without key falls to the first keyed', null, { globalDefault: { search: { providerId: 'brave_search' } }, perProvider: [] }, ['tavily_search'], 'tavily_search'],
    ['a chat provider cannot be the search pin', { providerId: 'claude' }, none, ['claude'], null],
    ['no keys', null, none, [], null],
  ];
  it.each(cases)('%s', (_name, pin, defaults, keys, expected) => {
    expect(resolveSearchChoice(pin, defaults, keys.map(key))?.id ?? null).toBe(expected);
  });
});

describe('route of a turn', () => {
  afterEach(() => toastStore.set({ toasts: [] }));

  function core(keys: string[], opts: { keysFail?: boolean } = {}) {
    const c = new FakeCore().install();
    c.extra.provider_key_list_status = () => {
      if (opts.keysFail) throw new Error('unreadable');
      return { activeKeys: keys.map(key) };
    };
    c.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
    return c;
  }

  it('routes an external turn to the first keyed chat provider and keeps search', async () => {
    core(['tavily_search', 'kimi']);
    const r = await resolveExternalRoute({ t, engineChoice: 'pipeline', sessionId: null, profileId: 'p' });
    expect(r).toMatchObject({ effectiveEngineChoice: 'pipeline', routeDestination: 'kimi', externalModelId: 'kimi-k2.6', searchProvider: { id: 'tavily_search' } });
    expect(toastStore.get().toasts).toHaveLength(0);
  });

  it('falls back to local with the toast when no chat key is usable, and searches anyway', async () => {
    for (const opts of [{ keys: ['brave_search'] }, { keys: ['claude'], keysFail: true }]) {
      toastStore.set({ toasts: [] });
      core(opts.keys, { keysFail: opts.keysFail });
      const r = await resolveExternalRoute({ t, engineChoice: 'external_only', sessionId: null, profileId: 'p' });
      expect(r.effectiveEngineChoice).toBe('local_only');
      expect(r.routeDestination).toBe('local');
      expect(r.searchProvider?.id ?? null).toBe(opts.keysFail ? null : 'brave_search');
      expect(toastStore.get().toasts.map((x) => [x.title, x.message])).toEqual([
        ['External provider unavailable', 'No active API key found for any chat provider. Falling back to local for this turn.'],
      ]);
    }
  });

  it('a local turn never toasts but still resolves web search', async () => {
    core(['brave_search', 'claude']);
    const r = await resolveExternalRoute({ t, engineChoice: 'local_only', sessionId: null, profileId: 'p' });
    expect(r).toMatchObject({ effectiveEngineChoice: 'local_only', externalProvider: null, searchProvider: { id: 'brave_search' } });
    expect(toastStore.get().toasts).toHaveLength(0);
  });
});
