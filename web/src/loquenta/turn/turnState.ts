// What one chat turn is made of: the chat's visible state, the values a turn
// carries from step to step, and what the stages of a turn may ask of the
// controller that runs them.
import type { Store } from '../../lib/store';
import type { TFunction } from '../../i18n/translate';
import type { ToastInput } from '../../toasts/toastStore';
import { BUILTIN_SCRUBBER, INJECTION_GUARD_OFF } from '../../stores/appState';
import { personaStore } from '../../stores/personaStore';
import { locateSession, sessionStore, type EngineChoice, type SessionMeta } from '../../stores/sessionStore';
import { resolvePersona, type TurnPersona } from '../persona';
import type { ChatMessageWire, StreamHandle } from '../streamClient';
import { newMessageId, type ChatMessage } from '../types';
import type { RetrievalRecord, WebSearchSummary } from './context';
import type { StepScheduler } from './framePacer';
import { LOCAL_PROVIDER, type Author } from './format';
import type { GateOutcome } from './gate';
import { RUN_STAGES, type ExtrasPatch, type PipelineStage, type StagePatch } from './pipeline';
import { noScrub, type ScrubbedRef, type ScrubOutcome, type SealContext, type TurnPrivacy } from './privacy';
import { fitConversation, noteLeftOut } from './requestFit';
import { readRoute, type TurnRoute } from './route';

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

export const initialTurnState: TurnState = {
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
// than the window can draw it (see framePacer): each step shows the text up
// to a later point, so nothing is lost or reordered by batching.
export type FrameScheduler = StepScheduler;

// The values one turn carries from step to step.
export interface Turn {
  inputs: TurnInputs;
  trimmed: string;
  model: string;
  user: ChatMessage;
  userCreatedAt: string;
  assistantId: string;
  assistantCreatedAt: string;
  persona: TurnPersona;
  sendMessages: ChatMessageWire[];
  // The passages the turn was grounded on, recorded with the turn's rows:
  // a turn withdrawn before its request leaves no row of them.
  retrieval: RetrievalRecord | null;
  // Where the retrieved passages stand in `sendMessages` (a system message
  // after the persona's), for a route that hands them on by themselves.
  passagesAt: number | null;
  // The seal that the inference with those passages started, once a request
  // of the answer left: its hash, "" when the seal failed.
  retrievalSeal: Promise<string> | null;
  // The scrubbed messages stayed in the core: the local runtime request
  // takes them from there instead of `sendMessages`.
  scrubbedRef: ScrubbedRef | null;
  engineChoice: EngineChoice | null;
  verifiedModel: string | null;
  sessionId: string | null;
  // The turn opens a new chat that is not saved yet: it is saved, titled by
  // this turn's text, only once nothing can withdraw the turn any more.
  unsavedChat: boolean;
  // That new chat as it stood when the turn took it: it is saved as this
  // turn's session even when the user has moved to another chat meanwhile.
  newChat: SessionMeta | null;
  // The user moved to another session (or a new chat) while the turn ran.
  leftBehind: boolean;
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
  // Texts scrubbed into the turn's map beside its conversation (the search
  // block, a pipeline's plan) replaced values: the map is there to restore
  // from even when the conversation's scrub replaced nothing.
  textsReplaced: boolean;
  // A pipeline's plan as it left for the external stage: restored for the
  // stages panel, so that placeholder-shaped text the planner wrote of its
  // own shows as written instead of as a value of the chat.
  planSent: string | null;
  injectionVerdict: string | null;
  injectionConfidence: number | null;
  accum: string;
  // How much of `accum` the page shows; a step to show more is pending; the
  // answer's last drawing is done (none may land after it: the restored text
  // would be overwritten).
  shown: number;
  stepPending: boolean;
  drawn: boolean;
  // The stream has ended.
  finalized: boolean;
  // The answer with the user's values put back, when that differs from `accum`.
  restored: string | null;
  finalError: string | null;
  latencyMs: number;
  // Pipeline turns only: the stages that completed and what each produced.
  stagesExecuted: string[] | null;
  stageOutputs: Partial<Record<string, string>>;
  // The pipeline stage whose text is streaming in, flushed with the answer.
  liveStage: PipelineStage | null;
  // The user pressed Stop: no further step, stage or stream starts.
  stopped: boolean;
  // The turn's messages are in the chat.
  revealed: boolean;
  // The answer's requests (the stream, or the pipeline's stages) the core
  // accepted; whether each then left is known once it has ended.
  accepted: StreamHandle[];
  // Pipeline turns only: the external stage's request, the one that goes to
  // the route's destination, once the core accepted it.
  externalRequest: StreamHandle | null;
  // A request of the answer left the device, as its stream's end told: a
  // stopped turn's send seal and rows record an exchange only then (a turn
  // that failed without being stopped records what it meant to send).
  answerRequested: boolean;
  sendSealed: boolean;
  // Steps that sent the question somewhere before it was stored (the
  // retrieval embeds it on the local runtime, the injection guard reads it
  // there): a question then refused by the store says they ran.
  ranBeforeStore: ('docs' | 'guard')[];
  // Notices that hold only once a request of the answer left (the filter
  // could not run, "sent unscrubbed"): told then, and never for a turn that
  // sent nothing.
  toldOnceSent: ToastInput[];
}

// A turn is under way on its own, from Enter until its answer is in or it is
// withdrawn, though it may not be drawn yet: not while it waits for the user.
export function turnBusy(s: TurnState): boolean {
  return (s.phase === 'gating' || s.phase === 'preparing' || s.phase === 'streaming') && s.gateBlockingOutcome === null;
}

// What the stages of a turn change on the chat through the controller.
export interface TurnHost {
  readonly store: Store<TurnState>;
  // A patch that changes nothing is dropped: every change redraws the chat.
  patch(p: Partial<TurnState>): void;
  patchMessage(id: string, fn: (m: ChatMessage) => ChatMessage): void;
  patchPipelineStage(id: string, stage: PipelineStage, p: StagePatch): void;
  patchPipelineExtras(id: string, p: ExtrasPatch): void;
  // What ends the dialog the turn waits on when the user stops.
  setWake(wake: (() => void) | null): void;
  // The running request, aborted by a stop.
  setHandle(h: StreamHandle | null): void;
  schedule: FrameScheduler;
  // Draws the running turn's messages, if not yet drawn: before the turn
  // puts a question to the user.
  reveal(): void;
}

// How a step of the turn's preparation ends: the turn goes on, or the user
// withdrew it before anything left (with the notice that says why, if any).
export type StepEnd = { go: true } | { go: false; notice: string | null };
export const GO: StepEnd = { go: true };
export const withdrawn = (notice: string | null = null): StepEnd => ({ go: false, notice });

// The persona of the chat a turn goes to: the session's, or the chosen one
// for a chat not saved yet.
function turnPersona(inputs: TurnInputs): TurnPersona {
  const activeId = sessionStore.get().activeSessionId;
  const meta = activeId !== null ? locateSession(activeId)?.meta : undefined;
  return resolvePersona(meta ? (meta.personaId ?? 'default') : personaStore.get().activePersonaId, inputs.t);
}

// A message the next request carries: the user's and the model's, but not
// an answer that never got any text.
function carried(m: ChatMessage): boolean {
  return m.role === 'user' || (m.role === 'assistant' && m.content.trim() !== '');
}

// The shown conversation as requests carry it, kept from turn to turn. A
// turn adds its messages at the end and a patch replaces one message, so the
// history before them is the same objects as at the last read: each read
// finds where the chat changed by identity and converts only from there, and
// a long chat costs Enter no copy of its messages but the request's own.
export class WireHistory {
  // The messages of the last read, and for each how many wire messages come
  // before it.
  private from: ChatMessage[] = [];
  private marks: number[] = [];
  private wire: ChatMessageWire[] = [];

  // Valid until the next read: callers copy what they keep.
  read(shown: readonly ChatMessage[]): readonly ChatMessageWire[] {
    const n = Math.min(shown.length, this.from.length);
    let k = 0;
    while (k < n && shown[k] === this.from[k]) k++;
    if (k < this.from.length) {
      this.wire.length = this.marks[k];
      this.from.length = k;
      this.marks.length = k;
    }
    for (let i = k; i < shown.length; i++) {
      const m = shown[i];
      this.from.push(m);
      this.marks.push(this.wire.length);
      if (carried(m)) this.wire.push({ role: m.role as 'user' | 'assistant', content: m.content });
    }
    return this.wire;
  }

  // Another chat is shown: the last one's messages are not held on to.
  forget(): void {
    this.from = [];
    this.marks = [];
    this.wire = [];
  }
}

// What the next turn sends before its own question (`last`, if any): the
// persona's prompt and the shown conversation, in an array of its own.
// A chat longer than one request carries goes with its most recent messages
// (see requestFit); `onLeftOut` hears how many older ones were left out.
export function conversationSoFar(
  inputs: TurnInputs,
  shown: readonly ChatMessage[],
  history: WireHistory,
  persona = turnPersona(inputs),
  last: ChatMessageWire[] = [],
  onLeftOut?: (count: number) => void,
): ChatMessageWire[] {
  const head: ChatMessageWire[] = persona.answererPrompt !== '' ? [{ role: 'system', content: persona.answererPrompt }] : [];
  const fit = fitConversation(head.concat(history.read(shown), last), head.length);
  onLeftOut?.(fit.leftOut);
  return fit.messages;
}

// The chat with the message `id` passed through `fn`, searched from the end
// (the running turn's messages are last); the same array when nothing
// changed, so that no drawing follows.
export function withMessage(messages: ChatMessage[], id: string, fn: (m: ChatMessage) => ChatMessage): ChatMessage[] {
  let at = messages.length - 1;
  while (at >= 0 && messages[at].id !== id) at--;
  if (at < 0) return messages;
  const next = fn(messages[at]);
  if (next === messages[at]) return messages;
  const out = messages.slice();
  out[at] = next;
  return out;
}

export function newTurn(inputs: TurnInputs, model: string, trimmed: string, shown: readonly ChatMessage[], history: WireHistory): Turn {
  const now = Date.now();
  const activeId = sessionStore.get().activeSessionId;
  const meta = activeId !== null ? locateSession(activeId)?.meta : undefined;
  const persona = turnPersona(inputs);
  const sendMessages = conversationSoFar(inputs, shown, history, persona, [{ role: 'user', content: trimmed }], (n) =>
    noteLeftOut(inputs.t, activeId ?? '', n),
  );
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
    retrieval: null,
    passagesAt: null,
    retrievalSeal: null,
    scrubbedRef: null,
    engineChoice: meta?.engineChoice ?? null,
    verifiedModel: null,
    sessionId: null,
    unsavedChat: false,
    newChat: null,
    leftBehind: false,
    privacy: { scrubberModel: BUILTIN_SCRUBBER, userPiiBypass: false, injectionGuardModel: INJECTION_GUARD_OFF, activeLayers: ['global'] },
    route: { externalProvider: null, externalModelId: null, searchProvider: null, effectiveEngineChoice: 'local_only', routeDestination: 'local' },
    routeReads: readRoute(inputs.profileId),
    gateWaited: false,
    scrub: null,
    earlyScrub: null,
    mapSessionId: null,
    webSearchPayload: null,
    webSearchContextForPipeline: null,
    textsReplaced: false,
    planSent: null,
    injectionVerdict: null,
    injectionConfidence: null,
    accum: '',
    shown: 0,
    stepPending: false,
    drawn: false,
    finalized: false,
    restored: null,
    finalError: null,
    latencyMs: 0,
    stagesExecuted: null,
    stageOutputs: {},
    liveStage: null,
    stopped: false,
    revealed: false,
    accepted: [],
    externalRequest: null,
    answerRequested: false,
    sendSealed: false,
    ranBeforeStore: [],
    toldOnceSent: [],
  };
}

// Who wrote the answer the turn shows: the provider's model on the external
// route, else the local model (on the pipeline, the re-voice's).
export function answerAuthor(turn: Turn): Author {
  const r = turn.route;
  if (r.effectiveEngineChoice === 'external_only' && r.externalProvider && r.externalModelId) {
    return { provider: r.externalProvider.id, model: r.externalModelId };
  }
  return { provider: LOCAL_PROVIDER, model: turn.model };
}

export function isPipeline(turn: Turn): boolean {
  const r = turn.route;
  return r.effectiveEngineChoice === 'pipeline' && r.externalProvider !== null && r.externalModelId !== null;
}

// A request the core accepted left the device unless its stream's end said
// otherwise (the user stopped it before it was written).
export function left(h: StreamHandle): boolean {
  return !(h.unsent?.() ?? false);
}

// The stages a pipeline turn ran up to its request to the route's
// destination, as its send seal records them: the search when its query
// left, the plan and the external stage. The re-voice comes after the send.
export function sentStages(turn: Turn): string[] | null {
  if (!isPipeline(turn)) return null;
  return [...(turn.webSearchPayload ? ['web_search'] : []), ...RUN_STAGES.filter((s) => s !== 'local_revoice')];
}

export function sealBase(turn: Turn): Omit<SealContext, 'scrub'> {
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

export function sealContext(turn: Turn): SealContext {
  return { ...sealBase(turn), scrub: turn.scrub ?? noScrub([]) };
}

// The seal of the user's answer to a question the turn asked before sending.
export function answerSealRequest(
  turn: Turn,
  eventType: string,
  riskTier: 'high' | 'medium',
  approved: boolean,
  detail: Record<string, unknown>,
): Record<string, unknown> {
  const c = sealBase(turn);
  return {
    eventType,
    profileId: c.profileId,
    sessionId: c.sessionId,
    interactionId: c.turnId,
    inferenceModel: turn.model,
    scrubberModel: c.privacy.scrubberModel,
    routeDestination: c.routeDestination,
    userPiiBypass: c.privacy.userPiiBypass,
    injectionGuardModel: c.privacy.injectionGuardModel,
    ...detail,
    riskTier,
    approved,
  };
}
