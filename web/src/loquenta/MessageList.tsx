// The message list: one item per message, the thinking line while the first
// token is awaited, and the bottom-following scroll. Items are memoised on
// their message record, so a streamed token redraws only the growing answer.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { MessageSquare, ShieldCheck, AlertTriangle } from 'lucide-react';
import { invoke } from '../ipc';
import type { TFunction } from '../i18n/translate';
import { PII_CATEGORIES } from '../stores/privacyStore';
import { Markdown } from './render/markdown';
import type { ChatMessage, PiiSummary, ScrubDisclosure } from './types';
import { WebSearchDisplay } from './WebSearchDisplay';
import { PipelineStagesPanel } from './PipelineStagesPanel';

export const FOLLOW_THRESHOLD_PX = 80;
export const INITIAL_WINDOW = 30;
const WINDOW_GROWTH = 4;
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
function openLink(e: React.MouseEvent<HTMLDivElement>) {
  const a = (e.target as HTMLElement).closest('a');
  if (!a) return;
  e.preventDefault();
  const href = a.getAttribute('href') ?? '#';
  if (href !== '#') void invoke('ai_runtime_open_external_url', { url: href }).catch(() => {});
}

export const MessageItem = memo(function MessageItem({ t, m }: { t: TFunction; m: ChatMessage }) {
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
    <li className={cls} data-assistant-message={m.id}>
      <div className="loquenta__message-head">
        <span className={`eyebrow eyebrow--${m.role === 'assistant' ? 'verified' : 'accent'}`}>{label}</span>
        {m.role !== 'system' && <PiiBadge t={t} pii={m.pii} />}
      </div>
      {m.role === 'assistant' && m.scrubDisclosure && <Disclosure t={t} d={m.scrubDisclosure} />}
      {m.role === 'assistant' && m.pipelineStages && <PipelineStagesPanel t={t} stages={m.pipelineStages} />}
      {m.role === 'assistant' && m.content !== '' ? (
        <div className="loquenta__message-body loquenta__message-body--markdown" onClick={openLink}>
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
  const away = useRef(false);
  // A long conversation opens on its newest messages; the older ones are
  // added after the first paint, each step four times the last: every step
  // waits for a frame, which a busy machine draws late, so a few large steps
  // fill the list sooner than many small ones.
  const firstId = messages[0]?.id ?? '';
  const [win, setWin] = useState({ key: firstId, limit: INITIAL_WINDOW });
  let limit = win.limit;
  if (win.key !== firstId) {
    limit = INITIAL_WINDOW;
    setWin({ key: firstId, limit });
  }
  useEffect(() => {
    if (limit >= messages.length) return;
    const timer = window.setTimeout(() => setWin((w) => ({ ...w, limit: w.limit * WINDOW_GROWTH })), 0);
    return () => window.clearTimeout(timer);
  }, [limit, messages.length]);
  const shown = limit >= messages.length ? messages : messages.slice(messages.length - limit);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && !away.current) el.scrollTop = el.scrollHeight;
  }, [messages, waiting, limit]);
  // The list also changes height with no new render: off-screen messages are
  // laid out late, code is highlighted, fonts arrive. A list pinned to the
  // bottom stays there through all of it.
  const list = useRef<HTMLUListElement>(null);
  const hasList = messages.length > 0;
  useEffect(() => {
    const el = ref.current;
    const ul = list.current;
    if (!el || !ul || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      if (!away.current) el.scrollTop = el.scrollHeight;
    });
    ro.observe(ul);
    return () => ro.disconnect();
  }, [hasList]);
  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    away.current = el.scrollHeight - el.scrollTop - el.clientHeight > FOLLOW_THRESHOLD_PX;
  };
  return (
    <div className="loquenta__messages" ref={ref} onScroll={onScroll} aria-live="polite" aria-relevant="additions">
      {messages.length === 0 ? (
        <div className="loquenta__empty">
          <MessageSquare size={28} />
          <h3>{t('loquenta.empty_state.title')}</h3>
          <p>{t('loquenta.empty_state.body')}</p>
        </div>
      ) : (
        <ul className="loquenta__message-list" ref={list}>
          {shown.map((m) => (
            <MessageItem key={m.id} t={t} m={m} />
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
      )}
    </div>
  );
}
