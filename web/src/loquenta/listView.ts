// What the message list draws of a long conversation and where its view
// stands: the messages in and near the view, their laid-out heights, whether
// the view follows the newest message or keeps a scrolled-up message in place,
// and the keys that scroll it. It works on the list's element and refs alone,
// so the list's renders never wait on it.
import type { Dispatch, KeyboardEvent as ReactKeyboardEvent, RefObject, SetStateAction } from 'react';
import type { ChatMessage } from './types';

export const FOLLOW_THRESHOLD_PX = 80;
const LINE_PX = 40;
// The keys that scroll the conversation a line or a page at a time.
const LINE_STEP: Record<string, number> = { ArrowUp: -LINE_PX, ArrowDown: LINE_PX };
const PAGE_STEP: Record<string, number> = { PageUp: -1, PageDown: 1 };

// Until a message has been laid out its height is taken as the size its
// style gives an item that is off screen.
export const ESTIMATE_PX = 120;
// How far above and below the view messages are kept drawn: far enough that
// scrolling at a normal pace meets only drawn messages.
export const OVERSCAN_PX = 1500;
// The newest messages a conversation opens with, before anything is measured:
// more than fill a tall window.
export const FIRST_COUNT = 24;
// How many messages beyond what the view needs may stay drawn before they are
// let go: a slow scroll does not redraw the list on every event.
export const SLACK = 8;

// The messages drawn: from start up to end, or through the newest (null).
export interface Range {
  key: string;
  start: number;
  end: number | null;
}

export const openRange = (key: string, n: number): Range => ({ key, start: Math.max(0, n - FIRST_COUNT), end: null });

// The height of messages from..to, laid out or estimated.
export function heightOf(messages: ChatMessage[], heights: Map<string, number>, from: number, to: number): number {
  let h = 0;
  for (let i = from; i < to; i++) h += heights.get(messages[i].id) ?? ESTIMATE_PX;
  return h;
}

// The messages within OVERSCAN_PX of a view `view` tall scrolled to `top`.
export function wantedRange(messages: ChatMessage[], heights: Map<string, number>, top: number, view: number): { start: number; end: number } {
  const lo = top - OVERSCAN_PX;
  const hi = top + view + OVERSCAN_PX;
  let y = 0;
  let start = messages.length;
  let end = messages.length;
  for (let i = 0; i < messages.length; i++) {
    const h = heights.get(messages[i].id) ?? ESTIMATE_PX;
    if (start === messages.length && y + h > lo) start = i;
    if (y >= hi) {
      end = i;
      break;
    }
    y += h;
  }
  return { start: Math.min(start, Math.max(0, messages.length - 1)), end };
}

const itemsOf = (root: HTMLElement) => root.querySelectorAll<HTMLElement>('li[data-assistant-message]');

export class ListView {
  // Where a layout cannot be watched, every message is drawn.
  readonly watchable = typeof ResizeObserver !== 'undefined';
  heights = new Map<string, number>();
  // What the last render drew.
  live: { messages: ChatMessage[]; start: number; end: number } = { messages: [], start: 0, end: 0 };
  private away = false;
  private gap: number | null = null;
  // The message at the top of the view and where it was on screen: a
  // scrolled-up view keeps it there as messages above it are drawn or
  // change height.
  private anchor: { id: string; top: number } | null = null;
  private toTop = false;
  // Where the view was last put at the bottom: its scroll event may come
  // after more of an answer is laid out, which is not the user leaving it.
  private pinnedAt = -1;
  private observer: ResizeObserver | null = null;
  private watched = new Set<Element>();
  private padTop = 0;
  private pointerInList = false;

  constructor(
    private readonly ref: RefObject<HTMLDivElement | null>,
    private readonly setRange: Dispatch<SetStateAction<Range>>,
  ) {}

  // Another conversation opened.
  reset(): void {
    this.heights = new Map();
    this.away = false;
  }

  disconnect(): void {
    this.observer?.disconnect();
  }

  private recordAnchor(): void {
    const root = this.ref.current;
    this.anchor = null;
    if (!root) return;
    const box = root.getBoundingClientRect();
    for (const li of itemsOf(root)) {
      const r = li.getBoundingClientRect();
      if (r.bottom > box.top && r.top < box.bottom) {
        this.anchor = { id: li.getAttribute('data-assistant-message') ?? '', top: r.top };
        return;
      }
    }
  }

  private keepAnchor(): void {
    const root = this.ref.current;
    const a = this.anchor;
    if (!root || !a) return;
    const li = Array.from(itemsOf(root)).find((el) => el.getAttribute('data-assistant-message') === a.id);
    if (!li) {
      this.anchor = null;
      return;
    }
    const moved = li.getBoundingClientRect().top - a.top;
    if (moved !== 0) root.scrollTop += moved;
  }

  // Draws what the view now needs; true when that changes what is drawn.
  private updateRange(): boolean {
    const root = this.ref.current;
    if (!root || !this.watchable) return false;
    const { messages: all, start: s, end: e } = this.live;
    const w = wantedRange(all, this.heights, root.scrollTop, root.clientHeight);
    const need = w.start < s || w.end > e;
    const loose = w.start > s + SLACK || w.end < e - SLACK;
    if (!need && !loose) return false;
    const next: Range = { key: all[0]?.id ?? '', start: w.start, end: w.end >= all.length ? null : w.end };
    this.live = { messages: all, start: next.start, end: next.end ?? all.length };
    this.setRange(next);
    return true;
  }

  // A jump made here tells at once whether the view left the bottom: its
  // scroll event comes after what is drawn next.
  private jump(el: HTMLElement, top: number): void {
    el.scrollTop = top;
    this.away = el.scrollHeight - el.scrollTop - el.clientHeight > FOLLOW_THRESHOLD_PX;
    this.pinnedAt = this.away ? -1 : el.scrollTop;
  }

  // After a layout: a view at the bottom stays there, a scrolled-up one
  // keeps its top message in place.
  private settle(): void {
    const root = this.ref.current;
    if (!root) return;
    if (!this.away) {
      root.scrollTop = root.scrollHeight;
      this.pinnedAt = root.scrollTop;
    } else this.keepAnchor();
  }

  // The observer's report: the heights laid out, the view settled, and what
  // is drawn or its padding brought up to date.
  private measured(entries: ResizeObserverEntry[]): void {
    const all = this.live.messages;
    for (const e of entries) {
      const el = e.target as HTMLElement;
      const id = el.getAttribute('data-assistant-message');
      if (!id || !el.isConnected) continue;
      if (this.gap === null) this.gap = parseFloat(getComputedStyle(el).marginBottom) || 0;
      const box = e.borderBoxSize?.[0]?.blockSize ?? el.getBoundingClientRect().height;
      this.heights.set(id, box + this.gap);
    }
    this.settle();
    // The padding above what is drawn follows what is now known.
    const { start: s } = this.live;
    if (!this.updateRange() && heightOf(all, this.heights, 0, s) !== this.padTop) {
      this.setRange((r) => ({ ...r }));
    }
  }

  // After every render: what is drawn is watched for its size.
  watchDrawn(): void {
    const root = this.ref.current;
    if (!root) return;
    if (!this.watchable) {
      if (!this.away) root.scrollTop = root.scrollHeight;
      return;
    }
    if (!this.observer) {
      this.observer = new ResizeObserver((entries) => this.measured(entries));
      this.observer.observe(root);
    }
    const ro = this.observer;
    for (const el of this.watched) {
      if (!el.isConnected) {
        ro.unobserve(el);
        this.watched.delete(el);
      }
    }
    for (const el of [...Array.from(root.querySelectorAll('ul')), ...Array.from(itemsOf(root))]) {
      if (this.watched.has(el)) continue;
      this.watched.add(el);
      ro.observe(el, { box: 'border-box' });
    }
    if (this.toTop) {
      this.toTop = false;
      this.jump(root, 0);
      this.recordAnchor();
    }
  }

  // The padding above what is drawn changed: the view is put back where it was.
  padTopChanged(top: number): void {
    const moved = this.padTop !== top;
    this.padTop = top;
    if (moved) this.settle();
  }

  private home(el: HTMLElement): void {
    this.anchor = null;
    this.jump(el, 0);
    if (this.updateRange()) this.toTop = true;
  }

  // Home and End on the list jump at once, to the first and the newest
  // message; the list counts as pressed on while the pointer last went down in it.
  listenForJumps(): () => void {
    const onPointer = (e: PointerEvent) => {
      this.pointerInList = this.ref.current?.contains(e.target as Node) ?? false;
    };
    const onKey = (e: KeyboardEvent) => {
      const el = this.ref.current;
      if (!el || e.defaultPrevented || e.altKey || e.shiftKey || e.metaKey) return;
      if (e.key !== 'Home' && e.key !== 'End') return;
      const target = e.target as HTMLElement;
      const onList = el.contains(target) || (target === document.body && this.pointerInList);
      if (!onList || target.closest('input, textarea, select, [contenteditable]')) return;
      e.preventDefault();
      if (e.key === 'End') {
        this.jump(el, el.scrollHeight);
        this.updateRange();
      } else {
        this.home(el);
      }
    };
    document.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey);
    };
  }

  // The conversation is one Tab stop; from it, or from a link or button in a
  // message, the keys scroll it a line or a page at a time, at once, as Home
  // and End jump.
  onKeyDown(e: ReactKeyboardEvent<HTMLDivElement>): void {
    const el = this.ref.current;
    if (!el || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const step = LINE_STEP[e.key] ?? (PAGE_STEP[e.key] !== undefined ? PAGE_STEP[e.key] * Math.max(LINE_PX, el.clientHeight - LINE_PX) : 0);
    if (step === 0 || (e.target as HTMLElement).closest('input, textarea, select, [contenteditable]')) return;
    e.preventDefault();
    this.jump(el, Math.max(0, Math.min(el.scrollHeight - el.clientHeight, el.scrollTop + step)));
    this.onScroll();
  }

  onScroll(): void {
    const el = this.ref.current;
    if (!el) return;
    const followed = !this.away && el.scrollTop >= this.pinnedAt - FOLLOW_THRESHOLD_PX;
    this.away = !followed && el.scrollHeight - el.scrollTop - el.clientHeight > FOLLOW_THRESHOLD_PX;
    this.recordAnchor();
    this.updateRange();
  }
}
