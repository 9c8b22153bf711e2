// What a turn records: the error text it shows, the interaction-log rows and
// the transcript lines, each with its keys in their fixed order.
import { ulid } from 'ulid';
import type { TFunction } from '../../i18n/translate';
import type { ProviderFailure } from '../streamClient';
import type { ChatMessage } from '../types';

// A status is a run of exactly three digits: "retry after 1500ms" holds none.
const STATUS_RUN = /(?<!\d)\d{3}(?!\d)/;

// An external provider's failure names that provider and keeps its status;
// the wait it asks for is shown in whole seconds.
function providerError(t: TFunction, f: ProviderFailure, reason: string): string {
  const provider = f.provider;
  const statusText = (status: number | undefined) =>
    status !== undefined ? t('loquenta.errors.provider_status', { provider, status }) : t('loquenta.errors.provider_failed', { provider });
  switch (f.kind) {
    case 'key':
      return t('loquenta.errors.provider_key', { provider });
    case 'network':
      return t('loquenta.errors.provider_unreachable', { provider });
    case 'timeout':
      return t('loquenta.errors.provider_no_answer', { provider, reason });
    case 'unreadable':
      return reason !== '' ? t('loquenta.errors.provider_unreadable', { provider, reason }) : t('loquenta.errors.provider_failed', { provider });
    case 'quota':
      return `${statusText(f.status)} ${t('loquenta.errors.provider_quota')}`;
    case 'rate_limited': {
      const wait = f.retryAfterMs !== undefined ? ` ${t('loquenta.errors.provider_retry', { count: Math.max(1, Math.ceil(f.retryAfterMs / 1000)) })}` : '';
      return `${statusText(f.status)} ${t('loquenta.errors.provider_rate_limited')}${wait}`;
    }
    default:
      return statusText(f.status);
  }
}

// What failed in the user's words, the technical reason after it. `local`:
// the error came from the local runtime, never a provider.
export function formatStreamError(t: TFunction, code: string, message: string, provider?: ProviderFailure, local = false): string {
  if (provider) return providerError(t, provider, message);
  const unreadable = () =>
    message === ''
      ? t('loquenta.errors.invalid_response')
      : local
        ? t('loquenta.errors.local_unreadable', { reason: message })
        : t('loquenta.errors.invalid_response_detail', { message });
  switch (code) {
    case 'unreachable':
      return t('loquenta.errors.unreachable');
    case 'http_status': {
      const m = STATUS_RUN.exec(message);
      return m ? t('loquenta.errors.http_status', { status: m[0] }) : unreadable();
    }
    case 'invalid_response':
      return unreadable();
    case 'timeout':
      return t('loquenta.errors.timeout');
    case 'route_blocked':
      return t('loquenta.errors.route_blocked');
    case 'aborted':
      return t('loquenta.errors.aborted_user');
    case 'request_too_large':
      return t('loquenta.errors.request_too_large');
    default:
      return t('loquenta.errors.unknown', { message: message !== '' ? message : code });
  }
}

export type RowKind = 'user_to_local' | 'user_to_api' | 'rag_retrieval' | 'local_to_user' | 'api_to_local';

export interface RowInput {
  kind: RowKind;
  sessionId: string;
  content: string;
  modelName?: string;
  latencyMs?: number | null;
  linkedAuditSeal?: string;
}

export function interactionRow(r: RowInput, now = Date.now()): string {
  const actor =
    r.kind === 'user_to_local' || r.kind === 'user_to_api'
      ? 'user'
      : r.kind === 'rag_retrieval'
        ? 'rag'
        : r.kind === 'local_to_user'
          ? 'local_model'
          : 'api_model';
  const model =
    r.kind === 'local_to_user'
      ? { name: r.modelName ?? '', route: 'local', version: '' }
      : r.kind === 'api_to_local'
        ? { name: r.modelName ?? '', route: 'api', version: '' }
        : null;
  const contentClass =
    actor === 'user' ? 'raw_user' : r.kind === 'rag_retrieval' ? 'rag_chunk' : 'raw_assistant';
  return JSON.stringify({
    schemaVersion: 1,
    interactionId: ulid(now),
    sessionId: r.sessionId,
    timestampMs: now,
    direction: r.kind,
    actor,
    model,
    content: r.content,
    contentClass,
    tokensIn: null,
    tokensOut: null,
    latencyMs: r.latencyMs ?? null,
    linkedAuditSeal: r.linkedAuditSeal ?? '',
  });
}

// The provider ("local": the runtime) and model that wrote a text.
export interface Author {
  provider: string;
  model: string;
}

export const LOCAL_PROVIDER = 'local';

export function userLine(m: ChatMessage, createdAt: string): Record<string, unknown> {
  const line: Record<string, unknown> = { id: m.id, role: 'user', content: m.content, createdAt };
  if (m.pii) line.pii = m.pii;
  return line;
}

// `by`: the provider and model that wrote the answer (on the pipeline the
// re-voice's; its stages each keep their own in `pipelineStages.models`).
export function assistantLine(m: ChatMessage, createdAt: string, by: Author): Record<string, unknown> {
  const line: Record<string, unknown> = {
    id: m.id,
    role: 'assistant',
    content: m.content,
    createdAt,
    personaId: m.personaId ?? null,
    personaLabel: m.personaLabel ?? null,
    provider: by.provider,
    model: by.model,
  };
  if (m.errorMessage !== undefined) line.errorMessage = m.errorMessage;
  if (m.pii) line.pii = m.pii;
  if (m.pipelineStages) line.pipelineStages = m.pipelineStages;
  if (m.webSearchPayload) line.webSearchPayload = m.webSearchPayload;
  if (m.scrubDisclosure) line.scrubDisclosure = m.scrubDisclosure;
  return line;
}
