import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { resolveChatChoice, type ActiveKey } from '../providers/resolve';
import { ensureCurrentSession, locateSession, sessionStore, type EngineChoice } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { ComposerModelDropdown, ExternalModelPill } from './ComposerModelDropdown';
import { engineChoices, preselect } from './EnginePicker';
import { externalPillState, menuButtonState, menuCurrentChoice, modelGroups } from './externalModel';

const t = makeT(tables, 'en');
const key = (providerId: string): ActiveKey => ({ profileId: 'p', providerId, keyName: 'k' });
const none = { globalDefault: {}, perProvider: [] };

describe('engine-choice picker', () => {
  const offered: [boolean, boolean, EngineChoice[]][] = [
    [true, true, ['local_only', 'external_only', 'pipeline']],
    [true, false, ['local_only']],
    [false, true, ['external_only']],
    [false, false, []],
  ];
  it.each(offered)('model %s, keys %s offers %j', (model, keys, expected) => {
    expect(engineChoices(model, keys)).toEqual(expected);
  });

  const all: EngineChoice[] = ['local_only', 'external_only', 'pipeline'];
  const pre: [EngineChoice[], EngineChoice | null, EngineChoice | null][] = [
    [all, null, 'pipeline'],
    [all, 'local_only', 'local_only'],
    [all, 'external_only', 'external_only'],
    [['local_only'], 'external_only', 'local_only'],
    [['external_only'], 'pipeline', 'external_only'],
    [[], null, null],
  ];
  it.each(pre)('of %j with %s preselects %s', (choices, current, expected) => {
    expect(preselect(choices, current)).toBe(expected);
  });
});

describe('external model pill and menu button', () => {
  const claude = resolveChatChoice(null, none, [key('claude')]);
  const cases: [string, EngineChoice | null, string[], boolean, string, string][] = [
    // name, engine choice, keys, resolves, pill, menu button
    ['no key at all', 'external_only', [], false, 'noKeys', 'disabled'],
    ['no key, local session', 'local_only', [], false, 'noKeys', 'disabled'],
    ['local session with a key', 'local_only', ['claude'], true, 'off', 'off'],
    // Before a route is chosen no external model answers: both say off.
    ['route not chosen yet', null, ['claude'], true, 'off', 'off'],
    ['external session', 'external_only', ['claude'], true, 'model', 'model'],
    ['pipeline session', 'pipeline', ['claude'], true, 'model', 'model'],
    ['external session with only a search key', 'external_only', ['brave_search'], false, 'choose', 'choose'],
    ['unchosen route with only a search key', null, ['brave_search'], false, 'off', 'off'],
  ];
  it.each(cases)('%s', (_n, choice, keys, resolves, pill, button) => {
    const resolved = resolves ? claude : null;
    expect(externalPillState(choice, keys.map(key), resolved).kind).toBe(pill);
    expect(menuButtonState(choice, keys.map(key), menuCurrentChoice(choice, resolved)).kind).toBe(button);
  });
});

describe('model menu search', () => {
  const keys = ['claude', 'kimi', 'deepseek'].map(key);
  const listed = (q: string) => modelGroups(q, keys, 'en').map((g) => `${g.provider.id}:${g.models.map((m) => m.modelId).join(',')}`);
  const all = (id: string) => modelGroups('', [key(id)])[0]!.models.length;

  it('lists the keyed chat providers in catalog order, each with all its models', () => {
    expect(modelGroups('', [key('deepseek'), key('brave_search'), key('claude')]).map((g) => g.provider.id)).toEqual(['claude', 'deepseek']);
    for (const g of modelGroups('', keys)) expect(g.models.length).toBe(all(g.provider.id));
  });

  it.each([
    ['a provider name keeps all its models', '  DeepSeek ', ['deepseek']],
    ['a provider id keeps all its models', 'kimi', ['kimi']],
  ])('%s', (_n, q, ids) => {
    expect(modelGroups(q, keys).map((g) => [g.provider.id, g.models.length])).toEqual(ids.map((id) => [id, all(id)]));
  });

  it('a model id or name narrows to the matching models', () => {
    expect(listed('haiku')).toEqual(['claude:claude-haiku-4-5-20251001']);
    expect(listed('deepseek-v4-fl')).toEqual(['deepseek:deepseek-v4-flash']);
  });

  it('a query matching nothing leaves no group', () => {
    expect(modelGroups('no such model', keys)).toEqual([]);
  });
});

describe('composer model menu', () => {
  const initial = sessionStore.get();
  let keys: string[];
  beforeEach(() => {
    sessionStore.set(initial);
    keys = ['claude', 'kimi'];
    const core = new FakeCore().install();
    core.extra.provider_key_list_status = () => ({ activeKeys: keys.map(key) });
    core.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  async function show() {
    const view = render(
      <>
        <ExternalModelPill t={t} profileId="p" />
        <ComposerModelDropdown t={t} profileId="p" locale="en" />
      </>,
    );
    await act(async () => {});
    return view;
  }

  it('pins the chosen model on the session and shows it in the pill and the button', async () => {
    const id = ensureCurrentSession();
    sessionStore.update((s) => ({ ...s, shadow: { ...s.shadow!, engineChoice: 'external_only' } }));
    const view = await show();
    const q = (css: string) => view.container.querySelector(css)!;
    expect(q('.external-model-pill').textContent).toBe('Claude · Claude Opus 4.8');
    await act(async () => fireEvent.click(q('.composer-model-dropdown__button')));
    expect([...view.container.querySelectorAll('.composer-model-dropdown__group-title')].map((e) => e.textContent)).toEqual(['Claude', 'Kimi']);
    expect(q('.composer-model-dropdown__row--selected').getAttribute('data-model')).toBe('claude-opus-4-8');
    await act(async () => fireEvent.change(q('.composer-model-dropdown__search input'), { target: { value: 'zzz' } }));
    expect(q('.composer-model-dropdown__empty').textContent).toBe('No matching models');
    await act(async () => fireEvent.change(q('.composer-model-dropdown__search input'), { target: { value: 'kimi' } }));
    await act(async () => fireEvent.click(q('[data-model="kimi-k2.5"]')));
    expect(locateSession(id)!.meta.externalSelection).toEqual({ providerId: 'kimi', modelId: 'kimi-k2.5' });
    expect(view.container.querySelector('.composer-model-dropdown__popover')).toBeNull();
    expect(q('.composer-model-dropdown__button').textContent).toContain('Kimi · Kimi K2.5');
    expect(q('.external-model-pill').getAttribute('aria-label')).toBe('External model: Kimi · Kimi K2.5');
  });

  it('is disabled without any key', async () => {
    keys = [];
    ensureCurrentSession();
    const view = await show();
    expect(view.container.querySelector('.external-model-pill')!.textContent).toBe('External · no keys');
    const button = view.container.querySelector<HTMLButtonElement>('.composer-model-dropdown--disabled')!;
    expect(button.disabled).toBe(true);
    expect(button.textContent).toContain('No active API key');
  });
});
