// What a turn leaves behind: the question stored before anything is sent,
// then the answer restored, the send and receipt seals, the interaction rows
// and the answer's transcript line.
import { call } from '../../coreCommands';
import { errorText } from '../../lib/errors';
import { privacySeal } from '../../stores/privacyStore';
import { appendLines, isShadow, sessionStore } from '../../stores/sessionStore';
import { pushToast } from '../../toasts/toastStore';
import { settleAnswer, wholeAnswer } from './answerSteps';
import { sealAugmentedInference } from './context';
import { assistantLine, interactionRow, userLine } from './format';
import { auditSealSummary } from './pipeline';
import { assistantPrivacy, receiveSealRequest, reverseStep, sendSealRequest } from './privacy';
import { answerAuthor, isPipeline, sealContext, sentStages, type Turn, type TurnHost } from './turnState';

// The turn's request to its route's destination left (on the pipeline the
// external stage's): sealed once, naming the stages that ran up to it.
export function sealSend(turn: Turn): void {
  if (turn.sendSealed) return;
  turn.sendSealed = true;
  void privacySeal(sendSealRequest(sealContext(turn), sentStages(turn)));
  for (const notice of turn.toldOnceSent) pushToast(notice);
  turn.toldOnceSent = [];
}

// A request of the answer left: the inference with the retrieved passages
// started, and that is sealed once.
export function inferenceStarted(turn: Turn): void {
  if (turn.retrieval === null || turn.retrievalSeal !== null) return;
  turn.retrievalSeal = sealAugmentedInference(turn.retrieval);
}

// After the answer: restore it, then seal its receipt, record its rows,
// tell a failure and write the transcript lines. The records go out in
// their order without waiting on one another: the core takes the calls one
// after another as they were sent, so the order on disk is kept while no
// record waits on the round trip of the one before.
export async function finish(host: TurnHost, turn: Turn): Promise<void> {
  const { answer, piiCountInbound } = await restore(host, turn);
  const sealed = sealReceipt(host, turn, piiCountInbound);
  const rows = recordRows(turn, answer);
  toastFailure(turn);
  // A pipeline answer's line carries how its receipt seal went.
  if (isPipeline(turn)) await sealed;
  const lines = writeTranscript(host, turn);
  await Promise.all([sealed, rows, lines]);
}

function reverseTurn(turn: Turn, answer: string, others: string[] = []): ReturnType<typeof reverseStep> {
  return reverseStep({
    t: turn.inputs.t,
    answer,
    others,
    scrub: turn.scrub!,
    textsReplaced: turn.textsReplaced,
    sessionId: turn.mapSessionId,
    turnId: turn.assistantId,
    profileId: turn.inputs.profileId,
  });
}

// A withdrawn turn's maps of the user's values go: reading a map once
// removes it.
export function forgetTurnMaps(turn: Turn): void {
  if (turn.scrub === null) return;
  void reverseTurn(turn, '').catch(() => {});
}

// Puts the user's values back into the answer, and into a pipeline's plan as
// the stages panel shows it (the plan was written from the placeholders),
// and marks what the filter did.
async function restore(host: TurnHost, turn: Turn): Promise<{ answer: string; piiCountInbound: number | null }> {
  const scrub = turn.scrub;
  if (!scrub) return { answer: turn.accum, piiCountInbound: null };
  const plan = isPipeline(turn) ? turn.stageOutputs.local_plan : undefined;
  // The plan as it left when it did: its own placeholder-shaped text was
  // quoted there, and comes back as written.
  const planRestored = plan ? (turn.planSent ?? plan) : undefined;
  const rev = await reverseTurn(turn, turn.accum, planRestored ? [planRestored] : []);
  const answer = rev.text;
  if (answer !== turn.accum) {
    turn.restored = answer;
    settleAnswer(host, turn, answer);
  }
  const shownPlan = rev.others[0];
  // A restore that failed hands the plan back as it left: the panel keeps it as written.
  if (plan && shownPlan !== undefined && shownPlan !== plan && shownPlan !== planRestored) {
    turn.stageOutputs.local_plan = shownPlan;
    host.patchPipelineStage(turn.assistantId, 'local_plan', { setText: shownPlan });
  }
  const extra = assistantPrivacy({
    scrub,
    reverse: rev,
    bypass: turn.privacy.userPiiBypass,
    activeLayers: turn.privacy.activeLayers,
    externalOnly: turn.route.effectiveEngineChoice === 'external_only',
  });
  if (extra.pii || extra.scrubDisclosure) host.patchMessage(turn.assistantId, (m) => ({ ...m, ...extra }));
  return { answer, piiCountInbound: rev.piiCountInbound };
}

async function sealReceipt(host: TurnHost, turn: Turn, piiCountInbound: number | null): Promise<void> {
  const pipeline = isPipeline(turn);
  if (pipeline) host.patchPipelineExtras(turn.assistantId, { auditSealStatus: 'running' });
  const seal = await privacySeal(receiveSealRequest(sealContext(turn), turn.stagesExecuted, piiCountInbound, turn.finalError));
  if (pipeline) {
    host.patchPipelineExtras(
      turn.assistantId,
      seal ? { auditSealStatus: 'done', auditSealPayload: auditSealSummary(seal) } : { auditSealStatus: 'errored' },
    );
  }
}

// The passages the answer was grounded on, the pipeline's plan and external
// answer, then the user's text and the answer; nothing without a session,
// and nothing of an exchange that never took place (no request of the answer
// left: the core refused it, or the user stopped it before it was written).
// The passages only when a request carrying them left, as its seal says.
async function recordRows(turn: Turn, answer: string): Promise<void> {
  const sessionId = turn.sessionId;
  if (sessionId === null || !turn.answerRequested) return;
  const sent: Promise<void>[] = [];
  if (turn.retrieval !== null && turn.retrievalSeal !== null) {
    const linkedAuditSeal = (await turn.retrievalSeal) ?? '';
    sent.push(row({ kind: 'rag_retrieval', sessionId, content: turn.retrieval.content, linkedAuditSeal }));
  }
  if (isPipeline(turn)) {
    const plan = turn.stageOutputs.local_plan ?? '';
    const external = turn.stageOutputs.external ?? '';
    const ran = turn.stagesExecuted ?? [];
    if (ran.includes('local_plan') && plan !== '') sent.push(row({ kind: 'local_to_user', sessionId, content: plan, modelName: turn.model }));
    if (ran.includes('external') && external !== '') {
      sent.push(
        row({
          kind: 'api_to_local',
          sessionId,
          content: external,
          modelName: `${turn.route.externalProvider!.id}/${turn.route.externalModelId}`,
        }),
      );
    }
  }
  const external = turn.route.effectiveEngineChoice === 'external_only' && turn.route.externalProvider && turn.route.externalModelId;
  sent.push(row({ kind: external ? 'user_to_api' : 'user_to_local', sessionId, content: turn.trimmed }));
  sent.push(
    row(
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
function toastFailure(turn: Turn): void {
  const t = turn.inputs.t;
  if (turn.finalError === null || turn.finalError === t('loquenta.errors.aborted_user')) return;
  pushToast({
    variant: 'error',
    title: t('toasts.inference.failed'),
    message: t('toasts.inference.failed_detail', { reason: turn.finalError }),
  });
}

// Before any step of the turn runs (the gate's checks, the retrieval, the
// scrub, the injection check, a search, the answer), the core proves that
// the question can be stored where it goes: one the transcript cannot keep
// sends nothing anywhere and leaves no record. The line itself is stored
// only once nothing can withdraw the turn any more (see storeQuestion), so a
// turn the user withdraws at one of its questions leaves nothing on disk.
// Answers why it could not be stored, or null.
export async function checkQuestionStorable(turn: Turn): Promise<string | null> {
  const active = sessionStore.get().activeSessionId;
  const saved = active !== null && !isShadow(active) ? active : null;
  try {
    await call('sessions_check_append', { id: saved, line: JSON.stringify(userLine(turn.user, turn.userCreatedAt)) });
    return null;
  } catch (e) {
    return turn.inputs.t('loquenta.errors.not_saved', { reason: errorText(e) });
  }
}

// The question goes into the turn's session before the answer is asked for,
// so the chat never holds an answer to a question it lost. The store was
// proven able to keep it as the turn began; should it refuse now all the
// same (the disk filled meanwhile), the answer is not asked for and the
// notice says which steps had sent the question out. Answers why it could
// not be stored, or null once it is.
export async function storeQuestion(turn: Turn, saveError: string | null): Promise<string | null> {
  const sessionId = turn.sessionId;
  if (sessionId === null) return notStoredLate(turn, saveError ?? 'session_not_found');
  try {
    await appendLines(sessionId, [userLine(turn.user, turn.userCreatedAt)]);
    return null;
  } catch (e) {
    return notStoredLate(turn, errorText(e));
  }
}

function notStoredLate(turn: Turn, reason: string): string {
  const t = turn.inputs.t;
  const ran: string[] = [];
  if (turn.ranBeforeStore.includes('docs')) ran.push(t('loquenta.errors.ran_docs'));
  if (turn.ranBeforeStore.includes('guard')) ran.push(t('loquenta.errors.ran_guard'));
  const search = turn.route.searchProvider;
  if (turn.webSearchPayload !== null && search !== null) ran.push(t('loquenta.errors.ran_search', { provider: search.displayName }));
  if (ran.length === 0) return t('loquenta.errors.not_saved', { reason });
  return [t('loquenta.errors.not_saved_after', { reason }), ...ran].join(' ');
}

// The answer, under the provider and model that wrote it, only while the
// turn's session is still the one shown (a turn the user left behind, by
// "Abort and start new chat" or by opening another session, loses only its
// partial answer; its question is stored already).
async function writeTranscript(host: TurnHost, turn: Turn): Promise<void> {
  const sessionId = turn.sessionId;
  if (sessionId === null) return;
  const shown = !turn.leftBehind && sessionStore.get().activeSessionId === sessionId;
  const drawing = shown ? host.store.get().messages.find((m) => m.id === turn.assistantId) : undefined;
  if (!drawing) return;
  // The page may still be drawing the rest of the answer.
  const assistant = { ...drawing, content: wholeAnswer(turn) };
  try {
    await appendLines(sessionId, [assistantLine(assistant, turn.assistantCreatedAt, answerAuthor(turn))]);
  } catch {
    // The answer stays on screen; the transcript misses it.
  }
}

async function row(r: Parameters<typeof interactionRow>[0]): Promise<void> {
  try {
    await call('interaction_log_append', { jsonLine: interactionRow(r) });
  } catch {
    // Rows are a record of the turn; a failed write does not undo it.
  }
}
