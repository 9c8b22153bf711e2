// The chat view's live message record and the per-turn privacy records it
// carries (their stored form is the session transcript line).
export type Role = 'user' | 'assistant' | 'system';

export interface PiiSummary {
  count: number;
  bypassed: boolean;
  categories: Record<string, number>;
  activeLayers?: string[];
  hadHallucinatedPlaceholder?: boolean;
  hadParaphrasedAway?: boolean;
}

export interface ScrubDisclosure {
  scrubbedText: string;
  rawCategoryCounts: Record<string, number>;
  activeLayers: string[];
  piiCount: number;
}

export interface ChatMessage {
  id: string;
  role: Role;
  content: string;
  streaming: boolean;
  errorMessage?: string;
  personaId?: string;
  personaLabel?: string;
  pii?: PiiSummary;
  pipelineStages?: Record<string, unknown>;
  webSearchPayload?: Record<string, unknown>;
  scrubDisclosure?: ScrubDisclosure;
}

const STAGE_DONE = new Set(['running', 'queued']);

function settleStages(v: unknown): Record<string, unknown> | undefined {
  if (v === null || typeof v !== 'object') return undefined;
  const st = { ...(v as Record<string, unknown>) };
  if (st.status && typeof st.status === 'object') {
    const outputs = (st.outputs && typeof st.outputs === 'object' ? st.outputs : {}) as Record<string, unknown>;
    const status: Record<string, unknown> = {};
    for (const [k, s] of Object.entries(st.status as Record<string, unknown>)) {
      // A stage still queued with nothing produced never ran (an earlier
      // stage failed): it is not shown as done.
      const neverRan = s === 'queued' && !outputs[k];
      status[k] = STAGE_DONE.has(String(s)) && !neverRan ? 'done' : s;
    }
    st.status = status;
  }
  if (typeof st.auditSealStatus === 'string' && STAGE_DONE.has(st.auditSealStatus)) st.auditSealStatus = 'done';
  return st;
}

// A stored transcript line as a message of the chat view.
export function messageFromLine(line: Record<string, unknown>): ChatMessage {
  const m: ChatMessage = {
    id: String(line.id),
    role: line.role as Role,
    content: String(line.content),
    streaming: false,
  };
  if (typeof line.errorMessage === 'string') m.errorMessage = line.errorMessage;
  if (typeof line.personaId === 'string') m.personaId = line.personaId;
  if (typeof line.personaLabel === 'string') m.personaLabel = line.personaLabel;
  if (line.pii) m.pii = line.pii as PiiSummary;
  if (line.webSearchPayload) m.webSearchPayload = line.webSearchPayload as Record<string, unknown>;
  if (line.scrubDisclosure) m.scrubDisclosure = line.scrubDisclosure as ScrubDisclosure;
  const stages = settleStages(line.pipelineStages);
  if (stages) m.pipelineStages = stages;
  return m;
}

export function newMessageId(now = Date.now()): string {
  const digits = Math.random().toString(36).slice(2, 9);
  return `${now}_${digits}`;
}
