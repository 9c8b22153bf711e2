// The chat's header: the drawers' toggles and the route pill on the left, the
// heading, and the strip that names what a turn uses (the local model, the
// external model, the privacy filter, the active document set).
import { useMemo } from 'react';
import { BookOpen, Cpu, Menu, ShieldCheck, ShieldOff } from 'lucide-react';
import { formatNumber } from '../i18n/format';
import { localeOf, type TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { corpusStore } from '../stores/corpusStore';
import { offWindowEnded, privacyPill } from '../stores/privacyStore';
import { durationText, filterName } from '../privacy/regions';
import { usePrivacyNow } from '../privacy/usePrivacyNow';
import type { EngineChoice } from '../stores/sessionStore';
import { ENGINE_ICONS } from './EnginePicker';
import { ExternalModelPill } from './ComposerModelDropdown';
import { PillName } from './PillName';
import { OPEN_PRIVACY_FILTER_EVENT } from '../privacy/openEvent';

// The privacy filter's pill: what scrubs the next turn's text, or how long it stays off; it opens the filter.
function PrivacyPill({ t }: { t: TFunction }) {
  const { prefs, now } = usePrivacyNow();
  const pill = privacyPill(prefs, now);
  // A window that ended while the app runs stays stored until the next start
  // (turns are scrubbed by the built-in filter meanwhile): the pill says it is
  // over, not a time left, until something else is chosen.
  const expired = offWindowEnded(prefs, now);
  let text: string;
  if (expired) text = t('privacyFilter.pill.piiOffExpired');
  // Rounded up, the days left of a running window reach none only at its end: less than a day left reads as one.
  else if (pill.variant === 'pii_off') text = t('privacyFilter.pill.piiOff', { duration: durationText(t, prefs.piiBypassExpiresAt, now) });
  else text = filterName(t, pill);
  const off = pill.variant === 'pii_off' || expired;
  // The built-in scrubber's name and a pulled model's are names; the others are sentences of the page's language.
  const named = !expired && (pill.variant === 'zarn_pii' || pill.variant === 'pulled_pii');
  return (
    <button
      type="button"
      className={`privacy-filter-pill${off ? ' privacy-filter-pill--off' : ''}`}
      title={`${text}\n${t('privacyFilter.pill.clickHint')}`}
      aria-label={expired ? text : off ? t('privacyFilter.pill.ariaLabelOff') : t('privacyFilter.pill.ariaLabelActive', { label: pill.scrubberLabel ?? '' })}
      onClick={() => window.dispatchEvent(new CustomEvent(OPEN_PRIVACY_FILTER_EVENT, { detail: {} }))}
    >
      {off ? <ShieldOff size={13} /> : <ShieldCheck size={13} />}
      {named ? <PillName text={text} /> : <span className="loquenta__pill-text">{text}</span>}
    </button>
  );
}

// The active document set's pill, which opens the documents drawer; none without one.
function CorpusPill({ t, onOpenDocs }: { t: TFunction; onOpenDocs: () => void }) {
  const activeCorpus = useStore(corpusStore, (s) => s.activeCorpusId);
  const corpora = useStore(corpusStore, (s) => s.corpora);
  const corpusTitle = useMemo(() => corpora.find((x) => x.id === activeCorpus)?.title ?? '', [corpora, activeCorpus]);
  if (!activeCorpus) return null;
  return (
    <button
      type="button"
      className="loquenta__corpus-pill"
      aria-label={t('rag.header_pill.title_aria', { title: corpusTitle })}
      title={t('rag.header_pill.title_aria', { title: corpusTitle })}
      onClick={onOpenDocs}
    >
      <BookOpen size={12} />
      <span className="loquenta__pill-text">
        {t('rag.header_pill.label')} <bdi>{corpusTitle}</bdi>
      </span>
    </button>
  );
}

// A drawer's toggle, with the count of what the drawer lists once there is any.
function DrawerToggle({ locale, label, count, icon, onOpen }: { locale: string; label: string; count: number; icon: typeof Menu; onOpen: () => void }) {
  const Icon = icon;
  return (
    <button type="button" className="icon-button loquenta__toggle" aria-label={label} title={label} onClick={onOpen}>
      <Icon size={16} />
      {count > 0 && <span className="loquenta__count">{formatNumber(locale, count)}</span>}
    </button>
  );
}

// The pill that names the chat's route and opens the route picker again.
function EngineChoicePill({ t, choice, onReopen }: { t: TFunction; choice: EngineChoice | null; onReopen: () => void }) {
  const EngineIcon = choice ? ENGINE_ICONS[choice] : ENGINE_ICONS.pipeline;
  const choiceTitle = choice ? t(`loquenta.engineChoice.${choice}.title`) : t('loquenta.engineChoice.pill.unresolved');
  return (
    <button
      type="button"
      className={`engine-choice-pill engine-choice-pill--${choice ?? 'unresolved'}${choice ? '' : ' engine-choice-pill--unresolved'}`}
      aria-label={t('loquenta.engineChoice.pill.aria', { choice: choiceTitle })}
      title={t('loquenta.engineChoice.pill.aria', { choice: choiceTitle })}
      onClick={onReopen}
    >
      <EngineIcon size={14} />
    </button>
  );
}

// The strip under the heading: the local model (loaded, or only preferred) and the pills beside it.
function ModelStrip({ t, model, loaded, profileId, onOpenDocs }: { t: TFunction; model: string; loaded: boolean; profileId: string; onOpenDocs: () => void }) {
  return (
    <div className="loquenta__model-strip">
      <span className="eyebrow">{loaded ? t('loquenta.model_loaded_label') : t('loquenta.model_preference_label')}</span>
      <span
        className={`badge badge--${loaded ? 'verified' : 'warning'} loquenta__model-badge`}
        title={loaded ? model : `${model}\n${t('loquenta.model_preference_hint')}`}
      >
        <Cpu size={12} />
        <PillName text={model} />
      </span>
      <ExternalModelPill t={t} profileId={profileId} />
      <PrivacyPill t={t} />
      <CorpusPill t={t} onOpenDocs={onOpenDocs} />
    </div>
  );
}

// A line of the heading: one line, cut short where the header is narrow, its
// whole text shown on hover.
function Line({ as: Tag, className, text }: { as: 'p' | 'h2'; className?: string; text: string }) {
  return (
    <Tag className={className} title={text}>
      {text}
    </Tag>
  );
}

// The line under the heading says which engine answers the chat's turns.
const SUBTITLES = {
  local_only: 'loquenta.subtitle',
  external_only: 'loquenta.subtitle_external',
  pipeline: 'loquenta.subtitle_pipeline',
  unrouted: 'loquenta.subtitle_unrouted',
} as const;

export interface ChatHeaderProps {
  t: TFunction;
  profileId: string;
  sessionCount: number;
  choice: EngineChoice | null;
  // The chosen local model, null while none is; the strip shows only with one.
  model: string | null;
  loaded: boolean;
  onOpenSessions: () => void;
  onOpenDocs: () => void;
  onReopenPicker: () => void;
}

export function ChatHeader({ t, profileId, sessionCount, choice, model, loaded, onOpenSessions, onOpenDocs, onReopenPicker }: ChatHeaderProps) {
  const corpusCount = useStore(corpusStore, (s) => s.corpora.length);
  return (
    <header className="loquenta__header">
      <div className="loquenta__header-left">
        <DrawerToggle locale={localeOf(t)} label={t('sessions.drawer.open_aria')} count={sessionCount} icon={Menu} onOpen={onOpenSessions} />
        <DrawerToggle locale={localeOf(t)} label={t('rag.drawer.open_aria')} count={corpusCount} icon={BookOpen} onOpen={onOpenDocs} />
        <EngineChoicePill t={t} choice={choice} onReopen={onReopenPicker} />
      </div>
      <div className="loquenta__heading">
        <Line as="p" className="eyebrow" text={t('loquenta.eyebrow')} />
        <Line as="h2" text={t('loquenta.title')} />
        <Line as="p" className="muted" text={t(SUBTITLES[choice ?? 'unrouted'])} />
      </div>
      {model !== null && <ModelStrip t={t} model={model} loaded={loaded} profileId={profileId} onOpenDocs={onOpenDocs} />}
    </header>
  );
}
