import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { ensureCurrentSession, locateSession, sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { ComposerSearchDropdown } from './ComposerSearchDropdown';
import { ScrubbedPreviewModal } from './TurnDialogs';
import type { SendPreview } from './turn/controller';

const t = makeT(tables, 'en');

function review(preview: Partial<SendPreview>) {
  const answers = { onAbort: vi.fn(), onLocal: vi.fn(), onProceed: vi.fn() };
  const p: SendPreview = { scrubbedText: 'mail [EMAIL_01]', piiCount: 1, categories: {}, providerName: 'Brave Search', destination: 'search', answersLocally: true, ...preview };
  const view = render(<ScrubbedPreviewModal t={t} req={{ preview: p, ...answers }} />);
  return { ...answers, view };
}

describe('the review before a web search', () => {
  it('shows what leaves, names the categories and wires the three answers', () => {
    const long = 'x'.repeat(650);
    const r = review({ scrubbedText: long, piiCount: 3, categories: { api_key: 2, MY_BADGE_ID: 1, private_email: 0 } });
    const modal = r.view.container.querySelector('.scrubbed-preview-modal')!;
    expect(modal.querySelector('h2')!.textContent).toBe('Review what will leave this device');
    expect([...modal.querySelectorAll('.scrubbed-preview-modal__category')].map((e) => e.textContent)).toEqual(['API keys (2)', 'MY BADGE ID']);
    expect(modal.textContent).toContain('3 items redacted');
    expect(modal.textContent).toContain('What Brave Search will receive');
    expect(modal.querySelector('pre')!.textContent).toBe(`${'x'.repeat(600)} …`);
    expect(modal.textContent).toContain('50 chars hidden — open Vault B to view the full scrubbed text');
    expect(modal.textContent).toContain('Destination: Brave Search (web search)');
    fireEvent.click(screen.getByText('Cancel send'));
    fireEvent.click(screen.getByText('Send locally (no search)'));
    fireEvent.click(screen.getByText('Search with Brave Search'));
    expect([r.onAbort.mock.calls.length, r.onLocal.mock.calls.length, r.onProceed.mock.calls.length]).toEqual([1, 1, 1]);
  });

  // Skipping the search keeps the text on the device only where the local
  // model answers; elsewhere the button says the text still goes out.
  it.each([
    { route: 'local', answersLocally: true, skip: 'Send locally (no search)' },
    { route: 'a provider', answersLocally: false, skip: 'Send without search' },
  ])('the skip button on a route answered by $route reads "$skip"', ({ answersLocally, skip }) => {
    const r = review({ answersLocally });
    const labels = [...r.view.container.querySelectorAll('.dialog-actions button')].map((b) => b.textContent);
    expect(labels).toEqual(['Cancel send', skip, 'Search with Brave Search']);
  });

  it('a short text shows whole; the chat destination has its own words', () => {
    const r = review({ destination: 'chat', providerName: 'Groq' });
    expect(r.view.container.querySelector('pre')!.textContent).toBe('mail [EMAIL_01]');
    expect(r.view.container.textContent).not.toContain('chars hidden');
    expect(screen.getByText('Send locally')).toBeTruthy();
    expect(screen.getByText('Send to Groq')).toBeTruthy();
    expect(r.view.container.textContent).toContain('Destination: Groq (external chat)');
  });
});

describe('the composer search menu', () => {
  let core: FakeCore;
  beforeEach(() => {
    sessionStore.reset();
    core = new FakeCore().install();
  });
  afterEach(() => {
    delete window.__ipc;
  });

  const keyed = (ids: string[], search?: string) => {
    core.extra.provider_key_list_status = () => ({ activeKeys: ids.map((providerId) => ({ profileId: 'p', providerId, keyName: 'k' })) });
    core.extra.provider_defaults_read = () => ({ globalDefault: search ? { search: { providerId: search } } : {}, perProvider: [] });
  };

  it('with no search key it is disabled and says so', async () => {
    keyed(['groq']);
    const { container } = render(<ComposerSearchDropdown t={t} profileId="p" />);
    await waitFor(() => expect(container.querySelector('button')!.textContent).toContain('No search key'));
    expect(container.querySelector('button')!.disabled).toBe(true);
  });

  it('shows the resolved provider, pins a choice and "Search · off" beats the default', async () => {
    keyed(['brave_search', 'tavily_search'], 'tavily_search');
    const id = ensureCurrentSession();
    const { container } = render(<ComposerSearchDropdown t={t} profileId="p" />);
    const button = () => container.querySelector<HTMLButtonElement>('.composer-model-dropdown__button')!;
    await waitFor(() => expect(button().textContent).toContain('Tavily'));
    act(() => button().click());
    const rows = [...container.querySelectorAll('[role="menuitemradio"]')];
    expect(rows.map((r) => [r.textContent, r.getAttribute('aria-checked')])).toEqual([
      ['Search · off', 'false'],
      ['Brave Search', 'false'],
      ['Tavily', 'true'],
    ]);
    await act(async () => (rows[1] as HTMLElement).click());
    expect(locateSession(id)!.meta.searchSelection).toEqual({ providerId: 'brave_search' });
    await waitFor(() => expect(button().textContent).toContain('Brave Search'));
    act(() => button().click());
    await act(async () => (container.querySelector('[role="menuitemradio"]') as HTMLElement).click());
    expect(locateSession(id)!.meta.searchSelection).toEqual({ providerId: '__search_off__' });
    await waitFor(() => expect(button().textContent).toContain('Search · off'));
    expect(button().className).toContain('composer-model-dropdown--idle');
  });
});
