// The turn controller of the chat module: runs one chat turn from the
// composer's text to the restored, sealed and recorded answer, in the order
// of its stages (gate, session, route, retrieval, scrub, review, search,
// answer, records), each in a module of its own.
import { call } from '../../coreCommands';
import { createStore, type Store } from '../../lib/store';
import { pushToast } from '../../toasts/toastStore';
import { createFromFirstMessage, ensureCurrentSession, isShadow, locateSession, sessionStore } from '../../stores/sessionStore';
import type { StreamHandle } from '../streamClient';
import { messageFromLine, type ChatMessage } from '../types';
import { tracePhase } from '../../lib/phaseTrace';
import { errorText } from '../../lib/errors';
import { hasLoneSurrogate, tooLong } from '../../lib/messageText';
import { retrievalApplies, retrievalStep } from './context';
import { runGate, type GateAnswer } from './gate';
import { pacedFrames } from './framePacer';
import { resolveRoute } from './route';
import { patchExtras, patchStage, type ExtrasPatch, type PipelineStage, type StagePatch } from './pipeline';
import { forgetUnusedScrub, readPrivacySettings, restartScrub, scrubOpenedChat, scrubTurn, startScrubEarly } from './scrubStage';
import { confirmPiiOff, injectionStep } from './reviewStage';
import { webSearch } from './searchStage';
import { runAnswer, stopBeforeRun } from './answerStage';
import { settleAnswer } from './answerSteps';
import { checkQuestionStorable, finish, forgetTurnMaps, storeQuestion } from './recordStage';
import {
  conversationSoFar,
  GO,
  initialTurnState,
  newTurn,
  type FrameScheduler,
  type StepEnd,
  type Turn,
  type TurnHost,
  type TurnInputs,
  type TurnState,
  withMessage,
  WireHistory,
} from './turnState';

export type {
  ConfirmRequest,
  FrameScheduler,
  SearchReviewAnswer,
  SearchReviewRequest,
  SendPreview,
  TurnInputs,
  TurnPhase,
  TurnState,
} from './turnState';
export { turnBusy } from './turnState';

export const SHADOW_KEY = '__shadow__';

export const nextFrame: FrameScheduler = pacedFrames();

// A turn's messages are drawn once its request has gone to the core, so the
// drawing (which can hold the page for a while on a busy machine) does not
// hold the request back; a turn whose request takes longer is drawn after
// this long all the same.
export const REVEAL_WITHIN_MS = 100;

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
  // The last turn that ran: the page may still be drawing the rest of its answer.
  private last: Turn | null = null;
  // What the stages of a turn may change through this controller.
  private host: TurnHost;
  private history = new WireHistory();

  constructor(inputs: () => TurnInputs, schedule: FrameScheduler = nextFrame) {
    this.store = createStore<TurnState>({ ...initialTurnState });
    this.inputs = inputs;
    this.host = {
      store: this.store,
      patch: (p) => this.patch(p),
      patchMessage: (id, fn) => this.patchMessage(id, fn),
      patchPipelineStage: (id, stage, p) => this.patchPipelineStage(id, stage, p),
      patchPipelineExtras: (id, p) => this.patchPipelineExtras(id, p),
      setWake: (wake) => {
        this.wake = wake;
      },
      setHandle: (h) => {
        this.handle = h;
      },
      schedule,
      reveal: () => {
        if (this.current !== null) this.reveal(this.current);
      },
    };
  }

  // A patch that changes nothing is dropped: every change redraws the chat.
  private patch(p: Partial<TurnState>): void {
    const s = this.store.get();
    if ((Object.keys(p) as (keyof TurnState)[]).every((k) => s[k] === p[k])) return;
    this.store.update((prev) => ({ ...prev, ...p }));
  }

  // A message no longer shown (another chat was opened) is left alone.
  private patchMessage(id: string, fn: (m: ChatMessage) => ChatMessage): void {
    const s = this.store.get();
    const messages = withMessage(s.messages, id, fn);
    if (messages !== s.messages) this.store.set({ ...s, messages });
  }

  // Stage updates of a pipeline turn's message; both start an empty record
  // when the message has none yet.
  patchPipelineStage(id: string, stage: PipelineStage, p: StagePatch): void {
    this.patchMessage(id, (m) => ({ ...m, pipelineStages: patchStage(m.pipelineStages, stage, p) as unknown as Record<string, unknown> }));
  }

  patchPipelineExtras(id: string, p: ExtrasPatch): void {
    this.patchMessage(id, (m) => ({ ...m, pipelineStages: patchExtras(m.pipelineStages, p) as unknown as Record<string, unknown> }));
  }

  get canSend(): boolean {
    const s = this.store.get();
    const inputs = this.inputs();
    const model = inputs.selectedModel;
    return !s.isStreaming && !inputs.choosingEngine && !!model && model.trim() !== '' && s.input.trim() !== '' && !tooLong(s.input);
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
    void call('abort_inference_stream', { requestId: turn.assistantId }).catch(() => {});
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
    this.letGoOfLast();
    this.history.forget();
    this.patch({ messages: [], input: '' });
  };

  private keyOf(id: string): string {
    return id === '' ? SHADOW_KEY : id;
  }

  // A loaded (or cleared) session replaces the conversation; the composer
  // keeps one unsent text per session, in memory only.
  onSessionLoaded = (detail: { sessionId?: string; messages?: unknown[]; clearInput?: boolean }): void => {
    if (this.current !== null) this.current.leftBehind = true;
    this.handleAbort();
    this.letGoOfLast();
    this.history.forget();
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
    // Once the opened chat has had its turn on the page's thread, and only
    // while it is still the one shown as loaded.
    setTimeout(() => {
      const now = this.store.get();
      if (now.shownSessionId === id && now.messages === messages && this.current === null)
        scrubOpenedChat(id, conversationSoFar(this.inputs(), messages, this.history));
    }, 0);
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
    // The transcript could not keep it: nothing of it goes anywhere, and the
    // text stays in the composer.
    if (hasLoneSurrogate(trimmed)) {
      pushToast({ variant: 'warn', message: inputs.t('loquenta.errors.broken_character') });
      return;
    }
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

  // The conversation is replaced: no step of an earlier answer draws into it.
  private letGoOfLast(): void {
    if (this.last !== null) this.last.drawn = true;
    this.last = null;
  }

  private async runTurn(inputs: TurnInputs, model: string, trimmed: string): Promise<void> {
    // The next turn carries the previous answer whole, as the page shows it
    // from now on.
    if (this.last !== null) settleAnswer(this.host, this.last);
    const turn = newTurn(inputs, model, trimmed, this.store.get().messages, this.history);
    this.current = turn;
    this.last = turn;
    let revealLate: ReturnType<typeof setTimeout> | undefined;
    try {
      this.patch({ phase: 'gating' });
      // Nothing of the turn runs before its question is known to have a
      // place in the transcript.
      const unstorable = await checkQuestionStorable(turn);
      if (unstorable !== null) {
        this.keepUnstored(turn, unstorable);
        return;
      }
      if (turn.stopped) return;
      // The scrub runs in the core while the gate asks whether the model is
      // loaded; a gate that waited on the user reads the settings again.
      readPrivacySettings(turn);
      startScrubEarly(turn);
      if (!(await this.gate(turn))) return;
      tracePhase('turn-gated');
      if (turn.gateWaited) await restartScrub(turn);
      this.patch({ phase: 'preparing' });
      revealLate = setTimeout(() => this.reveal(turn), REVEAL_WITHIN_MS);
      const end = await this.prepareSteps(turn);
      tracePhase('turn-prepared');
      if (!turn.stopped && !end.go) {
        this.withdraw(turn, end.notice);
        return;
      }
      const saveError = await this.saveNewChat(turn);
      const notStored = await storeQuestion(turn, saveError);
      if (notStored !== null) {
        this.keepUnstored(turn, notStored);
        return;
      }
      if (turn.stopped) {
        this.reveal(turn);
        stopBeforeRun(this.host, turn);
      }
      else await runAnswer(this.host, turn);
      await finish(this.host, turn);
    } finally {
      clearTimeout(revealLate);
      this.current = null;
      this.wake = null;
      forgetUnusedScrub(turn);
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
    const host = this.host;
    const steps: ((turn: Turn) => Promise<StepEnd>)[] = [
      (x) => this.retrieval(x),
      (x) => confirmPiiOff(host, x),
      (x) => scrubTurn(host, x),
      (x) => injectionStep(host, x),
      (x) => webSearch(host, x),
    ];
    for (const step of steps) {
      if (turn.stopped) break;
      const end = await step(turn);
      if (!end.go) return end;
    }
    return GO;
  }

  private async retrieval(turn: Turn): Promise<StepEnd> {
    // The passages are asked for over the network: the turn shows meanwhile.
    if (retrievalApplies()) {
      this.reveal(turn);
      turn.ranBeforeStore.push('docs');
    }
    const retrieved = await retrievalStep({
      t: turn.inputs.t,
      trimmed: turn.trimmed,
      sendMessages: turn.sendMessages,
      systemCount: turn.persona.answererPrompt !== '' ? 1 : 0,
      sessionId: turn.sessionId,
    });
    turn.sendMessages = retrieved.messages;
    turn.retrieval = retrieved.record;
    turn.passagesAt = retrieved.passagesAt;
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
    forgetTurnMaps(turn);
  }

  // A question the transcript could not keep is withdrawn with the reason;
  // one whose chat the user has left goes back to that chat's composer.
  private keepUnstored(turn: Turn, reason: string): void {
    if (!turn.leftBehind) {
      this.withdraw(turn, reason);
      return;
    }
    this.unsent.set(this.keyOf(turn.sessionId ?? ''), turn.trimmed);
    pushToast({ variant: 'warn', message: reason });
    forgetTurnMaps(turn);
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

  // A turn left behind by another conversation is not drawn into it.
  private reveal(turn: Turn): void {
    if (turn.revealed || turn.leftBehind) return;
    turn.revealed = true;
    this.show(turn);
    tracePhase('turn-shown');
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
      messages: this.store.get().messages.concat([turn.user, assistant]),
      input: '',
      isStreaming: true,
      // Not yet: nothing of the answer was asked for (a dialog may hold the turn).
      isWaitingFirstToken: false,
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
      turn.newChat = locateSession(turn.sessionId)?.meta ?? null;
      turn.unsavedChat = true;
    } else {
      turn.sessionId = active;
    }
  }

  // Answers why the chat could not be saved, or null.
  private async saveNewChat(turn: Turn): Promise<string | null> {
    if (!turn.unsavedChat) return null;
    turn.unsavedChat = false;
    try {
      turn.sessionId = await createFromFirstMessage({
        firstUserMessage: turn.trimmed,
        personaId: turn.persona.id,
        model: turn.model,
        // As it stands now (the route may have changed it), or as the turn
        // took it when the user has started another chat since.
        from: turn.newChat !== null ? (locateSession(turn.newChat.id)?.meta ?? turn.newChat) : null,
        stillShown: () => !turn.leftBehind,
      });
      if (!turn.leftBehind) this.patch({ shownSessionId: turn.sessionId });
      return null;
    } catch (e) {
      turn.sessionId = null;
      return errorText(e);
    }
  }
}
