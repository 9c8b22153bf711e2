import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { CHUNK, FIRST_CHUNK, INITIAL_WINDOW, MessageItem, MessageList, SETTLE_MS } from './MessageList';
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
        .map((target) => ({ target, isIntersecting: true, boundingClientRect: target.getBoundingClientRect() }) as unknown as IntersectionObserverEntry);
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

// Frames the test paints: callbacks wait for paint(), which runs them and
// then what they left for after the frame.
let frameQueue = new Map<number, FrameRequestCallback>();
let lastFrame = 0;
function paint() {
  act(() => {
    const due = [...frameQueue.values()];
    frameQueue = new Map();
    for (const cb of due) cb(0);
    vi.runOnlyPendingTimers();
  });
}

const ITEM_PX = 100;
const VIEW_PX = 500;

// A layout the test knows: every item ITEM_PX tall, a view VIEW_PX tall at
// the top of the page, and a scroll offset kept within the content.
function fakeLayout(root: HTMLElement) {
  let top = 0;
  const height = () => root.querySelector('ul')!.children.length * ITEM_PX;
  Object.defineProperties(root, {
    scrollHeight: { configurable: true, get: height },
    clientHeight: { configurable: true, get: () => VIEW_PX },
    scrollTop: {
      configurable: true,
      get: () => top,
      set: (v: number) => {
        top = Math.max(0, Math.min(v, height() - VIEW_PX));
      },
    },
  });
  root.getBoundingClientRect = () => ({ top: 0, bottom: VIEW_PX }) as DOMRect;
  vi.spyOn(HTMLLIElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLLIElement) {
    const y = Array.prototype.indexOf.call(this.parentElement!.children, this) * ITEM_PX - top;
    return { top: y, bottom: y + ITEM_PX } as DOMRect;
  });
}

const listedIds = (c: HTMLElement) => [...c.querySelectorAll('.loquenta__message')].map((li) => li.getAttribute('data-assistant-message'));

// The message at the top of the view and where it is on screen.
function topOfView(c: HTMLElement) {
  const root = c.querySelector('.loquenta__messages') as HTMLElement;
  const li = [...c.querySelectorAll('.loquenta__message')].find((el) => el.getBoundingClientRect().bottom > 0)!;
  return [li.getAttribute('data-assistant-message'), li.getBoundingClientRect().top, root.scrollTop > 0];
}

// Every test here lists a conversation of several hundred messages, a few
// seconds of work alone and many times that on a loaded machine.
describe('a long conversation lists its newest messages first and the older ones above them after painted frames', { timeout: 120_000 }, () => {
  const N = FIRST_CHUNK + CHUNK + 40;
  beforeEach(() => {
    FakeObserver.all = [];
    frameQueue = new Map();
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
      frameQueue.set(++lastFrame, cb);
      return lastFrame;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frameQueue.delete(id));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  function open(messages = conversation(N)) {
    const r = render(<MessageList t={t} waiting={false} messages={messages} />);
    const root = r.container.querySelector('.loquenta__messages') as HTMLElement;
    fakeLayout(root);
    root.scrollTop = root.scrollHeight;
    fireEvent.scroll(root);
    return { ...r, root, messages };
  }

  it('shows the newest first, then every message exactly once and in order, older items not read out as new', () => {
    const { container, messages } = open();
    const ids = messages.map((m) => m.id);
    expect(listedIds(container)).toEqual(ids.slice(-FIRST_CHUNK));
    // Each painted frame lists up to a chunk more, the newest of the
    // unlisted ones, above what is there.
    for (let i = 0; i < 10 && listedIds(container).length < N; i++) {
      const before = listedIds(container);
      paint();
      const after = listedIds(container);
      expect(after.length - before.length).toBeGreaterThan(0);
      expect(after.length - before.length).toBeLessThanOrEqual(CHUNK);
      expect(after).toEqual(ids.slice(-after.length));
    }
    expect(listedIds(container)).toEqual(ids);
    // Added above, not new: the live region leaves them alone; the newest
    // user message is the live region's as before.
    expect(item(container, 'u0').getAttribute('aria-live')).toBe('off');
    expect(item(container, `u${N - 2}`).hasAttribute('aria-live')).toBe(false);
    // Older answers still open plain and are drawn in full when near.
    expect(item(container, 'a1').hasAttribute('data-plain')).toBe(true);
    act(() => vi.advanceTimersByTime(SETTLE_MS));
    act(() => FakeObserver.near(['a1']));
    expect(item(container, 'a1').querySelector('strong')).not.toBeNull();
  });

  it('a view at the bottom stays at the bottom; a scrolled-up view keeps its top message in place', () => {
    const { container, root } = open();
    paint();
    expect(root.scrollTop).toBe(root.scrollHeight - VIEW_PX);
    root.scrollTop = 30 * ITEM_PX + 40;
    fireEvent.scroll(root);
    const before = topOfView(container);
    while (listedIds(container).length < N) {
      paint();
      expect(topOfView(container)).toEqual(before);
    }
  });

  it.each<[string, number, string]>([
    ['within a screen of the top', 2 * ITEM_PX + 40, `u${N - FIRST_CHUNK + 2}`],
    ['at the very top', 0, 'u0'],
  ])('scrolling up near the top lists the rest at once and keeps the view: %s', (name, scrollTo, shownTop) => {
    const { container, root } = open();
    root.scrollTop = scrollTo;
    fireEvent.scroll(root);
    expect(listedIds(container).length, name).toBe(N);
    expect(topOfView(container)[0], name).toBe(shownTop);
    // Reaching the very top ends at the oldest message.
    expect(root.scrollTop === 0, name).toBe(scrollTo === 0);
    // No answer on screen is left as its raw text for the frame.
    const onScreen = [...container.querySelectorAll('.loquenta__message')].filter((li) => {
      const r = li.getBoundingClientRect();
      return r.bottom > 0 && r.top < VIEW_PX;
    });
    expect(onScreen.filter((li) => li.hasAttribute('data-plain')), name).toEqual([]);
    expect(onScreen.some((li) => li.querySelector('strong')), name).toBe(true);
    // Nothing is left to come in later.
    paint();
    expect(listedIds(container).length, name).toBe(N);
  });

  it('while the list scrolls, answers coming near above the view wait for it to rest, then keep the view in place', () => {
    const { container, root } = open();
    while (listedIds(container).length < N) paint();
    root.scrollTop = 100 * ITEM_PX;
    fireEvent.scroll(root);
    const before = topOfView(container);
    const above = 'a95';
    const inView = 'a101';
    expect([item(container, above).hasAttribute('data-plain'), item(container, inView).hasAttribute('data-plain')]).toEqual([true, true]);
    // Drawn in full, each item grows: one above the view would move it.
    act(() => FakeObserver.near([above, inView]));
    expect(item(container, above).hasAttribute('data-plain')).toBe(true);
    expect(item(container, inView).hasAttribute('data-plain')).toBe(false);
    // Scrolling on keeps it waiting; a rest draws it, the view unmoved.
    act(() => vi.advanceTimersByTime(SETTLE_MS - 10));
    fireEvent.scroll(root);
    act(() => vi.advanceTimersByTime(SETTLE_MS - 10));
    expect(item(container, above).hasAttribute('data-plain')).toBe(true);
    act(() => vi.advanceTimersByTime(20));
    expect(item(container, above).hasAttribute('data-plain')).toBe(false);
    expect(topOfView(container)).toEqual(before);
  });

  it('Home and End on the list jump to the first and the newest message at once; in a text field they are left alone', () => {
    const { container, root } = open();
    const input = document.createElement('textarea');
    document.body.appendChild(input);
    try {
      const key = (target: Element, k: string) => fireEvent.keyDown(target, { key: k });
      key(input, 'Home');
      expect(listedIds(container).length).toBe(FIRST_CHUNK);
      // A click in the list leaves the page's focus on the body.
      fireEvent.pointerDown(item(container, `u${N - 2}`));
      key(document.body, 'Home');
      expect(listedIds(container).length).toBe(N);
      expect([root.scrollTop, topOfView(container)[0]]).toEqual([0, 'u0']);
      key(document.body, 'End');
      expect(root.scrollTop).toBe(root.scrollHeight - VIEW_PX);
      // A click elsewhere gives the keys back to the page.
      fireEvent.pointerDown(input);
      key(document.body, 'Home');
      expect(root.scrollTop).toBe(root.scrollHeight - VIEW_PX);
    } finally {
      input.remove();
    }
  });

  it('is one labelled Tab stop that the line and page keys scroll, from itself or from a control in a message', () => {
    const { container, root } = open();
    expect(root.getAttribute('role')).toBe('log');
    expect(root.tabIndex).toBe(0);
    expect(root.getAttribute('aria-label')).toBe('Conversation');
    let at = root.scrollTop;
    const press = (target: Element, k: string, step: number) => {
      fireEvent.keyDown(target, { key: k });
      expect(root.scrollTop - at).toBe(step);
      at = root.scrollTop;
    };
    root.focus();
    press(root, 'PageUp', -(VIEW_PX - 40));
    press(root, 'ArrowUp', -40);
    press(root, 'ArrowDown', 40);
    press(root, 'PageDown', VIEW_PX - 40);
    // A button inside a message moves the view the same way.
    const button = document.createElement('button');
    item(container, `u${N - 2}`).appendChild(button);
    press(button, 'PageUp', -(VIEW_PX - 40));
  });

  it('a message sent before every older one is listed comes last and stays there', () => {
    const { container, messages, rerender } = open();
    const more = [...messages, { id: 'u-new', role: 'user', content: 'One more', streaming: false } as ChatMessage];
    rerender(<MessageList t={t} waiting={false} messages={more} />);
    for (let i = 0; i < 10; i++) paint();
    expect(listedIds(container)).toEqual(more.map((m) => m.id));
  });
});
