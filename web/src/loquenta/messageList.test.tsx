import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { ESTIMATE_PX, FIRST_COUNT, MessageList, OVERSCAN_PX } from './MessageList';
import type { ChatMessage } from './types';

const t = makeT(tables, 'en');
const VIEW_PX = 500;

// Heights that differ from the estimate and from each other, so that a view
// that is not kept in place as messages are measured shows it.
const heightOf = (id: string, content: string) => (id.startsWith('u') ? 60 : 90 + (Number(id.replace(/\D/g, '')) % 5) * 30) + content.length;

function conversation(n: number): ChatMessage[] {
  return Array.from({ length: n }, (_, i) =>
    i % 2 === 0
      ? { id: `u${i}`, role: 'user', content: `Question ${i}`, streaming: false }
      : { id: `a${i}`, role: 'assistant', content: `Answer **${i}**`, streaming: false },
  );
}

// A layout the test knows: each item as tall as heightOf its text says, the
// lists' padding as drawn, a view VIEW_PX tall at the top of the page, and a
// scroll offset kept within the content. A size observer reports, on
// layout(), every watched element whose size changed, as the page does
// before painting a frame.
class Layout {
  static current: Layout;
  top = 0;
  observers: { cb: ResizeObserverCallback; watched: Map<Element, number> }[] = [];
  constructor(readonly root: HTMLElement) {
    Layout.current = this;
    const self = this;
    Object.defineProperties(root, {
      scrollHeight: { configurable: true, get: () => self.contentHeight() },
      clientHeight: { configurable: true, get: () => VIEW_PX },
      scrollTop: {
        configurable: true,
        get: () => self.top,
        set: (v: number) => {
          self.top = Math.max(0, Math.min(v, self.contentHeight() - VIEW_PX));
        },
      },
    });
    root.getBoundingClientRect = () => ({ top: 0, bottom: VIEW_PX, height: VIEW_PX }) as DOMRect;
  }
  itemHeight(li: Element): number {
    const id = li.getAttribute('data-assistant-message');
    return id ? heightOf(id, li.querySelector('.loquenta__message-body')?.textContent ?? '') : 40;
  }
  listHeight(ul: HTMLElement): number {
    const pad = (parseFloat(ul.style.paddingTop) || 0) + (parseFloat(ul.style.paddingBottom) || 0);
    return pad + [...ul.children].reduce((h, li) => h + this.itemHeight(li), 0);
  }
  contentHeight(): number {
    return [...this.root.querySelectorAll('ul')].reduce((h, ul) => h + this.listHeight(ul as HTMLElement), 0);
  }
  // Where an item is in the content.
  offset(li: Element): number {
    let y = 0;
    for (const ul of this.root.querySelectorAll('ul')) {
      y += parseFloat((ul as HTMLElement).style.paddingTop) || 0;
      for (const other of ul.children) {
        if (other === li) return y;
        y += this.itemHeight(other);
      }
      y += parseFloat((ul as HTMLElement).style.paddingBottom) || 0;
    }
    throw new Error('not in the list');
  }
  size(el: Element): number {
    if (el === this.root) return VIEW_PX;
    return el.tagName === 'UL' ? this.listHeight(el as HTMLElement) : this.itemHeight(el);
  }
  layout() {
    for (let round = 0; round < 20; round++) {
      let any = false;
      for (const o of this.observers) {
        const entries = [...o.watched]
          .filter(([el, last]) => el.isConnected && this.size(el) !== last)
          .map(([el]) => {
            const blockSize = this.size(el);
            o.watched.set(el, blockSize);
            return { target: el, borderBoxSize: [{ blockSize, inlineSize: 600 }] } as unknown as ResizeObserverEntry;
          });
        if (entries.length === 0) continue;
        any = true;
        act(() => o.cb(entries, o as unknown as ResizeObserver));
      }
      if (!any) return;
    }
    throw new Error('the list never settles');
  }
}

class FakeResizeObserver {
  watched = new Map<Element, number>();
  constructor(readonly cb: ResizeObserverCallback) {
    Layout.current.observers.push(this);
  }
  observe(el: Element) {
    if (!this.watched.has(el)) this.watched.set(el, -1);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
  }
}

const drawnIds = (c: HTMLElement) => [...c.querySelectorAll('.loquenta__message')].map((li) => li.getAttribute('data-assistant-message'));

// The messages on screen, top to bottom, and where the first one is.
function onScreen(c: HTMLElement) {
  const l = Layout.current;
  const seen = [...c.querySelectorAll('.loquenta__message')]
    .map((li) => ({ id: li.getAttribute('data-assistant-message')!, y: l.offset(li) - l.top, h: l.itemHeight(li) }))
    .filter((x) => x.y + x.h > 0 && x.y < VIEW_PX);
  return { ids: seen.map((x) => x.id), firstAt: seen[0]?.y };
}

describe('a long conversation draws only the messages near the view', () => {
  const N = 5000;
  beforeEach(() => {
    // The layout exists from the first render: the list's own effects see it.
    vi.spyOn(HTMLDivElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLDivElement) {
      return { top: 0, bottom: VIEW_PX, height: VIEW_PX } as DOMRect;
    });
    vi.spyOn(HTMLLIElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLLIElement) {
      const l = Layout.current;
      const y = l.offset(this) - l.top;
      return { top: y, bottom: y + l.itemHeight(this), height: l.itemHeight(this) } as DOMRect;
    });
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  function open(messages = conversation(N)) {
    // The root exists before the list's first layout effect: it is made by
    // the render, so the layout is fitted to it from a ref callback.
    let layout: Layout | undefined;
    const proto = HTMLDivElement.prototype;
    const spy = vi.spyOn(proto, 'setAttribute').mockImplementation(function (this: HTMLDivElement, name: string, value: string) {
      if (name === 'role' && value === 'log' && !layout) layout = new Layout(this);
      return Element.prototype.setAttribute.call(this, name, value);
    });
    const r = render(<MessageList t={t} waiting={false} messages={messages} />);
    spy.mockRestore();
    const root = r.container.querySelector('.loquenta__messages') as HTMLElement;
    expect(layout?.root).toBe(root);
    layout!.layout();
    return { ...r, root, messages, layout: layout! };
  }
  const scrollTo = (root: HTMLElement, top: number) => {
    root.scrollTop = top;
    fireEvent.scroll(root);
    Layout.current.layout();
  };

  it('opens on its newest message with only a few screens of messages drawn, the rest stood for by padding', () => {
    const { container, root, messages } = open();
    const ids = drawnIds(container);
    expect(ids.length).toBeGreaterThan(0);
    expect(ids.length).toBeLessThan((2 * OVERSCAN_PX + VIEW_PX) / 60 + 10);
    // The drawn messages are the newest, in order, none missing.
    expect(ids).toEqual(messages.slice(-ids.length).map((m) => m.id));
    expect(root.scrollTop).toBe(root.scrollHeight - VIEW_PX);
    expect(onScreen(container).ids.at(-1)).toBe(`a${N - 1}`);
    // The padding above stands for every message not drawn.
    expect(root.scrollHeight).toBeGreaterThan((N - ids.length) * Math.min(60, ESTIMATE_PX));
    // Drawn in full: the answers' markdown, not their raw text.
    expect(container.querySelector(`li[data-assistant-message="a${N - 1}"] strong`)?.textContent).toBe(`${N - 1}`);
  });

  it('shows the right messages wherever it is scrolled, with no gap and the top message kept in place as they are measured', () => {
    const { container, root } = open();
    const page = VIEW_PX - 40;
    // Page by page up a stretch of the chat: each page shows what was a page
    // above the view before, where it was, however the messages drawn
    // meanwhile differ from their estimated height.
    for (let i = 0; i < 20; i++) {
      const l = Layout.current;
      const next = [...container.querySelectorAll('.loquenta__message')].find((li) => l.offset(li) + l.itemHeight(li) > l.top - page)!;
      const expected = { id: next.getAttribute('data-assistant-message'), at: l.offset(next) - (l.top - page) };
      fireEvent.keyDown(root, { key: 'PageUp' });
      Layout.current.layout();
      const after = onScreen(container);
      expect({ id: after.ids[0], at: after.firstAt }, `page ${i}`).toEqual(expected);
    }
    // What is drawn stays near the view: earlier pages are let go.
    expect(drawnIds(container).length).toBeLessThan((2 * OVERSCAN_PX + VIEW_PX) / 60 + 10);
    // A jump to the middle of the chat.
    scrollTo(root, root.scrollHeight / 2);
    const middle = onScreen(container);
    expect(middle.ids.length).toBeGreaterThan(0);
    const indices = middle.ids.map((id) => Number(id.slice(1)));
    expect(indices).toEqual(indices.map((_, k) => indices[0] + k));
    expect(indices[0]).toBeGreaterThan(N / 4);
    expect(indices[0]).toBeLessThan((3 * N) / 4);
  });

  it('Home and End on the list reach the first and the newest message; in a text field they are left alone', () => {
    const { container, root } = open();
    const input = document.createElement('textarea');
    document.body.appendChild(input);
    try {
      const key = (target: Element, k: string) => {
        fireEvent.keyDown(target, { key: k });
        Layout.current.layout();
      };
      key(input, 'Home');
      expect(root.scrollTop).toBe(root.scrollHeight - VIEW_PX);
      // A click in the list leaves the page's focus on the body.
      fireEvent.pointerDown(container.querySelector('.loquenta__message')!);
      key(document.body, 'Home');
      expect([root.scrollTop, onScreen(container).ids[0], onScreen(container).firstAt]).toEqual([0, 'u0', 0]);
      key(document.body, 'End');
      expect(root.scrollTop).toBe(root.scrollHeight - VIEW_PX);
      expect(onScreen(container).ids.at(-1)).toBe(`a${N - 1}`);
      // A click elsewhere gives the keys back to the page.
      fireEvent.pointerDown(input);
      key(document.body, 'Home');
      expect(root.scrollTop).toBe(root.scrollHeight - VIEW_PX);
    } finally {
      input.remove();
    }
  });

  it('a view at the bottom follows a streamed answer and new turns; a scrolled-up view keeps its place', () => {
    const { container, root, messages, rerender } = open();
    const answer = (text: string, streaming = true): ChatMessage => ({ id: 'a-new', role: 'assistant', content: text, streaming });
    const user: ChatMessage = { id: 'u-new', role: 'user', content: 'One more', streaming: false };
    let shown = [...messages, user, answer('Streaming')];
    rerender(<MessageList t={t} waiting={false} messages={shown} />);
    Layout.current.layout();
    for (let i = 1; i <= 5; i++) {
      shown = [...messages, user, answer('Streaming '.repeat(i * 20))];
      rerender(<MessageList t={t} waiting={false} messages={shown} />);
      Layout.current.layout();
      expect(root.scrollTop, `token ${i}`).toBe(root.scrollHeight - VIEW_PX);
      expect(onScreen(container).ids.at(-1)).toBe('a-new');
    }
    scrollTo(root, root.scrollTop - 3 * VIEW_PX);
    const before = onScreen(container);
    for (let i = 6; i <= 10; i++) {
      shown = [...messages, user, answer('Streaming '.repeat(i * 20), i < 10)];
      rerender(<MessageList t={t} waiting={false} messages={shown} />);
      Layout.current.layout();
      expect(onScreen(container), `token ${i}`).toEqual(before);
    }
    // A new turn below a scrolled-up view leaves it be.
    rerender(<MessageList t={t} waiting messages={[...shown, { ...user, id: 'u-newer' }]} />);
    Layout.current.layout();
    expect(onScreen(container)).toEqual(before);
  });

  it('messages drawn again as the view goes back are not read out as new; the newest and a new turn are', () => {
    const { container, root, messages, rerender } = open();
    const firstDrawn = drawnIds(container);
    for (const id of firstDrawn) expect(container.querySelector(`li[data-assistant-message="${id}"]`)!.hasAttribute('aria-live')).toBe(false);
    rerender(<MessageList t={t} waiting={false} messages={[...messages, { id: 'u-new', role: 'user', content: 'x', streaming: false }]} />);
    Layout.current.layout();
    expect(container.querySelector('li[data-assistant-message="u-new"]')!.hasAttribute('aria-live')).toBe(false);
    fireEvent.keyDown(root, { key: 'Home' });
    Layout.current.layout();
    expect(container.querySelector('li[data-assistant-message="u0"]')!.getAttribute('aria-live')).toBe('off');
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
      Layout.current.layout();
      at = root.scrollTop;
    };
    root.focus();
    press(root, 'PageUp', -(VIEW_PX - 40));
    press(root, 'ArrowUp', -40);
    press(root, 'ArrowDown', 40);
    press(root, 'PageDown', VIEW_PX - 40);
    // A button inside a message moves the view the same way.
    const button = document.createElement('button');
    container.querySelector(`li[data-assistant-message="u${N - 2}"]`)!.appendChild(button);
    press(button, 'PageUp', -(VIEW_PX - 40));
  });

  it('opening another conversation starts at its own newest message', () => {
    const { container, root, rerender } = open();
    scrollTo(root, 1000);
    const other = conversation(300).map((m) => ({ ...m, id: `s-${m.id}` }));
    rerender(<MessageList t={t} waiting={false} messages={other} />);
    Layout.current.layout();
    expect(root.scrollTop).toBe(root.scrollHeight - VIEW_PX);
    expect(onScreen(container).ids.at(-1)).toBe('s-a299');
    expect(drawnIds(container)).toEqual(other.slice(-drawnIds(container).length).map((m) => m.id));
  });

  it('draws a short conversation whole, and every message where its size cannot be watched', () => {
    const short = conversation(FIRST_COUNT - 4);
    expect(drawnIds(open(short).container)).toEqual(short.map((m) => m.id));
    cleanup();
    vi.stubGlobal('ResizeObserver', undefined);
    const { container } = render(<MessageList t={t} waiting={false} messages={conversation(300)} />);
    expect(drawnIds(container)).toHaveLength(300);
  });
});
