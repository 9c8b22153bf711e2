// The message list: one item per message, the thinking line while the first
// token is awaited, and the bottom-following scroll. Only the messages in and
// near the view are drawn, so opening, scrolling and a new turn cost the same
// in a chat of any length. Items are memoised on their message record, so a
// streamed token redraws only the growing answer.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, Copy, MessageSquare, ShieldCheck } from 'lucide-react';
import { openLink } from '../runtime/links';
import { tracePhase } from '../lib/phaseTrace';
import type { TFunction } from '../i18n/translate';
import { PII_CATEGORIES } from '../stores/privacyStore';
import { LINK_TARGET, Markdown, useCopy } from './render/markdown';
import type { ChatMessage, PiiSummary, ScrubDisclosure } from './types';
import { WebSearchDisplay } from './WebSearchDisplay';
import { PipelineStagesPanel } from './PipelineStagesPanel';

export const FOLLOW_THRESHOLD_PX = 80;
const PREVIEW_CHARS = 600;

function categoryName(t: TFunction, key: string): string {
  return (PII_CATEGORIES as readonly string[]).includes(key)
    ? t(`privacyFilter.categories.${key}`)
    : key.replace(/_/g, ' ');
}

export function PiiBadge({ t, pii }: { t: TFunction; pii?: PiiSummary }) {
  const [open, setOpen] = useState(false);
  if (!pii || (!pii.bypassed && pii.count === 0)) return null;
  if (pii.bypassed) {
    return (
      <span className="per-turn-pii-badge per-turn-pii-badge--off">
        <button type="button" className="per-turn-pii-badge__pill" disabled>
          {t('privacyFilter.perTurnBadge.offLabel')}
        </button>
      </span>
    );
  }
  const cats = Object.entries(pii.categories).filter(([, n]) => n > 0);
  return (
    <span className="per-turn-pii-badge">
      <button
        type="button"
        className="per-turn-pii-badge__pill"
        title={t('privacyFilter.perTurnBadge.tooltip')}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {t('privacyFilter.perTurnBadge.countLabel', { n: pii.count })}
        {pii.hadHallucinatedPlaceholder && ' ⚠'}
        {pii.hadParaphrasedAway && ' ℹ'}
      </button>
      {open && (
        <div className="per-turn-pii-badge__breakdown">
          <strong>{t('privacyFilter.perTurnBadge.categoriesTitle')}</strong>
          {cats.length > 0 ? (
            <ul>
              {cats.map(([k, n]) => (
                <li key={k}>
                  {categoryName(t, k)} ({n})
                </li>
              ))}
            </ul>
          ) : (
            <p>{t('privacyFilter.perTurnBadge.none')}</p>
          )}
          {pii.activeLayers && pii.activeLayers.length > 0 && (
            <p>
              {t('privacyFilter.perTurnBadge.layersPrefix')}
              {pii.activeLayers.join(', ')}
            </p>
          )}
          {pii.hadHallucinatedPlaceholder && <p>{t('privacyFilter.perTurnBadge.hallucinationNote')}</p>}
          {pii.hadParaphrasedAway && <p>{t('privacyFilter.perTurnBadge.paraphraseNote')}</p>}
        </div>
      )}
    </span>
  );
}

function Disclosure({ t, d }: { t: TFunction; d: ScrubDisclosure }) {
  const [open, setOpen] = useState(false);
  const shown = d.scrubbedText.slice(0, PREVIEW_CHARS);
  const remaining = d.scrubbedText.length - PREVIEW_CHARS;
  return (
    <div className="scrub-disclosure">
      <button type="button" className="scrub-disclosure__toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <ShieldCheck size={14} />
        {t('privacyFilter.disclosure.toggle', { n: d.piiCount })}
      </button>
      {open && (
        <div className="scrub-disclosure__body">
          <p>{t('privacyFilter.disclosure.heading')}</p>
          <pre dir="auto">
            {shown}
            {remaining > 0 && ' …'}
          </pre>
          {remaining > 0 && <p className="muted">{t('privacyFilter.disclosure.hidden', { remaining })}</p>}
          <ul>
            {Object.entries(d.rawCategoryCounts)
              .filter(([, n]) => n > 0)
              .map(([k, n]) => (
                <li key={k}>
                  {t(`privacyFilter.categories.${k}`)}
                  {n > 1 ? ` ×${n}` : ''}
                </li>
              ))}
          </ul>
          <p>{t('privacyFilter.disclosure.layers', { layers: d.activeLayers.join(', ') })}</p>
          <p className="muted">{t('privacyFilter.disclosure.note')}</p>
        </div>
      )}
    </div>
  );
}

// The window never navigates away from the app: a link in an answer opens in
// the user's browser through the core's opener, which opens it or says why
// not, whatever its address. A middle click on a web address is the window's
// (it hands the link to the same opener); on any other link, whose address the
// window is not given, it is handled here.
function openClickedLink(t: TFunction, e: React.MouseEvent<HTMLDivElement>) {
  const a = (e.target as HTMLElement).closest('a');
  if (!a) return;
  if (e.button === 1 && a.getAttribute('href') !== '#') return;
  if (e.button !== 0 && e.button !== 1) return;
  e.preventDefault();
  openLink(t, a.getAttribute(LINK_TARGET) ?? a.getAttribute('href') ?? '');
}

const LINE_PX = 40;
const LINE_STEP: Record<string, number> = { ArrowUp: -LINE_PX, ArrowDown: LINE_PX };
const PAGE_STEP: Record<string, number> = { PageUp: -1, PageDown: 1 };

// A finished answer's own action: its text to the clipboard, reachable by Tab
// from the conversation like the links in it.
// While an answer streams the button only holds its place, unseen, so the
// text below it does not move when the answer ends and the button shows.
function CopyMessage({ t, text, pending }: { t: TFunction; text: string; pending: boolean }) {
  const { copied, copy } = useCopy(t, text);
  if (pending) {
    return (
      <button type="button" className="loquenta__message-copy loquenta__message-copy--pending" aria-hidden="true" tabIndex={-1} disabled>
        <Copy size={13} aria-hidden="true" />
        {t('chat.codeFence.copy')}
      </button>
    );
  }
  return (
    <button type="button" className="loquenta__message-copy" aria-label={t('loquenta.messages.copy_aria')} onClick={() => void copy()}>
      {copied ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
      {copied ? t('chat.codeFence.copied') : t('chat.codeFence.copy')}
    </button>
  );
}

export const MessageItem = memo(function MessageItem({
  t,
  m,
  quiet = false,
}: {
  t: TFunction;
  m: ChatMessage;
  quiet?: boolean;
}) {
  // A pipeline answer shows its stages from the start; any other answer
  // appears with its first token.
  if (m.role === 'assistant' && m.streaming && m.content === '' && !m.errorMessage && !m.pipelineStages) return null;
  const label =
    m.role === 'user'
      ? t('loquenta.messages.user_label')
      : m.role === 'assistant'
        ? t('loquenta.messages.assistant_label') + (m.personaLabel ? ` · ${m.personaLabel}` : '')
        : t('loquenta.messages.system_label');
  const cls = [
    'loquenta__message',
    `loquenta__message--${m.role}`,
    m.streaming ? 'loquenta__message--streaming' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    // A message drawn again as the view comes back to it is not new: a
    // screen reader doesn't read it out again.
    <li className={cls} data-assistant-message={m.id} aria-live={quiet ? 'off' : undefined}>
      <div className="loquenta__message-head">
        <span className={`eyebrow eyebrow--${m.role === 'assistant' ? 'verified' : 'accent'}`}>{label}</span>
        {m.role !== 'system' && <PiiBadge t={t} pii={m.pii} />}
        {m.role === 'assistant' && <CopyMessage t={t} text={m.content} pending={m.streaming || m.content === ''} />}
      </div>
      {m.role === 'assistant' && m.scrubDisclosure && <Disclosure t={t} d={m.scrubDisclosure} />}
      {m.role === 'assistant' && m.pipelineStages && <PipelineStagesPanel t={t} stages={m.pipelineStages} />}
      {m.role === 'assistant' && m.content !== '' ? (
        <div className="loquenta__message-body loquenta__message-body--markdown" onClick={(e) => openClickedLink(t, e)} onAuxClick={(e) => openClickedLink(t, e)}>
          <Markdown text={m.content} t={t} streaming={m.streaming} />
        </div>
      ) : m.role === 'assistant' && m.pipelineStages ? null : (
        <div className="loquenta__message-body" dir="auto">{m.content}</div>
      )}
      {m.role === 'assistant' && !m.streaming && m.webSearchPayload && <WebSearchDisplay t={t} payload={m.webSearchPayload} />}
      {m.errorMessage && (
        <p className="loquenta__message-error" dir="auto">
          <AlertTriangle size={13} /> {m.errorMessage}
        </p>
      )}
    </li>
  );
});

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
interface Range {
  key: string;
  start: number;
  end: number | null;
}

const openRange = (key: string, n: number): Range => ({ key, start: Math.max(0, n - FIRST_COUNT), end: null });

// The height of messages from..to, laid out or estimated.
function heightOf(messages: ChatMessage[], heights: Map<string, number>, from: number, to: number): number {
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

export function MessageList({
  t,
  messages,
  waiting,
}: {
  t: TFunction;
  messages: ChatMessage[];
  waiting: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const away = useRef(false);
  const n = messages.length;
  const firstId = messages[0]?.id ?? '';
  // The messages added after the conversation opened go to a list of their
  // own: laying out a list visits every item in it, so a growing answer or a
  // new turn would otherwise cost in proportion to what is drawn of the rest.
  const opened = useRef({ key: firstId, count: n });
  if (opened.current.key !== firstId) opened.current = { key: firstId, count: n };
  const split = Math.min(opened.current.count, n);
  // Only the messages in and near the view are drawn; the others are stood
  // for by the lists' padding, of their laid-out height where known. Where
  // a layout cannot be watched, every message is drawn.
  const watchable = typeof ResizeObserver !== 'undefined';
  const heights = useRef(new Map<string, number>());
  const gap = useRef<number | null>(null);
  const [range, setRange] = useState<Range>(() => openRange(firstId, n));
  // The first message drawn when the conversation opened: those above it
  // come in as the user scrolls, drawn again rather than new, and the live
  // region leaves them unread.
  const firstShown = useRef({ key: firstId, index: range.start });
  let current = range;
  if (range.key !== firstId) {
    tracePhase('list-render');
    current = openRange(firstId, n);
    heights.current = new Map();
    away.current = false;
    firstShown.current = { key: firstId, index: current.start };
    setRange(current);
  }
  const end = watchable ? Math.min(current.end ?? n, n) : n;
  const start = watchable ? Math.min(current.start, end) : 0;
  const live = useRef({ messages, start, end });
  live.current = { messages, start, end };
  // The message at the top of the view and where it was on screen: a
  // scrolled-up view keeps it there as messages above it are drawn or
  // change height.
  const anchor = useRef<{ id: string; top: number } | null>(null);
  const toTop = useRef(false);
  // Where the view was last put at the bottom: its scroll event may come
  // after more of an answer is laid out, which is not the user leaving it.
  const pinnedAt = useRef(-1);
  const observer = useRef<ResizeObserver | null>(null);
  const watched = useRef(new Set<Element>());

  const recordAnchor = () => {
    const root = ref.current;
    anchor.current = null;
    if (!root) return;
    const box = root.getBoundingClientRect();
    for (const li of itemsOf(root)) {
      const r = li.getBoundingClientRect();
      if (r.bottom > box.top && r.top < box.bottom) {
        anchor.current = { id: li.getAttribute('data-assistant-message') ?? '', top: r.top };
        return;
      }
    }
  };
  const keepAnchor = () => {
    const root = ref.current;
    const a = anchor.current;
    if (!root || !a) return;
    const li = Array.from(itemsOf(root)).find((el) => el.getAttribute('data-assistant-message') === a.id);
    if (!li) {
      anchor.current = null;
      return;
    }
    const moved = li.getBoundingClientRect().top - a.top;
    if (moved !== 0) root.scrollTop += moved;
  };
  // Draws what the view now needs; true when that changes what is drawn.
  const updateRange = (): boolean => {
    const root = ref.current;
    if (!root || !watchable) return false;
    const { messages: all, start: s, end: e } = live.current;
    const w = wantedRange(all, heights.current, root.scrollTop, root.clientHeight);
    const need = w.start < s || w.end > e;
    const loose = w.start > s + SLACK || w.end < e - SLACK;
    if (!need && !loose) return false;
    const next: Range = { key: all[0]?.id ?? '', start: w.start, end: w.end >= all.length ? null : w.end };
    live.current = { messages: all, start: next.start, end: next.end ?? all.length };
    setRange(next);
    return true;
  };
  // A jump made here tells at once whether the view left the bottom: its
  // scroll event comes after what is drawn next.
  const jump = (el: HTMLElement, top: number) => {
    el.scrollTop = top;
    away.current = el.scrollHeight - el.scrollTop - el.clientHeight > FOLLOW_THRESHOLD_PX;
    pinnedAt.current = away.current ? -1 : el.scrollTop;
  };
  // After a layout: a view at the bottom stays there, a scrolled-up one
  // keeps its top message in place.
  const settle = () => {
    const root = ref.current;
    if (!root) return;
    if (!away.current) {
      root.scrollTop = root.scrollHeight;
      pinnedAt.current = root.scrollTop;
    } else keepAnchor();
  };
  const padTop = useRef(0);
  // What is drawn is watched for its size: the list also changes height
  // with no new render (off-screen messages are laid out late, code is
  // highlighted, fonts arrive), and a list pinned to the bottom stays there
  // through all of it. Nothing here reads the layout on a new render: the
  // observer reports once the frame is laid out, before it is painted.
  useLayoutEffect(() => {
    const root = ref.current;
    tracePhase('list-committed');
    if (!root) return;
    if (!watchable) {
      if (!away.current) root.scrollTop = root.scrollHeight;
      return;
    }
    if (!observer.current) {
      observer.current = new ResizeObserver((entries) => {
        const all = live.current.messages;
        for (const e of entries) {
          const el = e.target as HTMLElement;
          const id = el.getAttribute('data-assistant-message');
          if (!id || !el.isConnected) continue;
          if (gap.current === null) gap.current = parseFloat(getComputedStyle(el).marginBottom) || 0;
          const box = e.borderBoxSize?.[0]?.blockSize ?? el.getBoundingClientRect().height;
          heights.current.set(id, box + gap.current);
        }
        settle();
        // The padding above what is drawn follows what is now known.
        const { start: s } = live.current;
        if (!updateRange() && heightOf(all, heights.current, 0, s) !== padTop.current) {
          setRange((r) => ({ ...r }));
        }
      });
      observer.current.observe(root);
    }
    const ro = observer.current;
    const seen = watched.current;
    for (const el of seen) {
      if (!el.isConnected) {
        ro.unobserve(el);
        seen.delete(el);
      }
    }
    for (const el of [...Array.from(root.querySelectorAll('ul')), ...Array.from(itemsOf(root))]) {
      if (seen.has(el)) continue;
      seen.add(el);
      ro.observe(el, { box: 'border-box' });
    }
    if (toTop.current) {
      toTop.current = false;
      jump(root, 0);
      recordAnchor();
    }
  });
  useEffect(() => () => observer.current?.disconnect(), []);
  // The padding above what is drawn changed: the view is put back where it was.
  const top = watchable ? heightOf(messages, heights.current, 0, start) : 0;
  useLayoutEffect(() => {
    const moved = padTop.current !== top;
    padTop.current = top;
    if (moved) settle();
    tracePhase('list-grown');
    // The helpers work on refs alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [top, start]);
  // Home and End on the list jump at once, to the first and the newest message.
  const home = (el: HTMLElement) => {
    anchor.current = null;
    jump(el, 0);
    if (updateRange()) toTop.current = true;
  };
  const pointerInList = useRef(false);
  useEffect(() => {
    const onPointer = (e: PointerEvent) => {
      pointerInList.current = ref.current?.contains(e.target as Node) ?? false;
    };
    const onKey = (e: KeyboardEvent) => {
      const el = ref.current;
      if (!el || e.defaultPrevented || e.altKey || e.shiftKey || e.metaKey) return;
      if (e.key !== 'Home' && e.key !== 'End') return;
      const target = e.target as HTMLElement;
      const onList = el.contains(target) || (target === document.body && pointerInList.current);
      if (!onList || target.closest('input, textarea, select, [contenteditable]')) return;
      e.preventDefault();
      if (e.key === 'End') {
        jump(el, el.scrollHeight);
        updateRange();
      } else {
        home(el);
      }
    };
    document.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey);
    };
    // The helpers work on refs alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // The conversation is one Tab stop; from it, or from a link or button in a
  // message, the keys scroll it a line or a page at a time, at once, as Home
  // and End jump.
  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const el = ref.current;
    if (!el || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const step = LINE_STEP[e.key] ?? (PAGE_STEP[e.key] !== undefined ? PAGE_STEP[e.key] * Math.max(LINE_PX, el.clientHeight - LINE_PX) : 0);
    if (step === 0 || (e.target as HTMLElement).closest('input, textarea, select, [contenteditable]')) return;
    e.preventDefault();
    jump(el, Math.max(0, Math.min(el.scrollHeight - el.clientHeight, el.scrollTop + step)));
    onScroll();
  };
  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    const followed = !away.current && el.scrollTop >= pinnedAt.current - FOLLOW_THRESHOLD_PX;
    away.current = !followed && el.scrollHeight - el.scrollTop - el.clientHeight > FOLLOW_THRESHOLD_PX;
    recordAnchor();
    updateRange();
  };
  // Each list draws its part of what is drawn; the padding stands for the rest.
  const part = (from: number, to: number) => {
    const s = Math.max(from, Math.min(start, to));
    const e = Math.max(s, Math.min(end, to));
    const above = watchable ? heightOf(messages, heights.current, from, s) : 0;
    const below = watchable ? heightOf(messages, heights.current, e, to) : 0;
    return {
      style: above || below ? { paddingTop: above || undefined, paddingBottom: below || undefined } : undefined,
      items: messages.slice(s, e).map((m, i) => (
        <MessageItem key={m.id} t={t} m={m} quiet={s + i < firstShown.current.index} />
      )),
      toEnd: e === to,
    };
  };
  const first = part(0, split);
  const rest = part(split, n);
  return (
    <div
      className="loquenta__messages"
      ref={ref}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
      role="log"
      tabIndex={0}
      aria-label={t('loquenta.messages.region_label')}
      aria-live="polite"
      aria-relevant="additions"
    >
      {messages.length === 0 ? (
        <div className="loquenta__empty">
          <MessageSquare size={28} />
          <h3>{t('loquenta.empty_state.title')}</h3>
          <p>{t('loquenta.empty_state.body_ready')}</p>
        </div>
      ) : (
        <>
          <ul className="loquenta__message-list" style={first.style}>
            {first.items}
          </ul>
          <ul className="loquenta__message-list" style={rest.style}>
            {rest.items}
            {waiting && rest.toEnd && (
              <li className="loquenta__thinking">
                <span className="loquenta__dots">
                  <i />
                  <i />
                  <i />
                </span>
                {t('loquenta.thinking')}
              </li>
            )}
          </ul>
        </>
      )}
    </div>
  );
}
