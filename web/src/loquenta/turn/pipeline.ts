// The pipeline route: the local model plans, the external provider answers
// following the plan, and the local model rewrites that answer in the
// persona's voice. Only the third stage's text becomes the answer; the plan
// and the external answer are kept, stage by stage, on the assistant message.
import type { TFunction } from '../../i18n/translate';
import { errorText } from '../../lib/errors';
import {
  startExternalStream,
  startLocalStream,
  type ChatMessageWire,
  type StreamHandle,
} from '../streamClient';
import { formatStreamError, LOCAL_PROVIDER, type Author } from './format';

export type PipelineStage = 'web_search' | 'local_plan' | 'external' | 'local_revoice';
export type StageStatus = 'queued' | 'running' | 'done' | 'errored' | 'stopped';

export const RUN_STAGES = ['local_plan', 'external', 'local_revoice'] as const;
export type RunStage = (typeof RUN_STAGES)[number];

export interface AuditSealSummary {
  entryHash: string;
  chainPosition: number;
  sealedAt: string;
  bytesWritten: number;
}

export interface PipelineStages {
  status: Partial<Record<PipelineStage, StageStatus>>;
  outputs: Partial<Record<PipelineStage, string>>;
  webSearchPayload?: Record<string, unknown>;
  auditSealStatus?: StageStatus;
  auditSealPayload?: AuditSealSummary;
  modelLabels?: { local: string; external: string };
  // Who ran each stage, as the transcript keeps it.
  models?: Partial<Record<RunStage, Author>>;
}

export interface StagePatch {
  status?: StageStatus;
  appendText?: string;
  setText?: string;
}

export interface ExtrasPatch {
  webSearchPayload?: Record<string, unknown>;
  auditSealStatus?: StageStatus;
  auditSealPayload?: AuditSealSummary;
}

function asStages(v: unknown): PipelineStages {
  if (v === null || typeof v !== 'object') return { status: {}, outputs: {} };
  const s = v as PipelineStages;
  return { ...s, status: { ...(s.status ?? {}) }, outputs: { ...(s.outputs ?? {}) } };
}

export function patchStage(current: unknown, stage: PipelineStage, p: StagePatch): PipelineStages {
  const s = asStages(current);
  if (p.status !== undefined) s.status[stage] = p.status;
  if (p.setText !== undefined) s.outputs[stage] = p.setText;
  if (p.appendText !== undefined) s.outputs[stage] = (s.outputs[stage] ?? '') + p.appendText;
  return s;
}

export function patchExtras(current: unknown, p: ExtrasPatch): PipelineStages {
  const s = asStages(current);
  if (p.webSearchPayload !== undefined) s.webSearchPayload = p.webSearchPayload;
  if (p.auditSealStatus !== undefined) s.auditSealStatus = p.auditSealStatus;
  if (p.auditSealPayload !== undefined) s.auditSealPayload = p.auditSealPayload;
  return s;
}

// Before the first stage: the three run stages queue up behind whatever the
// web search already put there, and the panel learns which models serve it.
export function prepareStages(current: unknown, localModel: string, external: Author & { label: string }): PipelineStages {
  const s = asStages(current);
  for (const stage of RUN_STAGES) s.status[stage] = 'queued';
  s.auditSealStatus = 'queued';
  s.modelLabels = { local: localModel, external: external.label };
  const local = { provider: LOCAL_PROVIDER, model: localModel };
  s.models = { local_plan: local, external: { provider: external.provider, model: external.model }, local_revoice: local };
  return s;
}

export function auditSealSummary(r: { sealHash?: unknown; chainPosition?: unknown; timestampMs?: unknown; bytesWritten?: unknown }): AuditSealSummary {
  return {
    entryHash: String(r.sealHash ?? ''),
    chainPosition: Number(r.chainPosition ?? 0),
    sealedAt: new Date(Number(r.timestampMs ?? 0)).toISOString(),
    bytesWritten: Number(r.bytesWritten ?? 0),
  };
}

export const VOICE_CONTEXT_PREFIX = 'User-facing voice context: ';
export const VOICE_CONTEXT_SUFFIX = ' Use as terminology and tone hint only; produce your own complete reasoning.';
export const USE_PLAN_INSTRUCTION = 'Use the plan above to produce your answer.';
export const NO_TERMINAL = 'stream closed without terminal event';

export interface PipelinePrompts {
  planner: string;
  answerer: string;
  revoicer: string;
}

// The question the planner works on: the user's last scrubbed message.
export function userQueryOf(scrubbed: ChatMessageWire[], typed: string): string {
  for (let i = scrubbed.length - 1; i >= 0; i--) if (scrubbed[i].role === 'user') return scrubbed[i].content;
  return typed;
}

export function voiceContext(answerer: string): string {
  return VOICE_CONTEXT_PREFIX + answerer + VOICE_CONTEXT_SUFFIX;
}

// What the external stage reads: the persona's voice context, the context it
// answers from (search results, the passages of the user's documents), the
// conversation without its system messages (the answerer prompt as such and
// the passages in their place), the plan and the instruction. Every text but
// the instruction has passed the turn's scrub.
export function externalStageMessages(
  voice: string,
  contexts: (string | null)[],
  scrubbed: ChatMessageWire[],
  plan: string,
): ChatMessageWire[] {
  return [
    { role: 'system', content: voice },
    ...contexts.filter((c): c is string => !!c).map((content) => ({ role: 'system' as const, content })),
    ...scrubbed.filter((m) => m.role !== 'system'),
    { role: 'assistant', content: plan },
    { role: 'user', content: USE_PLAN_INSTRUCTION },
  ];
}

export function revoiceMessages(prompts: PipelinePrompts, draft: string): ChatMessageWire[] {
  return [
    { role: 'system', content: prompts.revoicer },
    { role: 'user', content: `<draft>\n${draft}\n</draft>` },
  ];
}

export interface StageResult {
  output: string;
  status: 'done' | 'aborted' | 'error';
  errorMessage: string;
}

export interface PipelineResult {
  finalText: string;
  stagesExecuted: RunStage[];
  stageOutputs: Partial<Record<RunStage, string>>;
  errored: boolean;
  errorStage: RunStage | null;
  errorMessage: string;
  aborted: boolean;
}

export interface PipelineRequest {
  // Names an external provider's failure in the interface's language.
  t?: TFunction;
  userQuery: string;
  scrubbedMessages: ChatMessageWire[];
  prompts: PipelinePrompts;
  providerId: string;
  modelId: string;
  profileId: string;
  searchContext: string | null;
  // The passages retrieved from the user's documents, scrubbed with the
  // conversation: the stage that answers reads them.
  passages: string | null;
  // The turn's scrub for the texts the external stage adds (the voice
  // context, the plan; `modelWritten` names by index those a model wrote
  // from the turn's placeholders); rejects when they cannot pass it.
  filter: (texts: string[], modelWritten: number[]) => Promise<string[]>;
  // The plan as the external stage reads it.
  onPlanSent?: (plan: string) => void;
  localModel: string;
  baseUrl: string;
  verifiedModel: string | null;
  // The turn's id, by which the core keeps the user's stop: a stage whose
  // start reaches the core after the stop is never sent.
  turnId: string;
  onStageStart: (stage: RunStage) => void;
  onStageToken: (stage: RunStage, text: string) => void;
  onStageDone: (stage: RunStage, output: string) => void;
  onActiveHandle: (h: StreamHandle | null) => void;
  // The user stopped the turn: no further stage starts, a started one stops.
  stopped: () => boolean;
}

// A stopped external stream whose core gave no last word within the grace
// ends without a terminal item. Remembering that the user asked tells such
// an ending apart from a provider that hung up.
function watchStop(h: StreamHandle): { handle: StreamHandle; stopped: () => boolean } {
  let asked = false;
  return {
    handle: {
      ...h,
      abort: () => {
        asked = true;
        h.abort();
      },
    },
    stopped: () => asked,
  };
}

async function drain(stage: RunStage, h: StreamHandle, r: PipelineRequest): Promise<StageResult> {
  const w = watchStop(h);
  r.onActiveHandle(w.handle);
  // Stopped while the stage's start call was under way.
  if (r.stopped()) w.handle.abort();
  let output = '';
  try {
    for await (const item of h.stream) {
      if (item.type === 'token') {
        output += item.text;
        r.onStageToken(stage, item.text);
      } else if (item.type === 'done') {
        return { output, status: 'done', errorMessage: '' };
      } else if (item.type === 'aborted') {
        return { output, status: 'aborted', errorMessage: '' };
      } else if (item.type === 'error') {
        // A stage the core ended (or never sent) because the user stopped.
        if (r.stopped()) return { output, status: 'aborted', errorMessage: '' };
        // What a provider or the local runtime did, in the user's words.
        const worded = item.provider !== undefined || item.local === true;
        const message = worded && r.t ? formatStreamError(r.t, item.code, item.message, item.provider, item.local) : item.message;
        return { output, status: 'error', errorMessage: message };
      }
    }
    if (w.stopped() || r.stopped()) return { output, status: 'aborted', errorMessage: '' };
    return { output, status: 'error', errorMessage: NO_TERMINAL };
  } finally {
    r.onActiveHandle(null);
  }
}

// The plan and the persona's prompt are written on this device, the plan by
// a model that may repeat or invent a value: both pass the turn's scrub
// before the provider reads them. The plan was written from the turn's
// placeholders, which stand for their values in it; any other text of their
// shape, in either, is not one of them.
async function startExternal(r: PipelineRequest, plan: string): Promise<StreamHandle> {
  const [voice, cleanPlan] = await r.filter([voiceContext(r.prompts.answerer), plan], [1]);
  r.onPlanSent?.(cleanPlan);
  // Stopped meanwhile: the request is not made (the run reads the stop).
  if (r.stopped()) throw new Error('stopped');
  return startExternalStream({
    providerId: r.providerId,
    profileId: r.profileId,
    model: r.modelId,
    messages: externalStageMessages(voice, [r.searchContext, r.passages], r.scrubbedMessages, cleanPlan),
    turnId: r.turnId,
  });
}

function startStage(stage: RunStage, r: PipelineRequest, outputs: Partial<Record<RunStage, string>>): Promise<StreamHandle> {
  if (stage === 'external') return startExternal(r, outputs.local_plan ?? '');
  const messages =
    stage === 'local_plan'
      ? [
          { role: 'system' as const, content: r.prompts.planner },
          { role: 'user' as const, content: r.userQuery },
        ]
      : revoiceMessages(r.prompts, outputs.external ?? '');
  return startLocalStream({
    model: r.localModel,
    baseUrl: r.baseUrl,
    protocol: 'chat',
    messages,
    verifiedModel: r.verifiedModel,
    turnId: r.turnId,
  });
}

export async function runPipeline(r: PipelineRequest): Promise<PipelineResult> {
  const res: PipelineResult = {
    finalText: '',
    stagesExecuted: [],
    stageOutputs: {},
    errored: false,
    errorStage: null,
    errorMessage: '',
    aborted: false,
  };
  for (const stage of RUN_STAGES) {
    if (r.stopped()) return { ...res, aborted: true };
    r.onStageStart(stage);
    let handle: StreamHandle;
    try {
      handle = await startStage(stage, r, res.stageOutputs);
    } catch (e) {
      if (r.stopped()) return { ...res, aborted: true };
      return { ...res, errored: true, errorStage: stage, errorMessage: errorText(e), finalText: '' };
    }
    const out = await drain(stage, handle, r);
    if (out.status === 'error') {
      return { ...res, errored: true, errorStage: stage, errorMessage: out.errorMessage, finalText: out.output };
    }
    if (out.status === 'aborted') return { ...res, aborted: true, finalText: out.output };
    res.stagesExecuted.push(stage);
    res.stageOutputs[stage] = out.output;
    r.onStageDone(stage, out.output);
  }
  return { ...res, finalText: res.stageOutputs.local_revoice ?? '' };
}
