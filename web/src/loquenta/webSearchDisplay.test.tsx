import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { MessageList } from './MessageList';
import type { ChatMessage } from './types';

const t = makeT(tables, 'en');

const answer = (payload: Record<string, unknown>, id = 'a1'): ChatMessage => ({
  id,
  role: 'assistant',
  content: 'The launch moves to March [1].',
  streaming: false,
  webSearchPayload: payload,
});

describe('web search display under an answer', () => {
  it('lists the sources as "[n] title — host" and a citation flashes its source', () => {
    Element.prototype.scrollIntoView = () => {};
    const { container } = render(
      <MessageList
        t={t}
        waiting={false}
        messages={[
          answer({
            providerId: 'brave_search',
            providerDisplayName: 'Brave Search',
            queryScrubbed: 'launch',
            response: {
              providerId: 'brave_search',
              shape: 'snippets',
              latencyMs: 42,
              results: [
                { title: 'Launch news', url: 'https://news.example/a', sourceHost: 'news.example', snippet: 'March it is' },
                { title: 'Roadmap', url: 'https://plan.example/b', sourceHost: 'plan.example', snippet: '' },
              ],
            },
          }),
        ]}
      />,
    );
    expect(container.querySelector('.pipeline-stage__summary')!.textContent).toBe('Brave Search · 2 sources · 42 ms');
    expect([...container.querySelectorAll('.ws-source__link')].map((e) => e.textContent)).toEqual([
      'Launch news — news.example',
      'Roadmap — plan.example',
    ]);
    const source = container.querySelector('#ws-source-1')!;
    fireEvent.click(container.querySelector('.citation-mark[data-source-index="1"]')!);
    expect(source.classList.contains('is-active-citation')).toBe(true);
  });

  it('a citation flashes the source of its own answer, not an earlier one with the same number', () => {
    Element.prototype.scrollIntoView = () => {};
    const searched = (id: string, title: string) =>
      answer({
        providerId: 'tavily_search',
        providerDisplayName: 'Tavily',
        queryScrubbed: 'q',
        response: { providerId: 'tavily_search', shape: 'snippets', latencyMs: 5, results: [{ title, url: `https://${id}.example/`, sourceHost: `${id}.example`, snippet: '' }] },
      }, id);
    const { container } = render(<MessageList t={t} waiting={false} messages={[searched('first', 'Old'), searched('second', 'New')]} />);
    const [older, newer] = [...container.querySelectorAll('[id="ws-source-1"]')];
    const marks = container.querySelectorAll('.citation-mark[data-source-index="1"]');
    fireEvent.click(marks[1]);
    expect([older.classList.contains('is-active-citation'), newer.classList.contains('is-active-citation')]).toEqual([false, true]);
  });

  it('an errored search shows the hint for its kind', () => {
    const { container } = render(
      <MessageList t={t} waiting={false} messages={[answer({ providerId: 'tavily', error: { kind: 'quota_exhausted', providerId: 'tavily' } })]} />,
    );
    expect(container.querySelector('.pipeline-stage__hint')!.textContent).toBe('Search unavailable — quota exhausted (tavily)');
    expect(container.querySelector('.pipeline-stage__badge--errored')!.textContent).toBe('Errored');
  });
});
