import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { INITIAL_WINDOW, MessageItem, MessageList } from './MessageList';
import type { ChatMessage } from './types';

const t = makeT(tables, 'en');

// An observer the test drives: it keeps what it watches, and `near` reports
// some of them as come into the view's margin.
class FakeObserver {
  static all: FakeObserver[] = [];
  watched = new Set<Element>();
  live = true;
  constructor(
    private readonly cb: IntersectionObserverCallback,
    readonly options?: IntersectionObserverInit,
  ) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.watched.add(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.live = false;
    this.watched.clear();
  }
  takeRecords() {
    return [];
  }
  static near(ids: string[]) {
    const obs = FakeObserver.all.filter((o) => o.live);
    for (const o of obs) {
      const entries = [...o.watched]
        .filter((el) => ids.includes(el.getAttribute('data-assistant-message') ?? ''))
        .map((target) => ({ target, isIntersecting: true }) as unknown as IntersectionObserverEntry);
      if (entries.length > 0) o.cb(entries, o as unknown as IntersectionObserver);
    }
  }
}

const ANSWER = 'Use **sorted()** here.\n\n```python\nitems = sorted(items)\n```';

function conversation(n: number): ChatMessage[] {
  return Array.from({ length: n }, (_, i) =>
    i % 2 === 0
      ? { id: `u${i}`, role: 'user', content: `Question ${i}`, streaming: false }
      : { id: `a${i}`, role: 'assistant', content: `${ANSWER} ${i}`, streaming: false },
  );
}

const item = (c: HTMLElement, id: string) => c.querySelector(`li[data-assistant-message="${id}"]`) as HTMLElement;

// What the same message looks like drawn in full on its own.
function fullHtml(m: ChatMessage): string {
  const { container, unmount } = render(
    <ul>
      <MessageItem t={t} m={m} />
    </ul>,
  );
  const html = container.querySelector('li')!.innerHTML;
  unmount();
  return html;
}

describe('a long conversation opens whole, older answers drawn plainly until near the view', () => {
  beforeEach(() => {
    FakeObserver.all = [];
    vi.stubGlobal('IntersectionObserver', FakeObserver);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('lists every message at once; answers among the newest are drawn in full, older ones as their text', () => {
    const messages = conversation(INITIAL_WINDOW + 20);
    const { container } = render(<MessageList t={t} waiting={false} messages={messages} />);
    expect(container.querySelectorAll('.loquenta__message')).toHaveLength(messages.length);
    const cases: [string, boolean][] = [
      ['a1', true],
      ['a19', true],
      ['a21', false],
      [`a${messages.length - 1}`, false],
    ];
    for (const [id, plain] of cases) {
      const li = item(container, id);
      expect(li.hasAttribute('data-plain'), id).toBe(plain);
      expect(li.querySelector('strong') === null, id).toBe(plain);
      if (plain) expect(li.querySelector('.loquenta__message-body')!.textContent).toBe(messages[Number(id.slice(1))].content);
    }
    // User messages are plain text either way and carry no mark.
    expect(item(container, 'u0').hasAttribute('data-plain')).toBe(false);
    expect(container.querySelectorAll('li[data-plain]')).toHaveLength(10);
  });

  it('an answer that comes near the view is drawn exactly as it would be in full; the others stay plain', () => {
    const messages = conversation(INITIAL_WINDOW + 20);
    const { container } = render(<MessageList t={t} waiting={false} messages={messages} />);
    expect(FakeObserver.all[0].options?.rootMargin).toMatch(/^\d{3,}px/);
    act(() => FakeObserver.near(['a3', 'a5']));
    for (const id of ['a3', 'a5']) {
      const li = item(container, id);
      expect(li.hasAttribute('data-plain')).toBe(false);
      expect(li.innerHTML).toBe(fullHtml(messages[Number(id.slice(1))]));
      // Drawn again, not new: the chat's live region does not read it out again.
      expect(li.getAttribute('aria-live')).toBe('off');
    }
    expect(item(container, 'a7').hasAttribute('data-plain')).toBe(true);
    // The remaining plain answers are still watched, the drawn ones no more.
    const live = FakeObserver.all.filter((o) => o.live);
    expect(live).toHaveLength(1);
    const watched = [...live[0].watched].map((el) => el.getAttribute('data-assistant-message'));
    expect(watched).toContain('a7');
    expect(watched).not.toContain('a3');
  });

  it('a message added after the conversation opened is drawn in full and does not push an older one back to plain', () => {
    const messages = conversation(INITIAL_WINDOW + 20);
    const { container, rerender } = render(<MessageList t={t} waiting={false} messages={messages} />);
    const more = [...messages, ...conversation(INITIAL_WINDOW + 24).slice(messages.length)];
    rerender(<MessageList t={t} waiting={false} messages={more} />);
    expect(item(container, `a${more.length - 1}`).hasAttribute('data-plain')).toBe(false);
    expect(item(container, `a${more.length - 1}`).hasAttribute('aria-live')).toBe(false);
    expect(item(container, 'a21').hasAttribute('data-plain')).toBe(false);
    expect(container.querySelectorAll('li[data-plain]')).toHaveLength(10);
  });

  it('opening another conversation starts its own older answers plain', () => {
    const first = conversation(INITIAL_WINDOW + 20);
    const { container, rerender } = render(<MessageList t={t} waiting={false} messages={first} />);
    act(() => FakeObserver.near(['a1']));
    const second = conversation(INITIAL_WINDOW + 20).map((m) => ({ ...m, id: `s-${m.id}` }));
    rerender(<MessageList t={t} waiting={false} messages={second} />);
    expect(item(container, 's-a1').hasAttribute('data-plain')).toBe(true);
  });

  it('without an observer to tell what is near, every answer is drawn in full', () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const { container } = render(<MessageList t={t} waiting={false} messages={conversation(INITIAL_WINDOW + 20)} />);
    expect(container.querySelectorAll('li[data-plain]')).toHaveLength(0);
    expect(item(container, 'a1').querySelector('strong')).not.toBeNull();
  });
});
