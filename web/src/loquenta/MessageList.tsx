// The message list: one item per message, the thinking line while the first
// token is awaited, and the bottom-following scroll. Only the messages in and
// near the view are drawn, so opening, scrolling and a new turn cost the same
// in a chat of any length. Items are memoised on their message record, so a
// streamed token redraws only the growing answer.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, Copy, MessageSquare, ShieldCheck } from 'lucide-react';
import { openLink } from '../runtime/links';
import { tracePhase } from '../lib/phaseTrace';
import { formatNumber } from '../i18n/format';
import { localeOf, type TFunction } from '../i18n/translate';
import { PII_CATEGORIES } from '../stores/privacyStore';
import { LINK_TARGET, Markdown, useCopy } from './render/markdown';
import type { ChatMessage, PiiSummary, ScrubDisclosure } from './types';
import { WebSearchDisplay } from './WebSearchDisplay';
import { PipelineStagesPanel } from './PipelineStagesPanel';
import { FOLLOW_THRESHOLD_PX, heightOf, ListView, openRange, type Range } from './listView';

export { ESTIMATE_PX, FIRST_COUNT, FOLLOW_THRESHOLD_PX, OVERSCAN_PX, SLACK, wantedRange } from './listView';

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
        {t('privacyFilter.perTurnBadge.countLabel', { count: pii.count })}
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
                  {categoryName(t, k)} ({formatNumber(localeOf(t), n)})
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
        {t('privacyFilter.disclosure.toggle', { count: d.piiCount })}
      </button>
      {open && (
        <div className="scrub-disclosure__body">
          <p>{t('privacyFilter.disclosure.heading')}</p>
          <pre dir="auto">
            {shown}
            {remaining > 0 && ' …'}
          </pre>
          {remaining > 0 && <p className="muted">{t('privacyFilter.disclosure.hidden', { count: remaining })}</p>}
          <ul>
            {Object.entries(d.rawCategoryCounts)
              .filter(([, n]) => n > 0)
              .map(([k, n]) => (
                <li key={k}>
                  {t(`privacyFilter.categories.${k}`)}
                  {n > 1 ? ` ×${formatNumber(localeOf(t), n)}` : ''}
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
        ? t('loquenta.messages.assistant_label')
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
        <span className={`eyebrow eyebrow--${m.role === 'assistant' ? 'verified' : 'accent'}`}>
          {label}
          {m.role === 'assistant' && m.personaLabel && (
            <>
              {' · '}
              <bdi>{m.personaLabel}</bdi>
            </>
          )}
        </span>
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
  const n = messages.length;
  const firstId = messages[0]?.id ?? '';
  // The messages added after the conversation opened go to a list of their
  // own: laying out a list visits every item in it, so a growing answer or a
  // new turn would otherwise cost in proportion to what is drawn of the rest.
  const opened = useRef({ key: firstId, count: n });
  if (opened.current.key !== firstId) opened.current = { key: firstId, count: n };
  const split = Math.min(opened.current.count, n);
  const [range, setRange] = useState<Range>(() => openRange(firstId, n));
  const [view] = useState(() => new ListView(ref, setRange));
  // The first message drawn when the conversation opened: those above it
  // come in as the user scrolls, drawn again rather than new, and the live
  // region leaves them unread.
  const firstShown = useRef({ key: firstId, index: range.start });
  let current = range;
  if (range.key !== firstId) {
    tracePhase('list-render');
    current = openRange(firstId, n);
    view.reset();
    firstShown.current = { key: firstId, index: current.start };
    setRange(current);
  }
  const { watchable } = view;
  const end = watchable ? Math.min(current.end ?? n, n) : n;
  const start = watchable ? Math.min(current.start, end) : 0;
  view.live = { messages, start, end };
  // What is drawn is watched for its size: the list also changes height
  // with no new render (off-screen messages are laid out late, code is
  // highlighted, fonts arrive), and a list pinned to the bottom stays there
  // through all of it. Nothing here reads the layout on a new render: the
  // observer reports once the frame is laid out, before it is painted.
  useLayoutEffect(() => {
    tracePhase('list-committed');
    view.watchDrawn();
  });
  useEffect(() => () => view.disconnect(), [view]);
  // The padding above what is drawn changed: the view is put back where it was.
  const top = watchable ? heightOf(messages, view.heights, 0, start) : 0;
  useLayoutEffect(() => {
    view.padTopChanged(top);
    tracePhase('list-grown');
  }, [view, top, start]);
  useEffect(() => view.listenForJumps(), [view]);
  const drawn = { t, messages, start, end, heights: watchable ? view.heights : null, quietBefore: firstShown.current.index };
  const first = listPart(drawn, 0, split);
  const rest = listPart(drawn, split, n);
  return (
    <div
      className="loquenta__messages"
      ref={ref}
      onScroll={() => view.onScroll()}
      onKeyDown={(e) => view.onKeyDown(e)}
      role="log"
      tabIndex={0}
      aria-label={t('loquenta.messages.region_label')}
      aria-live="polite"
      aria-relevant="additions"
    >
      {messages.length === 0 ? (
        <EmptyChat t={t} />
      ) : (
        <>
          <ul className="loquenta__message-list" style={first.style}>
            {first.items}
          </ul>
          <ul className="loquenta__message-list" style={rest.style}>
            {rest.items}
            {waiting && rest.toEnd && <ThinkingLine t={t} />}
          </ul>
        </>
      )}
    </div>
  );
}

interface Drawn {
  t: TFunction;
  messages: ChatMessage[];
  start: number;
  end: number;
  // The laid-out heights, when layouts are watched.
  heights: Map<string, number> | null;
  // Messages before this one were there when the conversation opened.
  quietBefore: number;
}

// What one list draws of what is drawn (the messages from..to that are in
// start..end); the padding stands for the rest.
function listPart(d: Drawn, from: number, to: number) {
  const s = Math.max(from, Math.min(d.start, to));
  const e = Math.max(s, Math.min(d.end, to));
  const above = d.heights ? heightOf(d.messages, d.heights, from, s) : 0;
  const below = d.heights ? heightOf(d.messages, d.heights, e, to) : 0;
  return {
    style: above || below ? { paddingTop: above || undefined, paddingBottom: below || undefined } : undefined,
    items: d.messages.slice(s, e).map((m, i) => <MessageItem key={m.id} t={d.t} m={m} quiet={s + i < d.quietBefore} />),
    toEnd: e === to,
  };
}

function EmptyChat({ t }: { t: TFunction }) {
  return (
    <div className="loquenta__empty">
      <MessageSquare size={28} />
      <h3>{t('loquenta.empty_state.title')}</h3>
      <p>{t('loquenta.empty_state.body_ready')}</p>
    </div>
  );
}

function ThinkingLine({ t }: { t: TFunction }) {
  return (
    <li className="loquenta__thinking">
      <span className="loquenta__dots">
        <i />
        <i />
        <i />
      </span>
      {t('loquenta.thinking')}
    </li>
  );
}
