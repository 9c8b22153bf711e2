// The turn controller of the chat module: runs one chat turn from the
// composer's text to the restored, sealed and recorded answer. Each step is a
// method of its own (prepare, gate, session, route, privacy, run, finish) so
// that retrieval, web search and the external routes can join the same order.
import { invoke } from '../../ipc';
import { createStore, type Store } from '../../lib/store';
import { errorText } from '../../lib/errors';
import type { TFunction } from '../../i18n/translate';
import { BUILTIN_SCRUBBER, INJECTION_GUARD_OFF } from '../../state/appState';
import {
  injectionCheck,
  isPiiOffActive,
  PII_OFF,
  privacySeal,
  privacyStore,
  reverseSubstitute,
  scrubbedMessages,
} from '../../stores/privacyStore';
import { personaStore } from '../../stores/personaStore';
import {
  appendLines,
  createFromFirstMessage,
  ensureCurrentSession,
  isShadow,
  locateSession,
  sessionStore,
  type EngineChoice,
} from '../../stores/sessionStore';
import { pushToast } from '../../toasts/toastStore';
import { resolvePersona, type TurnPersona } from '../persona';
import { startExternalStream, startLocalStream, type ChatMessageWire, type StreamHandle } from '../streamClient';
import { messageFromLine, newMessageId, type ChatMessage } from '../types';
import { tracePhase } from '../../lib/phaseTrace';
import { assistantLine, formatStreamError, interactionRow, userLine } from './format';
import { retrievalApplies, retrievalStep, webSearchStep, type WebSearchSummary } from './context';
import { SEARCH_PROVIDERS } from '../../providers/catalog';
import { runGate, type GateAnswer, type GateOutcome } from './gate';
import { pacedFrames, type StepScheduler } from './framePacer';
import {
  assistantPrivacy,
  receiveSealRequest,
  reverseStep,
  scrubStep,
  sendSealRequest,
  type ScrubbedRef,
  type ScrubOutcome,
  type SealContext,
  type TurnPrivacy,
} from './privacy';
import { LOCAL_ROUTE, readRoute, resolveRoute, type TurnRoute } from './route';
import {
  auditSealSummary,
  patchExtras,
  patchStage,
  prepareStages,
  RUN_STAGES,
  runPipeline,
  userQueryOf,
  type ExtrasPatch,
  type PipelineStage,
  type StagePatch,
} from './pipeline';

export type TurnPhase = 'idle' | 'gating' | 'preparing' | 'confirming' | 'streaming' | 'finishing';

export interface ConfirmRequest {
  titleKey: string;
  eyebrowKey: string;
  bodyKey: string;
  confirmLabelKey: string;
  riskLabelKey: string;
  detail?: string;
  onConfirm: () => void;
  onCancel: () => void;
}

// What leaves the device when the user's message held personal data: the
// review before a web search shows it and waits for one of three answers.
export interface SendPreview {
  scrubbedText: string;
  piiCount: number;
  categories: Record<string, number>;
  providerName: string;
  destination: 'search' | 'chat';
  // The answer comes from the local model; else from a provider, which a
  // skipped search does not keep the text from.
  answersLocally: boolean;
}

export type SearchReviewAnswer = 'abort' | 'local' | 'proceed';

export interface SearchReviewRequest {
  preview: SendPreview;
  onAbort: () => void;
  onLocal: () => void;
  onProceed: () => void;
}

export interface TurnState {
  messages: ChatMessage[];
  input: string;
  isStreaming: boolean;
  isWaitingFirstToken: boolean;
  phase: TurnPhase;
  pendingExternalConfirm: ConfirmRequest | null;
  pendingInjectionConfirm: ConfirmRequest | null;
  pendingSearchWithPiiConfirm: SearchReviewRequest | null;
  gateBlockingOutcome: GateOutcome | null;
  gateSyncing: boolean;
  gateSyncError: string | null;
  // The session whose conversation is shown; "" for none.
  shownSessionId: string;
}

export interface TurnInputs {
  selectedModel: string | null;
  baseUrl: string;
  profileId: string;
  localModelSyncKeepAlive?: 'session' | '10m';
  // The engine-choice picker is open (or about to open): no turn starts
  // before the user chose the chat's route or dismissed the picker.
  choosingEngine?: boolean;
  t: TFunction;
}

export const SHADOW_KEY = '__shadow__';

const SEARCH_REVIEW_EVENTS: Record<SearchReviewAnswer, string> = {
  abort: 'audit.privacy_filter.search_with_pii_cancelled',
  local: 'audit.privacy_filter.search_with_pii_skipped',
  proceed: 'audit.privacy_filter.search_with_pii_approved',
};

const initialTurnState: TurnState = {
  messages: [],
  input: '',
  isStreaming: false,
  isWaitingFirstToken: false,
  phase: 'idle',
  pendingExternalConfirm: null,
  pendingInjectionConfirm: null,
  pendingSearchWithPiiConfirm: null,
  gateBlockingOutcome: null,
  gateSyncing: false,
  gateSyncError: null,
  shownSessionId: '',
};

// Streamed text reaches the page at most once per frame and no more often
// than the window can draw it (see framePacer): the text is whole at every
// flush, so nothing is lost or reordered by batching.
export type FrameScheduler = StepScheduler;
export const nextFrame: FrameScheduler = pacedFrames();

// The values one turn carries from step to step.
interface Turn {
  inputs: TurnInputs;
  trimmed: string;
  model: string;
  user: ChatMessage;
  userCreatedAt: string;
  assistantId: string;
  assistantCreatedAt: string;
  persona: TurnPersona;
  sendMessages: ChatMessageWire[];
  // The scrubbed messages stayed in the core: the local runtime request
  // takes them from there instead of `sendMessages`.
  scrubbedRef: ScrubbedRef | null;
  engineChoice: EngineChoice | null;
  verifiedModel: string | null;
  sessionId: string | null;
  // The turn opens a new chat that is not saved yet: it is saved, titled by
  // this turn's text, only once nothing can withdraw the turn any more.
  unsavedChat: boolean;
  privacy: TurnPrivacy;
  route: TurnRoute;
  // The route's reads, started with the turn; dropped when the gate waits on
  // the user (what they read may change meanwhile).
  routeReads: Promise<unknown> | undefined;
  // The routing gate showed its dialog and waited for the user's answer.
  gateWaited: boolean;
  scrub: ScrubOutcome | null;
  // The session the core keeps this turn's maps of the user's values under:
  // a new chat's id even when saving the chat fails later.
  mapSessionId: string | null;
  // A scrub started before the turn was drawn, for the messages and session
  // it was given.
  earlyScrub: { messages: ChatMessageWire[]; sessionId: string; outcome: Promise<ScrubOutcome> } | null;
  webSearchPayload: WebSearchSummary | null;
  webSearchContextForPipeline: string | null;
  webSearchReverseTurnId: string | null;
  injectionVerdict: string | null;
  injectionConfidence: number | null;
  accum: string;
  // A frame flush of streamed text is pending; none may land once the
  // answer is final (the restored text would be overwritten).
  flushPending: boolean;
  finalized: boolean;
  finalError: string | null;
  latencyMs: number;
  // Pipeline turns only: the stages that completed and what each produced.
  stagesExecuted: string[] | null;
  stageOutputs: Partial<Record<string, string>>;
  // The pipeline stage whose text is streaming in, flushed with the answer.
  liveStage: PipelineStage | null;
  // The user pressed Stop: no further step, stage or stream starts.
  stopped: boolean;
  // The core accepted the answer's first request (the stream, or the
  // pipeline's first stage): the turn's send seal and rows record an
  // exchange only then, or when the turn failed without being stopped.
  answerRequested: boolean;
  sendSealed: boolean;
}

// How a step of the turn's preparation ends: the turn goes on, or the user
// withdrew it before anything left (with the notice that says why, if any).
type StepEnd = { go: true } | { go: false; notice: string | null };
const GO: StepEnd = { go: true };
const withdrawn = (notice: string | null = null): StepEnd => ({ go: false, notice });

export class TurnController {
  readonly store: Store<TurnState>;
  private inputs: () => TurnInputs;
  private handle: StreamHandle | null = null;
  // The running turn, and what ends the dialog it waits on when the user stops.
  private current: Turn | null = null;
  private wake: (() => void) | null = null;
  private gateResolver: ((a: GateAnswer) => void) | null = null;
  private inFlight = false;
  private sendWhenFinished = false;
  private unsent = new Map<string, string>();
  private schedule: FrameScheduler;

  constructor(inputs: () => TurnInputs, schedule: FrameScheduler = nextFrame) {
    this.store = createStore<TurnState>({ ...initialTurnState });
    this.inputs = inputs;
    this.schedule = schedule;
  }

  // A patch that changes nothing is dropped: every change redraws the chat.
  private patch(p: Partial<TurnState>): void {
    const s = this.store.get();
    if ((Object.keys(p) as (keyof TurnState)[]).every((k) => s[k] === p[k])) return;
    this.store.update((prev) => ({ ...prev, ...p }));
  }

  private patchMessage(id: string, fn: (m: ChatMessage) => ChatMessage): void {
    this.store.update((s) => ({ ...s, messages: s.messages.map((m) => (m.id === id ? fn(m) : m)) }));
  }

  // Stage updates of a pipeline turn's message; both start an empty record
  // when the message has none yet.
  patchPipelineStage(id: string, stage: PipelineStage, p: StagePatch): void {
    this.patchMessage(id, (m) => ({ ...m, pipelineStages: patchStage(m.pipelineStages, stage, p) as unknown as Record<string, unknown> }));
  }

  patchPipelineExtras(id: string, p: ExtrasPatch): void {
    this.patchMessage(id, (m) => ({ ...m, pipelineStages: patchExtras(m.pipelineStages, p) as unknown as Record<string, unknown> }));
  }

  private message(id: string): ChatMessage | undefined {
    return this.store.get().messages.find((m) => m.id === id);
  }

  get canSend(): boolean {
    const s = this.store.get();
    const inputs = this.inputs();
    const model = inputs.selectedModel;
    return !s.isStreaming && !inputs.choosingEngine && !!model && model.trim() !== '' && s.input.trim() !== '';
  }

  setInput = (text: string): void => {
    this.patch({ input: text });
  };

  answerGate = (a: GateAnswer): void => {
    const r = this.gateResolver;
    this.gateResolver = null;
    r?.(a);
  };

  // A stop at any moment after Send: a waiting dialog is let go, a running
  // stream is aborted, and the turn starts nothing further. At the routing
  // gate nothing is shown yet, so the stop is the gate's Cancel. The core
  // keeps the stop under the turn's id at once: a request of the turn still
  // on its way to the core (a stream start, a search, the next stage) is
  // never sent, and one under way ends.
  handleAbort = (): void => {
    const turn = this.current;
    if (turn === null) {
      this.handle?.abort();
      return;
    }
    turn.stopped = true;
    void invoke('abort_inference_stream', { requestId: turn.assistantId }).catch(() => {});
    if (this.store.get().phase === 'gating') {
      this.answerGate('cancel');
      return;
    }
    this.handle?.abort();
    const wake = this.wake;
    this.wake = null;
    wake?.();
  };

  clearConversation = (): void => {
    if (this.store.get().isStreaming) return;
    this.patch({ messages: [], input: '' });
  };

  private keyOf(id: string): string {
    return id === '' ? SHADOW_KEY : id;
  }

  // A loaded (or cleared) session replaces the conversation; the composer
  // keeps one unsent text per session, in memory only.
  onSessionLoaded = (detail: { sessionId?: string; messages?: unknown[]; clearInput?: boolean }): void => {
    this.handleAbort();
    const s = this.store.get();
    const shownKey = this.keyOf(s.shownSessionId);
    if (s.input === '') this.unsent.delete(shownKey);
    else this.unsent.set(shownKey, s.input);
    const id = typeof detail.sessionId === 'string' ? detail.sessionId : '';
    const key = this.keyOf(id);
    let input: string;
    if (detail.clearInput) {
      this.unsent.delete(key);
      input = '';
    } else {
      input = this.unsent.get(key) ?? '';
    }
    const messages = (detail.messages ?? [])
      .filter((l): l is Record<string, unknown> => l !== null && typeof l === 'object')
      .map(messageFromLine);
    tracePhase('chat-messages-read');
    this.patch({ messages, input, shownSessionId: id });
    tracePhase('chat-patched');
  };

  // Stores the composer text of the shown session when the view goes away.
  rememberUnsent(): void {
    const s = this.store.get();
    const key = this.keyOf(s.shownSessionId);
    if (s.input === '') this.unsent.delete(key);
    else this.unsent.set(key, s.input);
  }

  unsentFor(sessionId: string | null): string {
    return this.unsent.get(this.keyOf(sessionId ?? '')) ?? '';
  }

  handleSend = async (): Promise<void> => {
    if (!this.canSend) return;
    if (this.inFlight) {
      // The answer is shown and the composer offers Send while the turn still
      // restores, seals and records it: that send is kept and runs as soon as
      // the turn is done, instead of being dropped without a word.
      if (this.store.get().phase === 'finishing') this.sendWhenFinished = true;
      return;
    }
    const inputs = this.inputs();
    const model = inputs.selectedModel;
    const trimmed = this.store.get().input.trim();
    if (!model || trimmed === '') return;
    // A second send while the gate is open or a turn is finishing would
    // start a second turn over the same composer text.
    this.inFlight = true;
    try {
      await this.runTurn(inputs, model, trimmed);
    } finally {
      this.inFlight = false;
      if (!this.store.get().isStreaming) this.patch({ phase: 'idle' });
    }
    if (this.sendWhenFinished) {
      this.sendWhenFinished = false;
      await this.handleSend();
    }
  };

  private async runTurn(inputs: TurnInputs, model: string, trimmed: string): Promise<void> {
    const turn = this.prepare(inputs, model, trimmed);
    this.current = turn;
    try {
      this.patch({ phase: 'gating' });
      // The scrub runs in the core while the gate asks whether the model is
      // loaded; a gate that waited on the user reads the settings again.
      this.privacySettings(turn);
      this.startScrubEarly(turn);
      if (!(await this.gate(turn))) return;
      if (turn.gateWaited) await this.restartScrub(turn);
      this.show(turn);
      const end = await this.prepareSteps(turn);
      if (!turn.stopped && !end.go) {
        this.withdraw(turn, end.notice);
        return;
      }
      await this.saveNewChat(turn);
      if (turn.stopped) this.stopBeforeRun(turn);
      else await this.run(turn);
      await this.finish(turn);
    } finally {
      this.current = null;
      this.wake = null;
      this.forgetUnusedScrub(turn);
    }
  }

  // Session, privacy settings and route are local work that every shown turn
  // needs for its records, a stopped one too; the other steps are skipped
  // once the user stopped, and a step the user withdrew ends the preparation.
  // The injection check comes before the web search: a prompt the user
  // withdraws at its warning has not left the device, not even as a query.
  private async prepareSteps(turn: Turn): Promise<StepEnd> {
    await this.session(turn);
    await this.routeStep(turn);
    const steps: ((turn: Turn) => Promise<StepEnd>)[] = [
      (x) => this.retrieval(x),
      (x) => this.confirmPiiOff(x),
      (x) => this.scrubStep(x),
      (x) => this.injectionStep(x),
      (x) => this.webSearch(x),
    ];
    for (const step of steps) {
      if (turn.stopped) break;
      const end = await step(turn);
      if (!end.go) return end;
    }
    return GO;
  }

  private async retrieval(turn: Turn): Promise<StepEnd> {
    turn.sendMessages = await retrievalStep({
      t: turn.inputs.t,
      trimmed: turn.trimmed,
      sendMessages: turn.sendMessages,
      systemCount: turn.persona.answererPrompt !== '' ? 1 : 0,
      sessionId: turn.sessionId,
    });
    return GO;
  }

  private async routeStep(turn: Turn): Promise<void> {
    turn.route = await resolveRoute(
      {
        t: turn.inputs.t,
        engineChoice: turn.engineChoice ?? 'local_only',
        sessionId: turn.sessionId,
        profileId: turn.inputs.profileId,
      },
      turn.routeReads,
    );
  }

  // A turn withdrawn before its request leaves nothing behind that a later
  // request could carry, nor anything of its text on disk: both its messages
  // go and the text returns to the composer, to be revised or sent again.
  private withdraw(turn: Turn, notice: string | null): void {
    this.store.update((s) => ({
      ...s,
      messages: s.messages.filter((m) => m.id !== turn.user.id && m.id !== turn.assistantId),
      input: turn.trimmed,
      isStreaming: false,
      isWaitingFirstToken: false,
    }));
    if (notice !== null) pushToast({ variant: 'warn', message: notice });
    // The maps of the user's values its scrubs stored go too: reading a map
    // once removes it.
    const scrub = turn.scrub;
    if (scrub === null) return;
    void reverseStep({
      t: turn.inputs.t,
      answer: '',
      scrub,
      extraTurnIds: turn.webSearchReverseTurnId !== null ? [turn.webSearchReverseTurnId] : [],
      sessionId: turn.mapSessionId,
      turnId: turn.assistantId,
      profileId: turn.inputs.profileId,
    }).catch(() => {});
  }

  // A stop before the answer started ends the turn as a stop during
  // streaming does: the same text, seals and rows.
  private stopBeforeRun(turn: Turn): void {
    if (this.isPipeline(turn)) turn.stagesExecuted = turn.webSearchPayload ? ['web_search'] : [];
    this.finalize(turn, turn.inputs.t('loquenta.errors.aborted_user'));
    this.patch({ isStreaming: false, isWaitingFirstToken: false, phase: 'finishing' });
  }

  private prepare(inputs: TurnInputs, model: string, trimmed: string): Turn {
    const now = Date.now();
    const sessions = sessionStore.get();
    const activeId = sessions.activeSessionId;
    const meta = activeId !== null ? locateSession(activeId)?.meta : undefined;
    const personaId = meta ? (meta.personaId ?? 'default') : personaStore.get().activePersonaId;
    const persona = resolvePersona(personaId, inputs.t);
    const prior = this.store
      .get()
      .messages.filter((m) => m.role === 'user' || m.role === 'assistant')
      .filter((m) => !(m.role === 'assistant' && m.content.trim() === ''))
      .map((m) => ({ role: m.role, content: m.content }));
    const sendMessages: ChatMessageWire[] = [
      ...(persona.answererPrompt !== '' ? [{ role: 'system' as const, content: persona.answererPrompt }] : []),
      ...prior,
      { role: 'user', content: trimmed },
    ];
    return {
      inputs,
      trimmed,
      model,
      user: { id: newMessageId(now), role: 'user', content: trimmed, streaming: false },
      userCreatedAt: new Date(now).toISOString(),
      assistantId: newMessageId(now + 1),
      assistantCreatedAt: new Date(now).toISOString(),
      persona,
      sendMessages,
      scrubbedRef: null,
      engineChoice: meta?.engineChoice ?? null,
      verifiedModel: null,
      sessionId: null,
      unsavedChat: false,
      privacy: { scrubberModel: BUILTIN_SCRUBBER, userPiiBypass: false, injectionGuardModel: INJECTION_GUARD_OFF, activeLayers: ['global'] },
      route: { externalProvider: null, externalModelId: null, searchProvider: null, effectiveEngineChoice: 'local_only', routeDestination: 'local' },
      routeReads: readRoute(inputs.profileId),
      gateWaited: false,
      scrub: null,
      earlyScrub: null,
      mapSessionId: null,
      webSearchPayload: null,
      webSearchContextForPipeline: null,
      webSearchReverseTurnId: null,
      injectionVerdict: null,
      injectionConfidence: null,
      accum: '',
      flushPending: false,
      finalized: false,
      finalError: null,
      latencyMs: 0,
      stagesExecuted: null,
      stageOutputs: {},
      liveStage: null,
      stopped: false,
      answerRequested: false,
      sendSealed: false,
    };
  }

  private async gate(turn: Turn): Promise<boolean> {
    const r = await runGate(
      {
        t: turn.inputs.t,
        show: (o) => this.patch({ gateBlockingOutcome: o }),
        setSyncing: (on) => this.patch({ gateSyncing: on }),
        setSyncError: (e) => this.patch({ gateSyncError: e }),
        ask: () => {
          turn.routeReads = undefined;
          turn.gateWaited = true;
          return new Promise<GateAnswer>((resolve) => (this.gateResolver = resolve));
        },
      },
      turn.model,
      turn.inputs.localModelSyncKeepAlive ?? '10m',
      turn.engineChoice,
    );
    if (!r.proceeded || turn.stopped) return false;
    turn.verifiedModel = r.verifiedModel;
    return true;
  }

  private show(turn: Turn): void {
    const assistant: ChatMessage = {
      id: turn.assistantId,
      role: 'assistant',
      content: '',
      streaming: true,
      personaId: turn.persona.id,
      personaLabel: turn.persona.label,
    };
    const shown = this.store.get().shownSessionId;
    this.unsent.delete(this.keyOf(shown));
    this.patch({
      messages: [...this.store.get().messages, turn.user, assistant],
      input: '',
      isStreaming: true,
      isWaitingFirstToken: true,
      phase: 'preparing',
    });
  }

  // A new chat's steps work under the id it will be saved with, while the
  // chat itself stays in memory: a turn the user withdraws leaves no session
  // on disk and no title taken from its text.
  private async session(turn: Turn): Promise<void> {
    const active = sessionStore.get().activeSessionId;
    if (active === null || isShadow(active)) {
      turn.sessionId = ensureCurrentSession(turn.persona.id);
      turn.unsavedChat = true;
    } else {
      turn.sessionId = active;
    }
  }

  private async saveNewChat(turn: Turn): Promise<void> {
    if (!turn.unsavedChat) return;
    turn.unsavedChat = false;
    try {
      turn.sessionId = await createFromFirstMessage({
        firstUserMessage: turn.trimmed,
        personaId: turn.persona.id,
        model: turn.model,
      });
      this.patch({ shownSessionId: turn.sessionId });
    } catch {
      turn.sessionId = null;
    }
  }

  private privacySettings(turn: Turn): void {
    const p = privacyStore.get().privacyFilter;
    const off = isPiiOffActive(p);
    // A window that ended during the run leaves "PII_OFF" stored until the
    // next start; it must not reach the core as a scrubber model.
    const chosen = p.scrubberModel === '' || p.scrubberModel === PII_OFF ? BUILTIN_SCRUBBER : p.scrubberModel;
    turn.privacy = {
      scrubberModel: off ? PII_OFF : chosen,
      userPiiBypass: off,
      injectionGuardModel: p.injectionGuardModel || INJECTION_GUARD_OFF,
      activeLayers: p.activeLayers.length > 0 ? p.activeLayers : ['global'],
    };
  }

  private confirm(
    which: 'pendingExternalConfirm' | 'pendingInjectionConfirm',
    req: Omit<ConfirmRequest, 'onConfirm' | 'onCancel'>,
  ): Promise<boolean> {
    this.patch({ phase: 'confirming' });
    return new Promise((resolve) => {
      const answer = (ok: boolean) => () => {
        if (this.store.get()[which] === null) return;
        this.wake = null;
        this.patch({ [which]: null, phase: 'preparing' } as Partial<TurnState>);
        resolve(ok);
      };
      this.wake = answer(false);
      this.patch({ [which]: { ...req, onConfirm: answer(true), onCancel: answer(false) } } as Partial<TurnState>);
    });
  }

  private async confirmPiiOff(turn: Turn): Promise<StepEnd> {
    if (!turn.privacy.userPiiBypass || turn.route.routeDestination === 'local') return GO;
    const ok = await this.confirm('pendingExternalConfirm', {
      titleKey: 'privacyFilter.externalSendPiiOff.title',
      eyebrowKey: 'privacyFilter.externalSendPiiOff.eyebrow',
      bodyKey: 'privacyFilter.externalSendPiiOff.body',
      confirmLabelKey: 'privacyFilter.externalSendPiiOff.confirm',
      riskLabelKey: 'privacyFilter.externalSendPiiOff.risk',
    });
    return ok ? GO : withdrawn(turn.inputs.t('loquenta.errors.route_blocked'));
  }

  private scrubOf(turn: Turn, sessionId: string | null): Promise<ScrubOutcome> {
    return scrubStep({
      t: turn.inputs.t,
      messages: turn.sendMessages,
      sessionId,
      turnId: turn.assistantId,
      profileId: turn.inputs.profileId,
      privacy: turn.privacy,
    });
  }

  // The scrub of a turn in a saved session without Use docs depends on
  // nothing the later steps decide: it starts before the turn is drawn, so
  // the core scrubs while the page draws.
  private startScrubEarly(turn: Turn): void {
    const active = sessionStore.get().activeSessionId;
    if (active === null || isShadow(active) || retrievalApplies()) return;
    turn.earlyScrub = { messages: turn.sendMessages, sessionId: active, outcome: this.scrubOf(turn, active) };
  }

  // The new scrub stores its map under the same turn: the old map is gone
  // before it is asked.
  private async restartScrub(turn: Turn): Promise<void> {
    const early = turn.earlyScrub;
    turn.earlyScrub = null;
    if (early !== null) await this.forgetScrub(turn, early);
    this.privacySettings(turn);
    this.startScrubEarly(turn);
  }

  // A turn stopped or withdrawn before its scrub was used leaves no map of
  // the user's values behind: reading a map once removes it.
  private forgetUnusedScrub(turn: Turn): void {
    const early = turn.earlyScrub;
    if (early === null || turn.scrub !== null) return;
    void this.forgetScrub(turn, early);
  }

  private async forgetScrub(turn: Turn, early: NonNullable<Turn['earlyScrub']>): Promise<void> {
    const s = await early.outcome;
    if (!s.result || s.result.piiCount === 0) return;
    // Ignored: only removes a map nothing will read; nothing shown depends on it.
    await reverseSubstitute({ text: '', sessionId: early.sessionId, turnId: turn.assistantId, profileId: turn.inputs.profileId }).catch(() => {});
  }

  private async scrubStep(turn: Turn): Promise<StepEnd> {
    const early = turn.earlyScrub;
    const s =
      early !== null && early.messages === turn.sendMessages && early.sessionId === turn.sessionId
        ? await early.outcome
        : await this.scrubOf(turn, turn.sessionId);
    turn.scrub = s;
    turn.mapSessionId = turn.sessionId;
    turn.sendMessages = s.messages;
    if (s.failedPattern) return withdrawn(turn.inputs.t('loquenta.errors.custom_pattern_failed', s.failedPattern));
    if (s.scrubbed !== null) await this.takeScrubbed(turn, s.scrubbed);
    // Text the filter could not clean never leaves the device: without a
    // scrub result (and with the filter on) the turn is answered locally.
    if (s.result === null && !turn.privacy.userPiiBypass && turn.route.routeDestination !== 'local') {
      turn.route = { ...LOCAL_ROUTE, searchProvider: turn.route.searchProvider };
    }
    if (s.userPii) {
      const pii = s.userPii;
      turn.user = { ...turn.user, pii };
      this.patchMessage(turn.user.id, (m) => ({ ...m, pii }));
    }
    return GO;
  }

  // Only the local route without web search sends the scrubbed conversation
  // by reference; every other step reads its messages, fetched once. Should
  // that fail, the turn stays on the device, where the reference serves.
  private async takeScrubbed(turn: Turn, ref: ScrubbedRef): Promise<void> {
    const r = turn.route;
    if (r.effectiveEngineChoice === 'local_only' && r.searchProvider === null) {
      turn.scrubbedRef = ref;
      return;
    }
    try {
      turn.sendMessages = await scrubbedMessages(ref.sessionId, ref.turnId);
    } catch {
      turn.scrubbedRef = ref;
      turn.route = { ...LOCAL_ROUTE, searchProvider: null };
    }
  }

  // Asks before a query goes to a search provider; every answer is sealed,
  // none waits for its seal. A stop lets the review go unanswered.
  private reviewSearch(turn: Turn, providerName: string): Promise<SearchReviewAnswer> {
    const scrub = turn.scrub!;
    const last = turn.sendMessages[turn.sendMessages.length - 1];
    const preview: SendPreview = {
      scrubbedText: last ? last.content : turn.trimmed,
      piiCount: scrub.piiCount,
      categories: scrub.rawCategoryCounts,
      providerName,
      destination: 'search',
      answersLocally: turn.route.effectiveEngineChoice === 'local_only',
    };
    this.patch({ phase: 'confirming' });
    return new Promise((resolve) => {
      const answer = (a: SearchReviewAnswer) => () => {
        if (this.store.get().pendingSearchWithPiiConfirm === null) return;
        this.wake = null;
        this.patch({ pendingSearchWithPiiConfirm: null, phase: 'preparing' });
        const c = this.sealBase(turn);
        void privacySeal({
          eventType: SEARCH_REVIEW_EVENTS[a],
          profileId: c.profileId,
          sessionId: c.sessionId,
          interactionId: c.turnId,
          inferenceModel: turn.model,
          scrubberModel: c.privacy.scrubberModel,
          routeDestination: c.routeDestination,
          userPiiBypass: c.privacy.userPiiBypass,
          injectionGuardModel: c.privacy.injectionGuardModel,
          piiCount: scrub.piiCount,
          riskTier: 'medium',
          approved: a === 'proceed',
        });
        resolve(a);
      };
      this.wake = () => {
        this.patch({ pendingSearchWithPiiConfirm: null, phase: 'preparing' });
        resolve('abort');
      };
      this.patch({
        pendingSearchWithPiiConfirm: { preview, onAbort: answer('abort'), onLocal: answer('local'), onProceed: answer('proceed') },
      });
    });
  }

  // The review comes first when the query held personal data, and on the
  // local-only route always: that route promised nothing leaves the device.
  private searchNeedsReview(turn: Turn): boolean {
    if (turn.route.effectiveEngineChoice === 'local_only') return true;
    return !turn.privacy.userPiiBypass && turn.scrub !== null && turn.scrub.placeholderTokens.length > 0;
  }

  // Web search on the scrubbed query when the route names a provider; the
  // turn is withdrawn when the user cancels it at the review.
  private async webSearch(turn: Turn): Promise<StepEnd> {
    const provider = turn.route.searchProvider;
    if (!provider) return GO;
    const scrubbed = turn.scrub !== null && turn.scrub.result !== null;
    if (!scrubbed && !turn.privacy.userPiiBypass) return GO;
    if (this.searchNeedsReview(turn)) {
      const a = await this.reviewSearch(turn, provider.displayName);
      if (a === 'local' || turn.stopped) return GO;
      if (a === 'abort') return withdrawn();
    }
    const kind = SEARCH_PROVIDERS.find((p) => p.id === provider.id)?.searchAdapterKind;
    const out = await webSearchStep({
      t: turn.inputs.t,
      provider: { id: provider.id, displayName: provider.displayName, searchAdapterKind: kind },
      scrubbedMessages: turn.sendMessages,
      trimmed: turn.trimmed,
      piiOff: turn.privacy.userPiiBypass,
      routeIsLocal: turn.route.effectiveEngineChoice === 'local_only',
      profileId: turn.inputs.profileId,
      sessionId: turn.sessionId,
      turnId: turn.assistantId,
      scrubberModel: turn.privacy.scrubberModel,
      activeLayers: turn.privacy.activeLayers,
      stopped: () => turn.stopped,
      pipeline: this.isPipeline(turn)
        ? {
            setStatus: (status) => this.patchPipelineStage(turn.assistantId, 'web_search', { status }),
            setDisplay: (d) => this.patchPipelineExtras(turn.assistantId, { webSearchPayload: d as unknown as Record<string, unknown> }),
          }
        : undefined,
    });
    turn.sendMessages = out.scrubbedMessages;
    turn.webSearchPayload = out.webSearchPayloadForTurn;
    turn.webSearchContextForPipeline = out.webSearchContextForPipeline;
    turn.webSearchReverseTurnId = out.webSearchReverseTurnId;
    const ui = out.webSearchUiPayload;
    if (ui) this.patchMessage(turn.assistantId, (m) => ({ ...m, webSearchPayload: ui as unknown as Record<string, unknown> }));
    return GO;
  }

  private sealBase(turn: Turn): Omit<SealContext, 'scrub'> {
    return {
      profileId: turn.inputs.profileId,
      sessionId: turn.sessionId,
      turnId: turn.assistantId,
      inferenceModel: turn.route.effectiveEngineChoice === 'external_only' ? 'LOCAL_DISABLED' : turn.model,
      externalModelId: turn.route.externalModelId,
      externalProviderId: turn.route.externalProvider?.id ?? null,
      privacy: turn.privacy,
      routeDestination: turn.route.routeDestination,
      injectionVerdict: turn.injectionVerdict,
      injectionConfidence: turn.injectionConfidence,
      personaId: turn.persona.id,
      webSearchPayload: turn.webSearchPayload,
    };
  }

  private sealContext(turn: Turn): SealContext {
    return {
      ...this.sealBase(turn),
      scrub: turn.scrub ?? {
        messages: [],
        scrubbed: null,
        result: null,
        userPii: undefined,
        piiCount: 0,
        rawCategoryCounts: {},
        placeholderTokens: [],
        scrubbedText: null,
        merged: false,
      },
    };
  }

  private async injectionStep(turn: Turn): Promise<StepEnd> {
    const guard = turn.privacy.injectionGuardModel;
    if (guard === INJECTION_GUARD_OFF) return GO;
    let verdict: string | null = null;
    let confidence: number | null = null;
    try {
      const r = await injectionCheck({ text: turn.trimmed, injectionGuardModel: guard, requestId: `injchk-${turn.assistantId}` });
      verdict = typeof r?.verdict === 'string' ? r.verdict : null;
      confidence = typeof r?.confidence === 'number' ? r.confidence : null;
    } catch (e) {
      pushToast({
        variant: 'warn',
        title: turn.inputs.t('toasts.privacyFilter.injection_check_failed'),
        message: turn.inputs.t('toasts.privacyFilter.injection_check_failed_detail', { reason: errorText(e) }),
      });
      return GO;
    }
    turn.injectionVerdict = verdict;
    turn.injectionConfidence = confidence;
    if (verdict !== 'INJECTION_DETECTED') return GO;
    const ok = await this.confirm('pendingInjectionConfirm', {
      titleKey: 'privacyFilter.injectionDetected.title',
      eyebrowKey: 'privacyFilter.injectionDetected.eyebrow',
      bodyKey: 'privacyFilter.injectionDetected.body',
      confirmLabelKey: 'privacyFilter.injectionDetected.confirm',
      riskLabelKey: 'privacyFilter.injectionDetected.risk',
      detail: `verdict=INJECTION_DETECTED  confidence=${(confidence ?? 0).toFixed(4)}`,
    });
    // A stop is no answer to the warning.
    if (turn.stopped) return GO;
    const c = this.sealBase(turn);
    void privacySeal({
      eventType: ok ? 'audit.privacy_filter.injection_allowed' : 'audit.privacy_filter.injection_blocked',
      profileId: c.profileId,
      sessionId: c.sessionId,
      interactionId: c.turnId,
      inferenceModel: turn.model,
      scrubberModel: c.privacy.scrubberModel,
      routeDestination: c.routeDestination,
      userPiiBypass: c.privacy.userPiiBypass,
      injectionGuardModel: guard,
      injectionVerdict: verdict,
      injectionConfidence: confidence,
      riskTier: 'high',
      approved: ok,
    });
    return ok ? GO : withdrawn(turn.inputs.t('loquenta.errors.injection_blocked'));
  }

  private flush(turn: Turn): void {
    const text = turn.accum;
    this.patchMessage(turn.assistantId, (m) => (m.content === text ? m : { ...m, content: text }));
    const stage = turn.liveStage;
    if (stage !== null) this.patchPipelineStage(turn.assistantId, stage, { setText: turn.stageOutputs[stage] ?? '' });
  }

  private scheduleFlush(turn: Turn): void {
    if (turn.flushPending) return;
    turn.flushPending = true;
    this.schedule(() => {
      turn.flushPending = false;
      if (!turn.finalized) this.flush(turn);
    });
  }

  // The answer's last text and the composer's Send come back in one drawing.
  private finalize(turn: Turn, text: string | null): void {
    this.flush(turn);
    turn.finalized = true;
    turn.finalError = text;
    const id = turn.assistantId;
    this.store.update((s) => ({
      ...s,
      messages: s.messages.map((m) =>
        m.id !== id ? m : text === null ? { ...m, streaming: false } : { ...m, streaming: false, errorMessage: text },
      ),
      isStreaming: false,
      isWaitingFirstToken: false,
      phase: 'finishing',
    }));
  }

  private async startStream(turn: Turn): Promise<StreamHandle> {
    const r = turn.route;
    if (r.effectiveEngineChoice === 'external_only' && r.externalProvider && r.externalModelId) {
      return startExternalStream({
        providerId: r.externalProvider.id,
        profileId: turn.inputs.profileId,
        model: r.externalModelId,
        messages: turn.sendMessages,
        turnId: turn.assistantId,
      });
    }
    return startLocalStream({
      model: turn.model,
      baseUrl: turn.inputs.baseUrl,
      protocol: 'chat',
      messages: turn.sendMessages,
      scrubbedConversation: turn.scrubbedRef,
      verifiedModel: turn.verifiedModel,
      turnId: turn.assistantId,
    });
  }

  private async run(turn: Turn): Promise<void> {
    const t = turn.inputs.t;
    const started = performance.now();
    try {
      if (this.isPipeline(turn)) {
        this.patch({ phase: 'streaming' });
        await this.runPipelineAnswer(turn);
      } else await this.runStream(turn);
    } catch (e) {
      this.finalize(turn, turn.stopped ? t('loquenta.errors.aborted_user') : t('loquenta.errors.unknown', { message: errorText(e) }));
    }
    // A turn that failed on its own still records what it meant to send.
    if (!turn.stopped) this.sealSend(turn);
    this.handle = null;
    turn.latencyMs = Math.round(performance.now() - started);
    this.patch({ isStreaming: false, isWaitingFirstToken: false, phase: 'finishing' });
  }

  // The core took the answer's request: the send seal goes out now, once; a
  // request the core refused because the user stopped is no send.
  private requested(turn: Turn, h: StreamHandle): void {
    if (h.accepted === false) return;
    turn.answerRequested = true;
    this.sealSend(turn);
  }

  private sealSend(turn: Turn): void {
    if (turn.sendSealed) return;
    turn.sendSealed = true;
    void privacySeal(sendSealRequest(this.sealContext(turn), this.plannedStages(turn)));
  }

  private isPipeline(turn: Turn): boolean {
    const r = turn.route;
    return r.effectiveEngineChoice === 'pipeline' && r.externalProvider !== null && r.externalModelId !== null;
  }

  // The stages a pipeline turn means to run, as its send seal records them.
  private plannedStages(turn: Turn): string[] | null {
    if (!this.isPipeline(turn)) return null;
    return [...(turn.route.searchProvider ? ['web_search'] : []), ...RUN_STAGES];
  }

  private async runPipelineAnswer(turn: Turn): Promise<void> {
    const t = turn.inputs.t;
    const id = turn.assistantId;
    const provider = turn.route.externalProvider!;
    const modelId = turn.route.externalModelId!;
    this.patchMessage(id, (m) => ({
      ...m,
      pipelineStages: prepareStages(m.pipelineStages, turn.model, `${provider.displayName} · ${modelId}`) as unknown as Record<string, unknown>,
    }));
    const res = await runPipeline({
      t,
      userQuery: userQueryOf(turn.sendMessages, turn.trimmed),
      scrubbedMessages: turn.sendMessages,
      prompts: {
        planner: turn.persona.plannerPrompt ?? '',
        answerer: turn.persona.answererPrompt,
        revoicer: turn.persona.revoicerPrompt ?? '',
      },
      providerId: provider.id,
      modelId,
      profileId: turn.inputs.profileId,
      searchContext: turn.webSearchContextForPipeline,
      localModel: turn.model,
      baseUrl: turn.inputs.baseUrl,
      verifiedModel: turn.verifiedModel,
      turnId: turn.assistantId,
      onStageStart: (stage) => {
        turn.liveStage = stage;
        turn.stageOutputs[stage] = '';
        this.patchPipelineStage(id, stage, { status: 'running' });
      },
      onStageToken: (stage, text) => {
        turn.stageOutputs[stage] = (turn.stageOutputs[stage] ?? '') + text;
        if (stage === 'local_revoice') {
          if (turn.accum === '') this.patch({ isWaitingFirstToken: false });
          turn.accum += text;
        }
        this.scheduleFlush(turn);
      },
      onStageDone: (stage, output) => {
        turn.liveStage = null;
        turn.stageOutputs[stage] = output;
        this.patchPipelineStage(id, stage, { status: 'done', setText: output });
      },
      onActiveHandle: (h) => {
        this.handle = h;
        if (h) this.requested(turn, h);
      },
      stopped: () => turn.stopped,
    });
    turn.stagesExecuted = [...(turn.webSearchPayload ? ['web_search'] : []), ...res.stagesExecuted];
    const open = turn.liveStage;
    turn.liveStage = null;
    if (res.aborted) {
      this.finalize(turn, t('loquenta.errors.aborted_user'));
    } else if (res.errored) {
      this.finalize(turn, res.errorMessage !== '' ? res.errorMessage : t('loquenta.errors.unknown', { message: res.errorStage ?? 'pipeline' }));
    } else {
      this.finalize(turn, null);
    }
    // A stage that did not complete must not read as done, also in a
    // reloaded session; one the user stopped reads as stopped, not failed.
    if (open !== null && (res.aborted || res.errored)) {
      this.patchPipelineStage(id, open, { status: res.aborted ? 'stopped' : 'errored', setText: turn.stageOutputs[open] ?? '' });
    }
  }

  private async runStream(turn: Turn): Promise<void> {
    const t = turn.inputs.t;
    const handle = await this.startStream(turn);
    this.handle = handle;
    this.requested(turn, handle);
    // Only now: a drawing before the start call would hold the request back.
    this.patch({ phase: 'streaming' });
    // Stopped while the start call was under way.
    if (turn.stopped) handle.abort();
    let ended = false;
    for await (const item of handle.stream) {
      if (item.type === 'token') {
        if (turn.accum === '') this.patch({ isWaitingFirstToken: false });
        turn.accum += item.text;
        this.scheduleFlush(turn);
      } else if (item.type === 'done') {
        this.finalize(turn, null);
        ended = true;
      } else if (item.type === 'aborted') {
        this.finalize(turn, t(item.reason === 'forced_drop' ? 'loquenta.errors.aborted_forced' : 'loquenta.errors.aborted_user'));
        ended = true;
      } else if (item.type === 'error') {
        // The core ends (or never sends) the request of a stopped turn.
        this.finalize(turn, turn.stopped ? t('loquenta.errors.aborted_user') : formatStreamError(t, item.code, item.message, item.provider));
        ended = true;
      }
    }
    // An external stream has no terminal item of its own when stopped.
    if (!ended) this.finalize(turn, turn.stopped ? t('loquenta.errors.aborted_user') : null);
  }

  // After the answer: restore it, then seal its receipt, record its rows,
  // tell a failure and write the transcript lines. The records go out in
  // their order without waiting on one another: the core takes the calls one
  // after another as they were sent, so the order on disk is kept while no
  // record waits on the round trip of the one before.
  private async finish(turn: Turn): Promise<void> {
    const { answer, piiCountInbound } = await this.restore(turn);
    const sealed = this.sealReceipt(turn, piiCountInbound);
    const rows = this.recordRows(turn, answer);
    this.toastFailure(turn);
    // A pipeline answer's line carries how its receipt seal went.
    if (this.isPipeline(turn)) await sealed;
    const lines = this.writeTranscript(turn);
    await Promise.all([sealed, rows, lines]);
  }

  // Puts the user's values back into the answer and marks what the filter did.
  private async restore(turn: Turn): Promise<{ answer: string; piiCountInbound: number | null }> {
    const scrub = turn.scrub;
    if (!scrub) return { answer: turn.accum, piiCountInbound: null };
    const rev = await reverseStep({
      t: turn.inputs.t,
      answer: turn.accum,
      scrub,
      extraTurnIds: turn.webSearchReverseTurnId !== null ? [turn.webSearchReverseTurnId] : [],
      sessionId: turn.mapSessionId,
      turnId: turn.assistantId,
      profileId: turn.inputs.profileId,
    });
    const answer = rev.text;
    if (answer !== turn.accum) this.patchMessage(turn.assistantId, (m) => ({ ...m, content: answer }));
    const extra = assistantPrivacy({
      scrub,
      reverse: rev,
      bypass: turn.privacy.userPiiBypass,
      activeLayers: turn.privacy.activeLayers,
      externalOnly: turn.route.effectiveEngineChoice === 'external_only',
    });
    if (extra.pii || extra.scrubDisclosure) this.patchMessage(turn.assistantId, (m) => ({ ...m, ...extra }));
    return { answer, piiCountInbound: rev.piiCountInbound };
  }

  private async sealReceipt(turn: Turn, piiCountInbound: number | null): Promise<void> {
    const pipeline = this.isPipeline(turn);
    if (pipeline) this.patchPipelineExtras(turn.assistantId, { auditSealStatus: 'running' });
    const seal = await privacySeal(receiveSealRequest(this.sealContext(turn), turn.stagesExecuted, piiCountInbound, turn.finalError));
    if (pipeline) {
      this.patchPipelineExtras(
        turn.assistantId,
        seal ? { auditSealStatus: 'done', auditSealPayload: auditSealSummary(seal) } : { auditSealStatus: 'errored' },
      );
    }
  }

  // The pipeline's plan and external answer first, then the user's text and
  // the answer; nothing without a session, and nothing of an exchange that
  // never started (a turn stopped, or its session left, before its request).
  private async recordRows(turn: Turn, answer: string): Promise<void> {
    const sessionId = turn.sessionId;
    if (sessionId === null || (turn.stopped && !turn.answerRequested)) return;
    const sent: Promise<void>[] = [];
    if (this.isPipeline(turn)) {
      const plan = turn.stageOutputs.local_plan ?? '';
      const external = turn.stageOutputs.external ?? '';
      const ran = turn.stagesExecuted ?? [];
      if (ran.includes('local_plan') && plan !== '') sent.push(this.row({ kind: 'local_to_user', sessionId, content: plan, modelName: turn.model }));
      if (ran.includes('external') && external !== '') {
        sent.push(
          this.row({
            kind: 'api_to_local',
            sessionId,
            content: external,
            modelName: `${turn.route.externalProvider!.id}/${turn.route.externalModelId}`,
          }),
        );
      }
    }
    const external = turn.route.effectiveEngineChoice === 'external_only' && turn.route.externalProvider && turn.route.externalModelId;
    sent.push(this.row({ kind: external ? 'user_to_api' : 'user_to_local', sessionId, content: turn.trimmed }));
    sent.push(
      this.row(
        external
          ? {
              kind: 'api_to_local',
              sessionId,
              content: answer,
              modelName: `${turn.route.externalProvider!.id}/${turn.route.externalModelId}`,
              latencyMs: turn.latencyMs,
            }
          : { kind: 'local_to_user', sessionId, content: answer, modelName: turn.model, latencyMs: turn.latencyMs },
      ),
    );
    await Promise.all(sent);
  }

  // A stop the user asked for is no failure.
  private toastFailure(turn: Turn): void {
    const t = turn.inputs.t;
    if (turn.finalError === null || turn.finalError === t('loquenta.errors.aborted_user')) return;
    pushToast({
      variant: 'error',
      title: t('toasts.inference.failed'),
      message: t('toasts.inference.failed_detail', { reason: turn.finalError }),
    });
  }

  // Only while the turn's session is still the one shown.
  private async writeTranscript(turn: Turn): Promise<void> {
    const sessionId = turn.sessionId;
    if (sessionId === null || sessionStore.get().activeSessionId !== sessionId) return;
    const assistant = this.message(turn.assistantId);
    try {
      await appendLines([userLine(turn.user, turn.userCreatedAt), ...(assistant ? [assistantLine(assistant, turn.assistantCreatedAt, turn.model)] : [])]);
    } catch {
      // The answer stays on screen; the transcript misses this turn.
    }
  }

  private async row(r: Parameters<typeof interactionRow>[0]): Promise<void> {
    try {
      await invoke('interaction_log_append', { jsonLine: interactionRow(r) });
    } catch {
      // Rows are a record of the turn; a failed write does not undo it.
    }
  }
}
