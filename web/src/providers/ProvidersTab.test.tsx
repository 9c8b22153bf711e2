import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { useFocusGuard } from '../frame/focusGuard';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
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

  // Focus stays with the work: the guard would put focus that fell on the
  // module's heading, and it must not come to that.
  it('puts focus on the new key after Save key, and keeps it on Validate through the check', async () => {
    const c = new FakeCore().install();
    const entries: Record<string, unknown>[] = [];
    c.extra.provider_key_list_status = () => ({ entries: [...entries], activeKeys: [] });
    c.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
    c.extra.provider_key_prune_orphans = () => ({ checked: 0, pruned: [], kept: 0 });
    const entry = (status: string) => ({ profileId: 'p', providerId: 'claude', keyName: 'main', createdAtMs: 1, lastValidatedAtMs: null, lastValidationStatus: status });
    c.extra.provider_key_set = (args) => {
      const keyName = (args as { request: { keyName: string } }).request.keyName;
      entries.push({ ...entry('unknown'), keyName });
      return null;
    };
    let answerProbe = () => {};
    c.extra.provider_key_validate = () =>
      new Promise((r) =>
        (answerProbe = () => {
          entries[0] = entry('reachable');
          r({ entry: entries[0], probeStatus: 200 });
        }),
      );
    function Module() {
      useFocusGuard();
      return (
        <>
          <h2 className="main-panel__title" tabIndex={-1}>
            AI Runtime
          </h2>
          <ProvidersTab t={t} profileId="p" />
        </>
      );
    }
    const view = render(<Module />);
    await act(async () => {});
    const q = (sel: string) => view.container.querySelector<HTMLElement>(sel)!;
    fireEvent.click(q('.provider-section--chat .provider-section__header'));
    fireEvent.click(q('[data-provider="claude"] .provider-key-card__header'));
    const card = '[data-provider="claude"]';
    fireEvent.change(q(`${card} input[name="keyName"]`), { target: { value: 'main' } });
    fireEvent.change(q(`${card} input[name="secret"]`), { target: { value: 'sk-ant-0123456789' } });
    const save = q(`${card} .provider-key-card__add-form button[type="submit"]`);
    save.focus();
    fireEvent.click(save);
    await until(() => document.activeElement === view.container.querySelector(`${card} [data-key="main"]`), 'focus on the new key');
    // Saved with Enter from the secret field, which is enabled again (and
    // emptied) before the new row is drawn: focus still goes on to the row.
    fireEvent.change(q(`${card} input[name="keyName"]`), { target: { value: 'spare' } });
    fireEvent.change(q(`${card} input[name="secret"]`), { target: { value: 'sk-ant-9876543210' } });
    q(`${card} input[name="secret"]`).focus();
    fireEvent.submit(q(`${card} .provider-key-card__add-form`));
    await until(() => document.activeElement === view.container.querySelector(`${card} [data-key="spare"]`), 'focus on the second key');

    const validate = q(`${card} [data-key="main"] [data-action="validate"]`);
    validate.focus();
    fireEvent.click(validate);
    await until(() => c.called('provider_key_validate') === 1, 'the check');
    expect(validate.getAttribute('aria-disabled')).toBe('true');
    // Pressed again while busy: nothing more is asked.
    fireEvent.click(validate);
    expect(c.called('provider_key_validate')).toBe(1);
    await act(async () => answerProbe());
    await until(() => q(`${card} [data-key="main"]`).textContent!.includes('Reachable'), 'the key shown reachable');
    await act(() => new Promise((r) => requestAnimationFrame(r)));
    expect(document.activeElement).toBe(validate);
  });
});
