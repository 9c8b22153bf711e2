import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { FakeCore } from '../test/fakeCore';
import { ProvidersTab } from './ProvidersTab';
import { providersView } from './keys';

const t = makeT(tables, 'en');

beforeEach(() => {
  providersView.reset();
  const core = new FakeCore().install();
  core.extra.provider_key_list_status = () => ({
    entries: [1, 2, 3, 4].map((i) => ({ profileId: 'p', providerId: 'kimi', keyName: `k${i}`, createdAtMs: i, lastValidatedAtMs: null, lastValidationStatus: 'unknown' })),
    activeKeys: [{ profileId: 'p', providerId: 'tavily_search', keyName: 's' }],
  });
  core.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
  core.extra.provider_key_prune_orphans = () => ({ checked: 0, pruned: [], kept: 0 });
});
afterEach(() => {
  cleanup();
  delete window.__ipc;
});

async function openTab() {
  const view = render(<ProvidersTab t={t} profileId="p" />);
  await act(async () => {});
  const click = (sel: string) => fireEvent.click(view.container.querySelector(sel)!);
  return { view, click };
}

describe('external providers tab', () => {
  it('shows prices, notes and verification in the provider info', async () => {
    const { view, click } = await openTab();
    click('.provider-section--chat .provider-section__header');
    for (const id of ['claude', 'kimi', 'google_ai_studio']) click(`[data-provider="${id}"] .provider-key-card__header`);
    const text = (id: string) => view.container.querySelector(`[data-provider="${id}"] .provider-info`)!.textContent!;
    expect(text('claude')).toContain('Claude Opus 4.8 claude-opus-4-8Context: 1,000,000 tokens$5 input / $25 output (per 1M tokens)Cached input: $0.50 per 1M tokens');
    expect(text('kimi')).toMatch(/Moonshot V1 128K moonshot-v1-128kContext: 131,072 tokens\$2 input \/ \$5 output \(per 1M tokens\)Verification: Confirmed/);
    expect(text('google_ai_studio')).toContain('Gemini 2.5 Pro gemini-2.5-proContext: 1,048,576 tokensPricing: Pending final pricing capture and community chat verification.Supports extended thinking / reasoningVerification: Community-verification pending');
    // Four saved keys replace the add form with the capacity line; no default is saved, so the first model is offered.
    const kimi = view.container.querySelector('[data-provider="kimi"]')!;
    expect(kimi.querySelector('.provider-key-card__add-form')).toBeNull();
    expect(kimi.textContent).toContain('You have reached the maximum of 4 saved keys per provider.');
    expect(kimi.querySelector('.provider-key-card__default button')!.textContent).toBe('Save as default');
  });

  it('shows the search tiers with grouped counts and a dash for no QPS limit', async () => {
    const { view, click } = await openTab();
    click('.provider-section--search .provider-section__header');
    click('[data-provider="tavily_search"] .provider-key-card__header');
    click('[data-provider="brave_search"] .provider-key-card__header');
    const card = (id: string) => view.container.querySelector(`[data-provider="${id}"]`)!;
    expect(card('tavily_search').textContent).toContain('1,000 calls/month, — QPS');
    expect(card('brave_search').textContent).toContain('2,000 calls/month, 1 QPS');
    expect(card('tavily_search').className).toContain('provider-key-card--connected');
    expect(card('brave_search').querySelector('a')!.getAttribute('rel')).toBe('noopener noreferrer');
  });
});
