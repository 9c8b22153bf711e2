// The chat module: the header (ChatHeader.tsx), the drawers, the message
// list, the composer and the dialogs of a turn.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Send, Square } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { charCount, LIMIT_SHOWN_FROM, MESSAGE_MAX_CHARS, tooLong } from '../lib/messageText';
import {
  ARCHIVE_PREVIEW_EVENT,
  loadSession,
  locateSession,
  SESSION_LOADED_EVENT,
  sessionStore,
  setPersona,
  type SessionMeta,
} from '../stores/sessionStore';
import { EnginePickerDialog, useEnginePicker, wishReason } from './EnginePicker';
import { MessageList } from './MessageList';
import { CorpusDrawer } from './CorpusDrawer';
import { RagComposerToggle } from './RagComposerToggle';
import { PersonaSwitcher } from '../personas/PersonaSwitcher';
import { SessionDrawer } from './SessionDrawer';
import { ComposerSearchDropdown } from './ComposerSearchDropdown';
import { ComposerModelDropdown } from './ComposerModelDropdown';
import { ChatHeader } from './ChatHeader';
import { ConfirmDialog, RoutingGate, ScrubbedPreviewModal } from './TurnDialogs';
import { TurnController, turnBusy, type TurnInputs, type TurnState } from './turn/controller';
import { messageFromLine, type ChatMessage } from './types';
import './loquenta.css';
import { attempt } from '../toasts/actionFailed';
import { chatModels, chooseLocalModel, runtimeStore, type RuntimeNotice } from '../runtime/aiRuntime';
import { useRuntimeWatch } from '../runtime/runtimeWatch';

// The list is drawn again only when its messages or the thinking line
// change: a keystroke in the composer or a step of the turn leaves a long
// chat alone.
const ChatList = memo(MessageList);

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
        aria-describedby={input.length >= LIMIT_SHOWN_FROM ? 'loquenta-limit' : undefined}
      />
      <LengthLimit t={t} input={input} />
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

// How long a message may be, once the text comes near it; over it, Send
// waits until the text is shortened.
function LengthLimit({ t, input }: { t: TFunction; input: string }) {
  if (input.length < LIMIT_SHOWN_FROM) return null;
  const over = tooLong(input);
  return (
    <p id="loquenta-limit" className={over ? 'loquenta__limit loquenta__limit--over' : 'loquenta__limit'} role="status">
      {over
        ? t('loquenta.input.too_long', { count: charCount(input), max: MESSAGE_MAX_CHARS })
        : t('loquenta.input.limit', { count: MESSAGE_MAX_CHARS })}
    </p>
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
            {loaded.has(m.name) && <span className="badge badge--on-control">{t('loquenta.no_model.loaded')}</span>}
          </button>
        ))}
      </div>
    </>
  );
}

// Shown while no local model is chosen: the runtime's chat models to pick
// from, and the way to the runtime.
function NoModel({ t, profileId, onNotice, onOpenRuntime }: { t: TFunction; profileId: string; onNotice?: RuntimeNotice; onOpenRuntime: () => void }) {
  return (
    <div className="loquenta__no-model">
      <h3>{t('loquenta.no_model.title')}</h3>
      <PickChatModel t={t} profileId={profileId} onNotice={onNotice} />
      <button type="button" className="btn" onClick={onOpenRuntime}>
        {t('loquenta.no_model.action')}
      </button>
    </div>
  );
}

// The banner over an archived session shown read-only, with the way back to the chat.
function ReadonlyBanner({ t, title, onExit }: { t: TFunction; title: string; onExit: () => void }) {
  return (
    <div className="loquenta__readonly-banner">
      <span>{t('sessions.archive.readonly_banner', { title })}</span>
      <button type="button" className="btn btn--small" onClick={onExit}>
        {t('sessions.archive.readonly_exit')}
      </button>
    </div>
  );
}

// The dialogs a running turn may stop on: its confirmations, the review of
// what leaves the device, and the routing gate.
function TurnPrompts({ t, st, onAnswerGate }: { t: TFunction; st: TurnState; onAnswerGate: TurnController['answerGate'] }) {
  return (
    <>
      {st.pendingExternalConfirm && <ConfirmDialog t={t} req={st.pendingExternalConfirm} />}
      {st.pendingInjectionConfirm && <ConfirmDialog t={t} req={st.pendingInjectionConfirm} />}
      {st.pendingSearchWithPiiConfirm && <ScrubbedPreviewModal t={t} req={st.pendingSearchWithPiiConfirm} />}
      {st.gateBlockingOutcome && (
        <RoutingGate
          t={t}
          outcome={st.gateBlockingOutcome}
          syncing={st.gateSyncing}
          syncError={st.gateSyncError}
          onAnswer={onAnswerGate}
        />
      )}
    </>
  );
}

// The persona switcher over the chat: a persona picked there is the current session's.
function SessionPersona({ t, meta, pipeline }: { t: TFunction; meta: SessionMeta | undefined; pipeline: boolean }) {
  return (
    <PersonaSwitcher
      t={t}
      sessionPersonaId={meta ? meta.personaId : undefined}
      onSessionPersona={(id) => {
        const sid = sessionStore.get().activeSessionId;
        if (sid !== null) void attempt(t, 'persona', () => setPersona(sid, id));
      }}
      pipeline={pipeline}
    />
  );
}

type EnginePicker = ReturnType<typeof useEnginePicker>;

// The route picker of a chat; opened from the composer, what is typed into it
// goes on into the composer, and Enter sends.
function ChatEnginePicker({ t, picker, controller, hasInput, onSend }: { t: TFunction; picker: EnginePicker; controller: TurnController; hasInput: boolean; onSend: () => void }) {
  if (!picker.picker) return null;
  const fromComposer = picker.picker.fromComposer;
  return (
    <EnginePickerDialog
      t={t}
      choices={picker.picker.choices}
      selected={picker.picker.selected}
      onSelect={picker.select}
      onConfirm={() => void picker.confirm()}
      onCancel={picker.cancel}
      reason={wishReason(t, picker.picker)}
      reroute={picker.picker.reroute}
      onTypeThrough={fromComposer ? (text) => controller.setInput(controller.store.get().input + text) : undefined}
      onSendThrough={fromComposer && hasInput ? onSend : undefined}
    />
  );
}

// The chat view opens on the store's current session.
function useOpenCurrentSession(t: TFunction, controller: TurnController) {
  useEffect(() => {
    const id = sessionStore.get().activeSessionId;
    if (id !== null && id !== controller.store.get().shownSessionId && locateSession(id)?.scope === 'active') {
      void attempt(t, 'openSession', () => loadSession(id));
    }
    // Once per controller: a change of language must not open the chat again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller]);
}

// An archived session asked to be shown in place of the chat, read-only,
// until the user leaves it.
function useArchivePreview() {
  const [preview, setPreview] = useState<{ title: string; messages: ChatMessage[] } | null>(null);
  useEffect(() => {
    const onPreview = (e: Event) => {
      const d = (e as CustomEvent).detail ?? {};
      const messages = Array.isArray(d.messages) ? d.messages.map(messageFromLine) : [];
      setPreview({ title: typeof d.title === 'string' ? d.title : '', messages });
    };
    window.addEventListener(ARCHIVE_PREVIEW_EVENT, onPreview);
    return () => window.removeEventListener(ARCHIVE_PREVIEW_EVENT, onPreview);
  }, []);
  const exitPreview = useCallback(() => setPreview(null), []);
  return { preview, exitPreview };
}

// The first Enter of a chat sends, even when it comes while the route is
// being settled (the keys read, the picker opened under the fingers): the
// chat takes the route the picker offers first, and the turn goes once
// that is stored. Returns the send to queue.
function useSendLater(picker: EnginePicker, controller: TurnController) {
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
  return useCallback(() => setSendLater((s) => s ?? 'route'), []);
}

// Whether the session and documents drawers are open.
function useDrawers() {
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [docsOpen, setDocsOpen] = useState(false);
  return {
    drawerOpen,
    docsOpen,
    openDrawer: useCallback(() => setDrawerOpen(true), []),
    closeDrawer: useCallback(() => setDrawerOpen(false), []),
    openDocs: useCallback(() => setDocsOpen(true), []),
    closeDocs: useCallback(() => setDocsOpen(false), []),
  };
}

export function Loquenta(props: LoquentaProps) {
  const { t, selectedModel, loadedModelNames, profileId } = props;
  const noModel = !selectedModel || selectedModel.trim() === '';
  const picker = useEnginePicker(t, profileId, !noModel);
  const controller = usePageController({
    selectedModel,
    baseUrl: props.baseUrl,
    profileId,
    localModelSyncKeepAlive: props.localModelSyncKeepAlive,
    choosingEngine: picker.choosing,
    t,
  });
  const st = useStore(controller.store, (s) => s);
  const sessions = useStore(sessionStore, (s) => s);
  const drawers = useDrawers();
  const { preview, exitPreview } = useArchivePreview();
  // The header follows the runtime going down or coming back, no turn needed.
  useRuntimeWatch();
  useOpenCurrentSession(t, controller);
  const queueSend = useSendLater(picker, controller);

  const currentMeta = sessions.activeSessionId !== null ? locateSession(sessions.activeSessionId)?.meta : undefined;
  const choice = currentMeta?.engineChoice ?? null;
  const canSend = !st.isStreaming && !noModel && !picker.choosing && st.input.trim() !== '' && !tooLong(st.input);
  return (
    <div className="loquenta">
      <ChatHeader
        t={t}
        profileId={profileId}
        sessionCount={sessions.active.length}
        choice={choice}
        model={noModel ? null : selectedModel}
        loaded={!noModel && loadedModelNames.includes(selectedModel!)}
        onOpenSessions={drawers.openDrawer}
        onOpenDocs={drawers.openDocs}
        onReopenPicker={picker.handlePickerReopen}
      />
      <SessionDrawer
        t={t}
        open={drawers.drawerOpen}
        locale={props.locale}
        exporterName={props.exporterName}
        isStreaming={st.isStreaming}
        onAbort={controller.handleAbort}
        onClose={drawers.closeDrawer}
      />
      <CorpusDrawer t={t} open={drawers.docsOpen} locale={props.locale} onClose={drawers.closeDocs} />
      {!preview && <SessionPersona t={t} meta={currentMeta} pipeline={choice === 'pipeline'} />}
      {noModel ? (
        <NoModel t={t} profileId={profileId} onNotice={props.onNotice} onOpenRuntime={props.onOpenRuntime} />
      ) : (
        <>
          {preview && <ReadonlyBanner t={t} title={preview.title} onExit={exitPreview} />}
          <ChatList t={t} messages={preview ? preview.messages : st.messages} waiting={!preview && st.isWaitingFirstToken} />
          {!preview && <Composer t={t} controller={controller} canSend={canSend} onSendLater={picker.choosing && !noModel ? queueSend : null} onFocus={picker.handleComposerFocus} onOpenDocs={drawers.openDocs} profileId={profileId} locale={props.locale} />}
        </>
      )}
      <ChatEnginePicker t={t} picker={picker} controller={controller} hasInput={st.input.trim() !== ''} onSend={queueSend} />
      <TurnPrompts t={t} st={st} onAnswerGate={controller.answerGate} />
    </div>
  );
}
