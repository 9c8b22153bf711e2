// The answer stage of a turn: the stream from the local runtime or a
// provider, or the pipeline's stages, drawn in paced steps; its end gives the
// composer its Send back at once.
import { errorText, pastCallBound } from '../../lib/errors';
import { failedCustomPattern } from '../../stores/privacyStore';
import { tracePhase } from '../../lib/phaseTrace';
import { startExternalStream, startLocalStream, type StreamHandle } from '../streamClient';
import { formatStreamError } from './format';
import { prepareStages, runPipeline, userQueryOf, type RunStage } from './pipeline';
import { endAnswer, scheduleStep } from './answerSteps';
import { scrubIntoTurn, UnreadableText } from './privacy';
import { notChecked } from './scrubStage';
import { inferenceStarted, sealSend } from './recordStage';
import { isPipeline, left, type Turn, type TurnHost } from './turnState';

// The answer's end: Send comes back in a drawing of its own, before the
// rest of the answer and its last drawing (see answerSteps).
function finalize(host: TurnHost, turn: Turn, text: string | null): void {
  tracePhase('turn-finalize');
  endAnswer(host, turn, text);
}

async function startStream(turn: Turn): Promise<StreamHandle> {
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

export async function runAnswer(host: TurnHost, turn: Turn): Promise<void> {
  const t = turn.inputs.t;
  const started = performance.now();
  try {
    if (isPipeline(turn)) {
      host.reveal();
      host.patch({ phase: 'streaming' });
      await runPipelineAnswer(host, turn);
    } else await runStream(host, turn);
  } catch (e) {
    host.reveal();
    const failed = pastCallBound(e) ? t('loquenta.errors.request_too_large') : t('loquenta.errors.unknown', { message: errorText(e) });
    finalize(host, turn, turn.stopped ? t('loquenta.errors.aborted_user') : failed);
  }
  // Whether a request of the answer left is known now that every stream
  // ended: one the core accepted left unless its end says it never did.
  // Only then is a send sealed; on the pipeline only once the external
  // stage's request, the one to the route's destination and the only one
  // that carries the passages, left.
  turn.answerRequested = turn.accepted.some(left);
  const sent = isPipeline(turn) ? turn.externalRequest !== null && left(turn.externalRequest) : turn.answerRequested;
  if (sent) {
    inferenceStarted(turn);
    sealSend(turn);
  }
  host.setHandle(null);
  turn.latencyMs = Math.round(performance.now() - started);
  host.patch({ isStreaming: false, isWaitingFirstToken: false, phase: 'finishing' });
}

// A stop before the answer started ends the turn as a stop during
// streaming does: the same text, seals and rows.
export function stopBeforeRun(host: TurnHost, turn: Turn): void {
  if (isPipeline(turn)) turn.stagesExecuted = turn.webSearchPayload ? ['web_search'] : [];
  finalize(host, turn, turn.inputs.t('loquenta.errors.aborted_user'));
  host.patch({ isStreaming: false, isWaitingFirstToken: false, phase: 'finishing' });
}

// The core took the answer's request; whether it left is told by its
// stream's end (a stop may still come before the request is written, while
// the connection is made). A request the core refused is no send.
function requested(turn: Turn, h: StreamHandle): void {
  if (h.accepted === false) return;
  turn.accepted.push(h);
}

// An answer's text has come: its request left, and the seals go out now
// rather than at the end of a long answer. A pipeline's plan went to the
// local model without the passages: its seals come with the external stage.
function answering(turn: Turn, stage: RunStage | null = null): void {
  if (stage === 'local_plan') return;
  inferenceStarted(turn);
  sealSend(turn);
}

// The texts the external stage adds pass the turn's scrub under its map; a
// scrub that cannot run keeps them, and so the stage's request, here.
async function filterForTurn(turn: Turn, provider: string, texts: string[], modelWritten: number[] = []): Promise<string[]> {
  const t = turn.inputs.t;
  try {
    const r = await scrubIntoTurn({
      texts,
      modelWritten,
      sessionId: turn.mapSessionId,
      turnId: turn.assistantId,
      profileId: turn.inputs.profileId,
      privacy: turn.privacy,
    });
    if (r.replaced > 0) turn.textsReplaced = true;
    return r.texts;
  } catch (e) {
    if (e instanceof UnreadableText) throw new Error(notChecked(turn, e.at === 0 ? 'persona' : 'plan', e.reason));
    const why = errorText(e);
    const pattern = failedCustomPattern(why);
    throw new Error(pattern !== null ? t('loquenta.errors.custom_pattern_failed', pattern) : t('loquenta.errors.not_filtered', { provider, reason: why }));
  }
}

// The passages of the user's documents as the turn's scrub left them.
function passagesOf(turn: Turn): string | null {
  const m = turn.passagesAt !== null ? turn.sendMessages[turn.passagesAt] : undefined;
  return m !== undefined && m.role === 'system' ? m.content : null;
}

async function runPipelineAnswer(host: TurnHost, turn: Turn): Promise<void> {
  const t = turn.inputs.t;
  const id = turn.assistantId;
  const provider = turn.route.externalProvider!;
  const modelId = turn.route.externalModelId!;
  host.patchMessage(id, (m) => ({
    ...m,
    pipelineStages: prepareStages(m.pipelineStages, turn.model, { provider: provider.id, model: modelId, label: `${provider.displayName} · ${modelId}` }) as unknown as Record<string, unknown>,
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
    passages: passagesOf(turn),
    filter: (texts, modelWritten) => filterForTurn(turn, provider.displayName, texts, modelWritten),
    onPlanSent: (plan) => {
      turn.planSent = plan;
    },
    localModel: turn.model,
    baseUrl: turn.inputs.baseUrl,
    verifiedModel: turn.verifiedModel,
    turnId: turn.assistantId,
    onStageStart: (stage) => {
      turn.liveStage = stage;
      turn.stageOutputs[stage] = '';
      host.patchPipelineStage(id, stage, { status: 'running' });
    },
    onStageToken: (stage, text) => {
      answering(turn, stage);
      turn.stageOutputs[stage] = (turn.stageOutputs[stage] ?? '') + text;
      if (stage === 'local_revoice') {
        if (turn.accum === '') host.patch({ isWaitingFirstToken: false });
        turn.accum += text;
      }
      scheduleStep(host, turn);
    },
    onStageDone: (stage, output) => {
      turn.liveStage = null;
      turn.stageOutputs[stage] = output;
      host.patchPipelineStage(id, stage, { status: 'done', setText: output });
    },
    onActiveHandle: (h) => {
      host.setHandle(h);
      if (h) requested(turn, h);
      // The first stage's request is on its way: the answer is waited for.
      if (h && h.accepted !== false && turn.accum === '') host.patch({ isWaitingFirstToken: true });
      if (h && h.accepted !== false && turn.liveStage === 'external') turn.externalRequest = h;
    },
    stopped: () => turn.stopped,
  });
  turn.stagesExecuted = [...(turn.webSearchPayload ? ['web_search'] : []), ...res.stagesExecuted];
  const open = turn.liveStage;
  turn.liveStage = null;
  if (res.aborted) {
    finalize(host, turn, t('loquenta.errors.aborted_user'));
  } else if (res.errored) {
    finalize(host, turn, res.errorMessage !== '' ? res.errorMessage : t('loquenta.errors.unknown', { message: res.errorStage ?? 'pipeline' }));
  } else {
    finalize(host, turn, null);
  }
  // A stage that did not complete must not read as done, also in a
  // reloaded session; one the user stopped reads as stopped, not failed.
  if (open !== null && (res.aborted || res.errored)) {
    host.patchPipelineStage(id, open, { status: res.aborted ? 'stopped' : 'errored', setText: turn.stageOutputs[open] ?? '' });
  }
}

async function runStream(host: TurnHost, turn: Turn): Promise<void> {
  const t = turn.inputs.t;
  const starting = startStream(turn);
  // The turn is drawn once its start call has left for the core.
  setTimeout(() => host.reveal(), 0);
  const handle = await starting;
  host.reveal();
  tracePhase('turn-stream-started');
  host.setHandle(handle);
  requested(turn, handle);
  // Only now: a drawing before the start call would hold the request back.
  // The answer is waited for once its request is on its way.
  host.patch({ phase: 'streaming', isWaitingFirstToken: handle.accepted !== false && turn.accum === '' });
  // Stopped while the start call was under way.
  if (turn.stopped) handle.abort();
  let ended = false;
  for await (const item of handle.stream) {
    if (item.type === 'token') {
      answering(turn);
      if (turn.accum === '') host.patch({ isWaitingFirstToken: false });
      turn.accum += item.text;
      scheduleStep(host, turn);
    } else if (item.type === 'done') {
      finalize(host, turn, null);
      ended = true;
    } else if (item.type === 'aborted') {
      finalize(host, turn, t(item.reason === 'forced_drop' ? 'loquenta.errors.aborted_forced' : 'loquenta.errors.aborted_user'));
      ended = true;
    } else if (item.type === 'error') {
      // The core ends (or never sends) the request of a stopped turn.
      finalize(host, turn, turn.stopped ? t('loquenta.errors.aborted_user') : formatStreamError(t, item.code, item.message, item.provider, item.local));
      ended = true;
    }
  }
  // A stopped external stream ends without a terminal item when the core
  // gave none within the grace.
  if (!ended) finalize(host, turn, turn.stopped ? t('loquenta.errors.aborted_user') : null);
}
