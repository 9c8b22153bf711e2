// The message list: one item per message, the thinking line while the first
// token is awaited, and the bottom-following scroll. Items are memoised on
// their message record, so a streamed token redraws only the growing answer.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, Copy, MessageSquare, ShieldCheck } from 'lucide-react';
import { openLink } from '../runtime/links';
import { tracePhase } from '../lib/phaseTrace';
import type { TFunction } from '../i18n/translate';
import { PII_CATEGORIES } from '../stores/privacyStore';
import { Markdown, useCopy } from './render/markdown';
import type { ChatMessage, PiiSummary, ScrubDisclosure } from './types';
import { WebSearchDisplay } from './WebSearchDisplay';
import { PipelineStagesPanel } from './PipelineStagesPanel';

export const FOLLOW_THRESHOLD_PX = 80;
// The newest messages are drawn in full from the start; an older answer is
// drawn in full once it is in or near the view.
export const INITIAL_WINDOW = 6;
// A long conversation lists its newest messages first, then the older ones
// in chunks of this many, each after a painted frame. A frame costs more
// than listing a few hundred plain messages, so the chunks are large.
export const FIRST_CHUNK = 40;
export const CHUNK = 500;
// How far outside the view a plainly drawn answer is drawn in full: far
// enough that scrolling at a normal pace meets only finished answers.
export const NEAR_MARGIN = '1500px 0px';
// How long the list must rest before answers above the view are drawn in full.
export const SETTLE_MS = 150;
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
// the user's browser through the core, which checks the address first.
function openClickedLink(t: TFunction, e: React.MouseEvent<HTMLDivElement>) {
  const a = (e.target as HTMLElement).closest('a');
  if (!a) return;
  e.preventDefault();
  const href = a.getAttribute('href') ?? '#';
  if (href !== '#') openLink(t, href);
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
  plain = false,
  quiet = false,
}: {
  t: TFunction;
  m: ChatMessage;
  plain?: boolean;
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
    // An answer that opened plain is only redrawn, never new: a screen reader
    // doesn't read it out again when it is drawn in full.
    <li className={cls} data-assistant-message={m.id} data-plain={plain ? '' : undefined} aria-live={quiet ? 'off' : undefined}>
      <div className="loquenta__message-head">
        <span className={`eyebrow eyebrow--${m.role === 'assistant' ? 'verified' : 'accent'}`}>{label}</span>
        {m.role !== 'system' && <PiiBadge t={t} pii={m.pii} />}
        {m.role === 'assistant' && <CopyMessage t={t} text={m.content} pending={m.streaming || m.content === ''} />}
      </div>
      {m.role === 'assistant' && m.scrubDisclosure && <Disclosure t={t} d={m.scrubDisclosure} />}
      {m.role === 'assistant' && m.pipelineStages && <PipelineStagesPanel t={t} stages={m.pipelineStages} />}
      {plain ? (
        <div className="loquenta__message-body" dir="auto">{m.content}</div>
      ) : m.role === 'assistant' && m.content !== '' ? (
        <div className="loquenta__message-body loquenta__message-body--markdown" onClick={(e) => openClickedLink(t, e)}>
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

// The finished answers that open plain: all but those among the newest
// messages. Without a way to see which are near the view, none is plain.
export function plainAtOpen(messages: ChatMessage[]): Set<string> {
  const ids = new Set<string>();
  if (typeof IntersectionObserver === 'undefined') return ids;
  for (let i = 0; i < messages.length - INITIAL_WINDOW; i++) {
    const m = messages[i];
    if (m.role === 'assistant' && !m.streaming && m.content !== '' && !m.pipelineStages) ids.add(m.id);
  }
  return ids;
}

// How a conversation opens: which answers start plain, which items are only
// drawn again rather than new (the live region leaves them unread), and how
// many of the oldest messages are not listed yet.
interface OpenState {
  key: string;
  ids: Set<string>;
  quiet: Set<string>;
  unlisted: number;
}

function openState(messages: ChatMessage[]): OpenState {
  const ids = plainAtOpen(messages);
  const unlisted = Math.max(0, messages.length - FIRST_CHUNK);
  const quiet = new Set(ids);
  for (let i = 0; i < unlisted; i++) quiet.add(messages[i].id);
  return { key: messages[0]?.id ?? '', ids, quiet, unlisted };
}

// The first message whose bottom is below the top of the view, and where
// its top is on screen; the messages added since the conversation opened are
// in the list after `ul`.
function topInView(root: HTMLElement, ul: HTMLElement): { el: Element; top: number } | null {
  const top = root.getBoundingClientRect().top;
  for (const li of [...Array.from(ul.children), ...Array.from(ul.nextElementSibling?.children ?? [])]) {
    const r = li.getBoundingClientRect();
    if (r.bottom > top) return { el: li, top: r.top };
  }
  return null;
}

// The plain answers on screen.
function plainInView(root: HTMLElement, ul: HTMLElement): string[] {
  const box = root.getBoundingClientRect();
  const ids: string[] = [];
  ul.querySelectorAll('li[data-plain]').forEach((li) => {
    const r = li.getBoundingClientRect();
    if (r.bottom > box.top && r.top < box.bottom) ids.push(li.getAttribute('data-assistant-message') ?? '');
  });
  return ids;
}

function drawnInFull(s: OpenState, ids: string[]): OpenState {
  const plain = new Set(s.ids);
  for (const id of ids) plain.delete(id);
  return { ...s, ids: plain };
}

// Runs fn once the next frame has been painted; the returned function
// cancels it.
function afterPaint(fn: () => void): () => void {
  let timer: number | undefined;
  const frame = requestAnimationFrame(() => {
    timer = window.setTimeout(fn, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    window.clearTimeout(timer);
  };
}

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
  const list = useRef<HTMLUListElement>(null);
  const later = useRef<HTMLUListElement>(null);
  const away = useRef(false);
  // A long conversation opens on its newest messages, which are on screen
  // with the first paint; the older ones are listed after it, a chunk at a
  // time, each above what is already there. Its older answers are first
  // drawn as their plain text (reading and building markdown is most of an
  // answer's cost) and drawn in full as they come near the view. Only the
  // answers there when the conversation opens start plain: one added later
  // is drawn in full from the start.
  const firstId = messages[0]?.id ?? '';
  // The messages added after the conversation opened go to a list of their
  // own: laying out a list visits every item in it, so a growing answer or a
  // new turn would otherwise cost in proportion to the whole conversation.
  const opened = useRef({ key: firstId, count: messages.length });
  if (opened.current.key !== firstId) opened.current = { key: firstId, count: messages.length };
  const split = Math.min(opened.current.count, messages.length);
  const [open, setOpen] = useState(() => openState(messages));
  let current = open;
  if (open.key !== firstId) {
    tracePhase('list-render');
    current = openState(messages);
    setOpen(current);
  }
  const { ids: plain, quiet } = current;
  const unlisted = Math.min(current.unlisted, messages.length);
  const unlistedRef = useRef(unlisted);
  unlistedRef.current = unlisted;
  // A message drawn in full above the view changes height, and a chunk of
  // older messages comes in above it: the message at the top of a
  // scrolled-up view is kept where it was on screen.
  const anchor = useRef<{ el: Element; top: number } | null>(null);
  // When the list last scrolled, and the answers near the view held back
  // until scrolling pauses.
  const scrolledAt = useRef(-Infinity);
  const held = useRef(new Set<string>());
  const pause = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(pause.current), []);
  const drawHeld = useCallback((): void => {
    const rest = performance.now() - scrolledAt.current;
    if (rest < SETTLE_MS) {
      window.clearTimeout(pause.current);
      pause.current = window.setTimeout(drawHeld, SETTLE_MS - rest);
      return;
    }
    const root = ref.current;
    const ul = list.current;
    const ids = [...held.current];
    held.current.clear();
    if (!root || !ul || ids.length === 0) return;
    anchor.current = topInView(root, ul);
    setOpen((s) => drawnInFull(s, ids));
  }, []);
  // A jump made here tells at once whether the view left the bottom: its
  // scroll event comes after what is drawn next.
  const jump = (el: HTMLElement, top: number) => {
    el.scrollTop = top;
    away.current = el.scrollHeight - el.scrollTop - el.clientHeight > FOLLOW_THRESHOLD_PX;
  };
  // Set when the user went to the very top before everything was listed:
  // the view ends at the top of the whole conversation.
  const toTop = useRef(false);
  const listMore = (all: boolean) => {
    tracePhase('list-more');
    const root = ref.current;
    const ul = list.current;
    if (root && ul) anchor.current = topInView(root, ul);
    setOpen((s) => (s.unlisted === 0 ? s : { ...s, unlisted: all ? 0 : Math.max(0, s.unlisted - CHUNK) }));
  };
  useEffect(() => {
    if (unlisted === 0) return;
    return afterPaint(() => listMore(false));
  }, [unlisted, firstId]);
  useEffect(() => {
    const root = ref.current;
    const ul = list.current;
    // Until every message is listed the frames go to listing them; the
    // answers on screen are drawn in full all the same.
    if (!root || !ul || plain.size === 0 || unlisted > 0) return;
    const io = new IntersectionObserver(
      (entries) => {
        // While the list scrolls (an animated Home or wheel turn among
        // them), an answer above the view waits for the scrolling to pause:
        // keeping the view in place as it grows would stop the animation.
        const scrolling = performance.now() - scrolledAt.current < SETTLE_MS;
        const viewTop = root.getBoundingClientRect().top;
        const near: string[] = [];
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          const id = e.target.getAttribute('data-assistant-message') ?? '';
          if (scrolling && e.boundingClientRect && e.boundingClientRect.bottom <= viewTop) held.current.add(id);
          else near.push(id);
        }
        if (held.current.size > 0) drawHeld();
        if (near.length === 0) return;
        tracePhase('list-near');
        anchor.current = topInView(root, ul);
        setOpen((s) => drawnInFull(s, near));
      },
      { root, rootMargin: NEAR_MARGIN },
    );
    ul.querySelectorAll('li[data-plain]').forEach((li) => io.observe(li));
    return () => io.disconnect();
  }, [plain, unlisted, drawHeld]);
  useLayoutEffect(() => {
    tracePhase('list-committed');
    const el = ref.current;
    if (el && !away.current) el.scrollTop = el.scrollHeight;
    tracePhase('list-scrolled');
  }, [messages, waiting]);
  useLayoutEffect(() => {
    const el = ref.current;
    const a = anchor.current;
    anchor.current = null;
    tracePhase('list-grown');
    if (!el) return;
    if (toTop.current && unlisted === 0) {
      toTop.current = false;
      jump(el, 0);
    } else if (a) {
      if (!away.current) el.scrollTop = el.scrollHeight;
      else if (a.el.isConnected) {
        const moved = a.el.getBoundingClientRect().top - a.top;
        if (moved !== 0) el.scrollTop += moved;
      }
    }
  }, [plain, unlisted]);
  // The answers on screen are drawn in full before the frame is painted: the
  // observer only reports after it, and an opened chat never shows an
  // answer's raw text.
  useLayoutEffect(() => {
    const root = ref.current;
    const ul = list.current;
    if (!root || !ul || plain.size === 0) return;
    const seen = plainInView(root, ul);
    if (seen.length === 0) return;
    anchor.current = topInView(root, ul);
    setOpen((s) => drawnInFull(s, seen));
  }, [plain, unlisted, firstId]);
  // The list also changes height with no new render: off-screen messages are
  // laid out late, code is highlighted, fonts arrive. A list pinned to the
  // bottom stays there through all of it.
  const hasList = messages.length > 0;
  useEffect(() => {
    const el = ref.current;
    const ul = list.current;
    if (!el || !ul || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      if (!away.current) el.scrollTop = el.scrollHeight;
    });
    ro.observe(ul);
    if (later.current) ro.observe(later.current);
    return () => ro.disconnect();
  }, [hasList]);
  // Home and End on the list jump at once: an animated scroll across a long
  // chat is stopped by the first change that keeps the view in place (an
  // answer drawn in full, a message laid out), and would end half way.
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
      } else if (unlistedRef.current > 0) {
        toTop.current = true;
        listMore(true);
      } else {
        jump(el, 0);
      }
    };
    document.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('keydown', onKey);
    };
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
    scrolledAt.current = performance.now();
    away.current = el.scrollHeight - el.scrollTop - el.clientHeight > FOLLOW_THRESHOLD_PX;
    // Scrolling up into the last screen of what is listed lists the rest at
    // once; reaching the very top (Home, the scroll bar's end) means the top
    // of the whole conversation.
    if (unlisted > 0 && el.scrollTop < el.clientHeight) {
      if (el.scrollTop === 0) toTop.current = true;
      listMore(true);
    }
  };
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
          <ul className="loquenta__message-list" ref={list}>
            {messages.slice(Math.min(unlisted, split), split).map((m) => (
              <MessageItem key={m.id} t={t} m={m} plain={plain.has(m.id)} quiet={quiet.has(m.id)} />
            ))}
          </ul>
          <ul className="loquenta__message-list" ref={later}>
            {messages.slice(split).map((m) => (
              <MessageItem key={m.id} t={t} m={m} plain={plain.has(m.id)} quiet={quiet.has(m.id)} />
            ))}
            {waiting && (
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
