// The chat module: header with drawer toggles and pills, the model strip, the
// message list, the composer and the dialogs of a turn.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { BookOpen, Cpu, Menu, Send, ShieldCheck, ShieldOff, Square } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { corpusStore } from '../stores/corpusStore';
import { daysRemaining, privacyPill, privacyStore } from '../stores/privacyStore';
import {
  ARCHIVE_PREVIEW_EVENT,
  loadSession,
  locateSession,
  SESSION_LOADED_EVENT,
  sessionStore,
  setPersona,
} from '../stores/sessionStore';
import { ENGINE_ICONS, EnginePickerDialog, useEnginePicker } from './EnginePicker';
import { MessageList } from './MessageList';
import { CorpusDrawer, RagComposerToggle } from './CorpusDrawer';
import { PersonaSwitcher } from '../personas/PersonaSwitcher';
import { SessionDrawer } from './SessionDrawer';
import { ComposerSearchDropdown } from './ComposerSearchDropdown';
import { ComposerModelDropdown, ExternalModelPill } from './ComposerModelDropdown';
import { ConfirmDialog, RoutingGate, ScrubbedPreviewModal } from './TurnDialogs';
import { TurnController, turnBusy, type TurnInputs } from './turn/controller';
import { messageFromLine, type ChatMessage } from './types';
import './loquenta.css';
import { attempt } from '../toasts/actionFailed';
import { chatModels, chooseLocalModel, runtimeStore, type RuntimeNotice } from '../runtime/aiRuntime';
import { useRuntimeWatch } from '../runtime/runtimeWatch';

// The list is drawn again only when its messages or the thinking line
// change: a keystroke in the composer or a step of the turn leaves a long
// chat alone.
const ChatList = memo(MessageList);

export const OPEN_PRIVACY_FILTER_EVENT = 'zarn:open-privacy-filter';
export const COMPOSER_MAX_HEIGHT_PX = 200;

export interface LoquentaProps {
  t: TFunction;
  locale: string;
  selectedModel: string | null;
  loadedModelNames: string[];
  localModelSyncKeepAlive: 'session' | '10m';
  baseUrl: string;
  profileId: string;
  exporterName: string;
  onOpenRuntime: () => void;
  onNotice?: RuntimeNotice;
}

// One controller per page: a conversation survives leaving and re-entering
// the chat module, as a running turn does.
let pageController: TurnController | null = null;
let pageInputs: TurnInputs | null = null;

function usePageController(inputs: TurnInputs): TurnController {
  pageInputs = inputs;
  if (pageController === null) pageController = new TurnController(() => pageInputs!);
  return pageController;
}

// Loaded sessions arrive while the chat module may not be shown; the page
// controller hears them from the start.
if (typeof window !== 'undefined') {
  window.addEventListener(SESSION_LOADED_EVENT, (e) => pageController?.onSessionLoaded((e as CustomEvent).detail ?? {}));
}

function PrivacyPill({ t }: { t: TFunction }) {
  const prefs = useStore(privacyStore, (s) => s.privacyFilter);
  const pill = privacyPill(prefs);
  let text: string;
  if (pill.variant === 'pii_off') {
    const d = pill.daysRemaining ?? daysRemaining(prefs.piiBypassExpiresAt);
    const duration =
      d === null ? '' : d <= 0 ? t('privacyFilter.durations.expired') : d === 1 ? t('privacyFilter.durations.oneDay') : t('privacyFilter.durations.days', { n: d });
    text = t('privacyFilter.pill.piiOff', { duration });
  } else if (pill.variant === 'zarn_pii') text = t('privacyFilter.pill.zarnPii');
  else if (pill.variant === 'custom_pii') text = t('privacyFilter.pill.customPii');
  else text = t('privacyFilter.pill.pulledPii', { model: pill.scrubberLabel ?? '' });
  const off = pill.variant === 'pii_off';
  return (
    <button
      type="button"
      className={`privacy-filter-pill${off ? ' privacy-filter-pill--off' : ''}`}
      title={t('privacyFilter.pill.clickHint')}
      aria-label={off ? t('privacyFilter.pill.ariaLabelOff') : t('privacyFilter.pill.ariaLabelActive', { label: pill.scrubberLabel ?? '' })}
      onClick={() => window.dispatchEvent(new CustomEvent(OPEN_PRIVACY_FILTER_EVENT, { detail: {} }))}
    >
      {off ? <ShieldOff size={13} /> : <ShieldCheck size={13} />}
      {text}
    </button>
  );
}

function Composer({
  t,
  controller,
  canSend,
  onSendLater,
  onFocus,
  onOpenDocs,
  profileId,
  locale,
}: {
  t: TFunction;
  controller: TurnController;
  profileId: string;
  locale: string;
  canSend: boolean;
  // Enter while the chat's route is still being settled: the send goes once it is.
  onSendLater: (() => void) | null;
  onFocus: () => void;
  onOpenDocs: () => void;
}) {
  const input = useStore(controller.store, (s) => s.input);
  const streaming = useStore(controller.store, (s) => s.isStreaming);
  // A turn is drawn once its request has left, so Send may still show right
  // after Enter: the composer says it is busy all the same.
  const busy = useStore(controller.store, turnBusy);
  const ref = useRef<HTMLTextAreaElement>(null);
  // While a turn runs the composer is read-only, not disabled, so focus stays
  // in it; when the turn ends with focus lost (a dialog of the turn closed
  // with its opener gone) it comes back here for the next message.
  const wasStreaming = useRef(streaming);
  useEffect(() => {
    const ended = wasStreaming.current && !streaming;
    wasStreaming.current = streaming;
    const at = document.activeElement;
    if (ended && (at === null || at === document.body)) ref.current?.focus({ preventScroll: true });
  }, [streaming]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    if (input !== '') el.style.height = `${Math.min(el.scrollHeight, COMPOSER_MAX_HEIGHT_PX)}px`;
  }, [input]);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter') return;
    if (e.shiftKey && !e.ctrlKey && !e.metaKey) return;
    e.preventDefault();
    if (canSend) void controller.handleSend();
    else if (onSendLater && input.trim() !== '' && !streaming && !busy) onSendLater();
  };
  return (
    <div className="loquenta__composer loquenta__composer--two-zone" aria-busy={busy}>
      <textarea
        ref={ref}
        className="loquenta__input"
        rows={1}
        value={input}
        readOnly={streaming || busy}
        aria-busy={streaming}
        // Empty, the placeholder reads in the interface's direction.
        dir={input === '' ? undefined : 'auto'}
        placeholder={t('loquenta.input.placeholder')}
        aria-label={t('loquenta.input.aria_label')}
        onChange={(e) => controller.setInput(e.target.value)}
        onKeyDown={onKey}
        onFocus={onFocus}
      />
      <div className="loquenta__composer-toolbar">
        <ComposerModelDropdown t={t} profileId={profileId} locale={locale} disabled={streaming} />
        <ComposerSearchDropdown t={t} profileId={profileId} disabled={streaming} />
        <span className="loquenta__spacer" />
        <RagComposerToggle t={t} streaming={streaming} onOpenDrawer={onOpenDocs} />
        {streaming ? (
          <button type="button" className="loquenta__send loquenta__send--abort" onClick={controller.handleAbort}>
            <Square size={14} /> {t('loquenta.abort')}
          </button>
        ) : (
          <button type="button" className="loquenta__send" disabled={!canSend} onClick={() => void controller.handleSend()}>
            <Send size={14} /> {t('loquenta.send')}
          </button>
        )}
      </div>
    </div>
  );
}

// The first chat is one step away: the runtime's chat models are offered in
// place, the loaded ones first; without any, the way to the runtime stays.
function PickChatModel({ t, profileId, onNotice }: { t: TFunction; profileId: string; onNotice?: RuntimeNotice }) {
  const report = useStore(runtimeStore, (s) => s.localAiRuntime);
  const models = chatModels(report);
  const loaded = new Set(report.loaded_models.flatMap((m) => [m.name, m.model]));
  if (models.length === 0) return <p>{t('loquenta.no_model.body')}</p>;
  return (
    <>
      <p>{t('loquenta.no_model.pick_body')}</p>
      <div className="loquenta__no-model-choices" role="group" aria-label={t('loquenta.no_model.pick_label')}>
        {models.map((m) => (
          <button
            key={m.name}
            type="button"
            className="btn btn--primary loquenta__no-model-choice"
            data-model={m.name}
            onClick={() => chooseLocalModel(m.name, profileId, onNotice ?? (() => {}))}
          >
            <bdi>{m.name}</bdi>
            {loaded.has(m.name) && <span className="badge badge--verified">{t('loquenta.no_model.loaded')}</span>}
          </button>
        ))}
      </div>
    </>
  );
}

export function Loquenta(props: LoquentaProps) {
  const { t, selectedModel, loadedModelNames, profileId } = props;
  const noModel = !selectedModel || selectedModel.trim() === '';
  const picker = useEnginePicker(t, profileId, !noModel);
  const inputs: TurnInputs = {
    selectedModel,
    baseUrl: props.baseUrl,
    profileId,
    localModelSyncKeepAlive: props.localModelSyncKeepAlive,
    choosingEngine: picker.choosing,
    t,
  };
  const controller = usePageController(inputs);
  const st = useStore(controller.store, (s) => s);
  const sessions = useStore(sessionStore, (s) => s);
  const activeCorpus = useStore(corpusStore, (s) => s.activeCorpusId);
  const corpusCount = useStore(corpusStore, (s) => s.corpora.length);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [docsOpen, setDocsOpen] = useState(false);
  const [preview, setPreview] = useState<{ title: string; messages: ChatMessage[] } | null>(null);

  // The header follows the runtime going down or coming back, no turn needed.
  useRuntimeWatch();

  // The chat view opens on the store's current session.
  useEffect(() => {
    const id = sessionStore.get().activeSessionId;
    if (id !== null && id !== controller.store.get().shownSessionId && locateSession(id)?.scope === 'active') {
      void attempt(t, 'openSession', () => loadSession(id));
    }
    // Once per controller: a change of language must not open the chat again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller]);

  useEffect(() => {
    const onPreview = (e: Event) => {
      const d = (e as CustomEvent).detail ?? {};
      const messages = Array.isArray(d.messages) ? d.messages.map(messageFromLine) : [];
      setPreview({ title: typeof d.title === 'string' ? d.title : '', messages });
    };
    window.addEventListener(ARCHIVE_PREVIEW_EVENT, onPreview);
    return () => window.removeEventListener(ARCHIVE_PREVIEW_EVENT, onPreview);
  }, []);

  const currentMeta = sessions.activeSessionId !== null ? locateSession(sessions.activeSessionId)?.meta : undefined;
  const choice = currentMeta?.engineChoice ?? null;
  const EngineIcon = choice ? ENGINE_ICONS[choice] : ENGINE_ICONS.pipeline;
  const choiceTitle = choice ? t(`loquenta.engineChoice.${choice}.title`) : t('loquenta.engineChoice.pill.unresolved');
  const loaded = !noModel && loadedModelNames.includes(selectedModel!);
  const canSend = !st.isStreaming && !noModel && !picker.choosing && st.input.trim() !== '';
  // The first Enter of a chat sends, even when it comes while the route is
  // being settled (the keys read, the picker opened under the fingers): the
  // chat takes the route the picker offers first, and the turn goes once
  // that is stored.
  const [sendLater, setSendLater] = useState<'route' | 'storing' | 'send' | null>(null);
  // Before paint: a picker that opens on a send already asked for is answered
  // before it is ever drawn.
  useLayoutEffect(() => {
    if (sendLater === 'route' && picker.picker?.fromComposer) {
      setSendLater('storing');
      void picker.confirm().finally(() => setSendLater('send'));
    } else if (sendLater === 'route' && !picker.choosing) {
      setSendLater('send');
    } else if (sendLater === 'send' && !picker.choosing) {
      setSendLater(null);
      void controller.handleSend();
    }
  }, [sendLater, picker, controller]);
  const queueSend = useCallback(() => setSendLater((s) => s ?? 'route'), []);
  const closeDrawer = useCallback(() => setDrawerOpen(false), []);
  const closeDocs = useCallback(() => setDocsOpen(false), []);
  const openDocs = useCallback(() => setDocsOpen(true), []);
  const corpora = useStore(corpusStore, (s) => s.corpora);
  const corpusTitle = useMemo(() => corpora.find((x) => x.id === activeCorpus)?.title ?? '', [corpora, activeCorpus]);

  return (
    <div className="loquenta">
      <header className="loquenta__header">
        <div className="loquenta__header-left">
          <button
            type="button"
            className="icon-button loquenta__toggle"
            aria-label={t('sessions.drawer.open_aria')}
            title={t('sessions.drawer.open_aria')}
            onClick={() => setDrawerOpen(true)}
          >
            <Menu size={16} />
            {sessions.active.length > 0 && <span className="loquenta__count">{sessions.active.length}</span>}
          </button>
          <button
            type="button"
            className="icon-button loquenta__toggle"
            aria-label={t('rag.drawer.open_aria')}
            title={t('rag.drawer.open_aria')}
            onClick={openDocs}
          >
            <BookOpen size={16} />
            {corpusCount > 0 && <span className="loquenta__count">{corpusCount}</span>}
          </button>
          <button
            type="button"
            className={`engine-choice-pill engine-choice-pill--${choice ?? 'unresolved'}${choice ? '' : ' engine-choice-pill--unresolved'}`}
            aria-label={t('loquenta.engineChoice.pill.aria', { choice: choiceTitle })}
            title={t('loquenta.engineChoice.pill.aria', { choice: choiceTitle })}
            onClick={picker.handlePickerReopen}
          >
            <EngineIcon size={14} />
          </button>
        </div>
        <div className="loquenta__heading">
          <p className="eyebrow">{t('loquenta.eyebrow')}</p>
          <h2>{t('loquenta.title')}</h2>
          <p className="muted">{t('loquenta.subtitle')}</p>
        </div>
        {!noModel && (
          <div className="loquenta__model-strip">
            <span className="eyebrow">{loaded ? t('loquenta.model_loaded_label') : t('loquenta.model_preference_label')}</span>
            <span
              className={`badge badge--${loaded ? 'verified' : 'warning'} loquenta__model-badge`}
              title={loaded ? undefined : t('loquenta.model_preference_hint')}
            >
              <Cpu size={12} /> {selectedModel}
            </span>
            <ExternalModelPill t={t} profileId={profileId} />
            <PrivacyPill t={t} />
            {activeCorpus && (
              <button
                type="button"
                className="loquenta__corpus-pill"
                aria-label={t('rag.header_pill.title_aria', { title: corpusTitle })}
                title={t('rag.header_pill.title_aria', { title: corpusTitle })}
                onClick={openDocs}
              >
                <BookOpen size={12} /> {t('rag.header_pill.label')} {corpusTitle}
              </button>
            )}
          </div>
        )}
      </header>
      <SessionDrawer
        t={t}
        open={drawerOpen}
        locale={props.locale}
        exporterName={props.exporterName}
        isStreaming={st.isStreaming}
        onAbort={controller.handleAbort}
        onClose={closeDrawer}
      />
      <CorpusDrawer t={t} open={docsOpen} locale={props.locale} onClose={closeDocs} />
      {!preview && (
        <PersonaSwitcher
          t={t}
          sessionPersonaId={currentMeta ? currentMeta.personaId : undefined}
          onSessionPersona={(id) => {
            const sid = sessionStore.get().activeSessionId;
            if (sid !== null) void attempt(t, 'persona', () => setPersona(sid, id));
          }}
          pipeline={choice === 'pipeline'}
        />
      )}
      {noModel ? (
        <div className="loquenta__no-model">
          <h3>{t('loquenta.no_model.title')}</h3>
          <PickChatModel t={t} profileId={profileId} onNotice={props.onNotice} />
          <button type="button" className="btn" onClick={props.onOpenRuntime}>
            {t('loquenta.no_model.action')}
          </button>
        </div>
      ) : (
        <>
          {preview && (
            <div className="loquenta__readonly-banner">
              <span>{t('sessions.archive.readonly_banner', { title: preview.title })}</span>
              <button type="button" className="btn btn--small" onClick={() => setPreview(null)}>
                {t('sessions.archive.readonly_exit')}
              </button>
            </div>
          )}
          <ChatList
            t={t}
            messages={preview ? preview.messages : st.messages}
            waiting={!preview && st.isWaitingFirstToken}
          />
          {!preview && <Composer t={t} controller={controller} canSend={canSend} onSendLater={picker.choosing && !noModel ? queueSend : null} onFocus={picker.handleComposerFocus} onOpenDocs={openDocs} profileId={profileId} locale={props.locale} />}
        </>
      )}
      {picker.picker && (
        <EnginePickerDialog
          t={t}
          choices={picker.picker.choices}
          selected={picker.picker.selected}
          onSelect={picker.select}
          onConfirm={() => void picker.confirm()}
          onCancel={picker.cancel}
          onTypeThrough={
            picker.picker.fromComposer ? (text) => controller.setInput(controller.store.get().input + text) : undefined
          }
          onSendThrough={picker.picker.fromComposer && st.input.trim() !== '' ? queueSend : undefined}
        />
      )}
      {st.pendingExternalConfirm && <ConfirmDialog t={t} req={st.pendingExternalConfirm} />}
      {st.pendingInjectionConfirm && <ConfirmDialog t={t} req={st.pendingInjectionConfirm} />}
      {st.pendingSearchWithPiiConfirm && <ScrubbedPreviewModal t={t} req={st.pendingSearchWithPiiConfirm} />}
      {st.gateBlockingOutcome && (
        <RoutingGate
          t={t}
          outcome={st.gateBlockingOutcome}
          syncing={st.gateSyncing}
          syncError={st.gateSyncError}
          onAnswer={controller.answerGate}
        />
      )}
    </div>
  );
}
