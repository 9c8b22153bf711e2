// The two stream clients: the local runtime's `inference://stream` events and
// an external provider's `external_chat_delta` events both become one ordered
// sequence of StreamItems behind a StreamHandle. Each handle listens before its
// start call, keeps only its own id and ends after the first terminal item.
import { listen } from '../ipc';
import { call } from '../coreCommands';
import { errorText, pastCallBound } from '../lib/errors';
import { providerById } from '../providers/catalog';
import { noteRuntimeEvidence } from '../runtime/aiRuntime';

export const INFERENCE_STREAM_EVENT = 'inference://stream';
export const EXTERNAL_CHAT_DELTA_EVENT = 'external_chat_delta';
// How long a stopped external stream waits for the core's last item.
export const EXTERNAL_STOP_GRACE_MS = 2000;

export type StreamItem =
  | { type: 'token'; requestId: string; text: string }
  | { type: 'done'; requestId: string; totalTokens: number }
  | { type: 'aborted'; requestId: string; reason: 'user_requested' | 'forced_drop'; unsent?: true }
  | { type: 'error'; requestId: string; code: string; message: string; provider?: ProviderFailure; local?: true; unsent?: true }
  | { type: 'tool_call_start'; requestId: string; toolId: string; name: string }
  | { type: 'tool_call_args_chunk'; requestId: string; toolId: string; argsChunk: string }
  | { type: 'tool_call_end'; requestId: string; toolId: string }
  | { type: 'citation'; requestId: string; url: string; title: string; startIndex: number; endIndex: number };

// An external provider's failure as the answer tells it: who failed, in the
// name the route shows, with the status and the wait it asked for.
export interface ProviderFailure {
  // 'timeout': the provider had the request and did not answer in time.
  kind: 'status' | 'rate_limited' | 'quota' | 'key' | 'network' | 'timeout' | 'unreadable';
  provider: string;
  status?: number;
  retryAfterMs?: number;
}

export interface StreamHandle {
  requestId: string;
  stream: AsyncIterable<StreamItem>;
  abort: () => void;
  // False when the core refused the start (nothing was sent); the stream
  // then holds only the refusal.
  accepted?: boolean;
  // True once the stream's end told that its request never left the device
  // (the user stopped it before it was written); the core says so, never
  // the page's guess.
  unsent?: () => boolean;
}

// A stopped stream's end as the core tells it: unsent when the request was
// never written to its peer.
function endedUnsent(item: StreamItem): boolean {
  return (item.type === 'aborted' || item.type === 'error') && item.unsent === true;
}

export function isTerminal(item: StreamItem): boolean {
  return item.type === 'done' || item.type === 'aborted' || item.type === 'error';
}

// Hands items to one consumer in arrival order. The first terminal item
// finishes the stream; whatever arrives after it is ignored. `unsubscribe`
// runs exactly once, when the sequence ends for any reason.
export class StreamQueue {
  private items: StreamItem[] = [];
  private head = 0;
  private waiter: ((r: IteratorResult<StreamItem>) => void) | null = null;
  private finished = false;
  private dropped = false;
  private unsubscribe: () => void = () => {};

  setUnsubscribe(fn: () => void): void {
    if (this.dropped) fn();
    else this.unsubscribe = fn;
  }

  get isFinished(): boolean {
    return this.finished;
  }

  push(item: StreamItem): void {
    if (this.finished) return;
    if (isTerminal(item)) this.finished = true;
    if (this.waiter) {
      const w = this.waiter;
      this.waiter = null;
      w({ value: item, done: false });
      if (this.finished) this.drop();
      return;
    }
    this.items.push(item);
  }

  // Ends the sequence without a terminal item (an external stop, an early
  // stop of the consumer); a waiting consumer is released.
  close(): void {
    this.finished = true;
    this.items = [];
    this.head = 0;
    this.drop();
    if (this.waiter) {
      const w = this.waiter;
      this.waiter = null;
      w({ value: undefined, done: true });
    }
  }

  private drop(): void {
    if (this.dropped) return;
    this.dropped = true;
    const u = this.unsubscribe;
    this.unsubscribe = () => {};
    u();
  }

  next(): Promise<IteratorResult<StreamItem>> {
    if (this.head < this.items.length) {
      const item = this.items[this.head++];
      if (this.head === this.items.length) {
        this.items = [];
        this.head = 0;
        if (this.finished) this.drop();
      }
      return Promise.resolve({ value: item, done: false });
    }
    if (this.finished) {
      this.drop();
      return Promise.resolve({ value: undefined, done: true });
    }
    return new Promise((resolve) => {
      this.waiter = resolve;
    });
  }

  iterable(): AsyncIterable<StreamItem> {
    return {
      [Symbol.asyncIterator]: () => ({
        next: () => this.next(),
        return: () => {
          this.close();
          return Promise.resolve({ value: undefined, done: true });
        },
      }),
    };
  }
}

export interface ChatMessageWire {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface StreamOptions {
  temperature?: number;
  topP?: number;
  numPredict?: number;
  stop?: string[];
}

export interface LocalStreamRequest {
  model: string;
  baseUrl: string;
  protocol?: 'chat' | 'generate';
  messages: ChatMessageWire[];
  options?: StreamOptions;
  persistenceMode?: string;
  verifiedModel?: string | null;
  // The chat turn the stream serves: once the turn is stopped, the core
  // never sends this request.
  turnId?: string;
  // The turn's scrubbed conversation kept in the core, sent instead of
  // `messages`.
  scrubbedConversation?: { sessionId: string; turnId: string } | null;
}

function localItem(p: unknown): StreamItem | null {
  if (p === null || typeof p !== 'object') return null;
  const e = p as Record<string, unknown>;
  const requestId = typeof e.requestId === 'string' ? e.requestId : '';
  switch (e.type) {
    case 'token':
      return { type: 'token', requestId, text: typeof e.text === 'string' ? e.text : '' };
    case 'done':
      return { type: 'done', requestId, totalTokens: typeof e.totalTokens === 'number' ? e.totalTokens : 0 };
    case 'aborted':
      return {
        type: 'aborted',
        requestId,
        reason: e.reason === 'forced_drop' ? 'forced_drop' : 'user_requested',
        ...(e.unsent === true ? { unsent: true as const } : {}),
      };
    case 'error':
      return {
        type: 'error',
        requestId,
        code: typeof e.code === 'string' ? e.code : 'unknown',
        message: typeof e.message === 'string' ? e.message : '',
        local: true,
      };
    default:
      return null;
  }
}

// Events that arrive before the start call answers are held, because the
// core may already report an error for the request it is about to name.
export async function startLocalStream(req: LocalStreamRequest): Promise<StreamHandle> {
  const queue = new StreamQueue();
  let requestId: string | null = null;
  const held: StreamItem[] = [];
  let unsent = false;
  // An answer that ended tells whether the runtime is there; the header reads it.
  const deliver = (item: StreamItem) => {
    if (endedUnsent(item) && !queue.isFinished) unsent = true;
    if (item.type === 'done') noteRuntimeEvidence({ reachable: true, loaded: req.model });
    else if (item.type === 'error' && item.code === 'unreachable') noteRuntimeEvidence({ reachable: false });
    queue.push(item);
  };
  const unlisten = await listen<unknown>(INFERENCE_STREAM_EVENT, (ev) => {
    const item = localItem(ev.payload);
    if (!item) return;
    if (requestId === null) held.push(item);
    else if (item.requestId === requestId) deliver(item);
  });
  queue.setUnsubscribe(unlisten);
  const request: Record<string, unknown> = {
    model: req.model,
    baseUrl: req.baseUrl,
    protocol: req.protocol ?? 'chat',
    persistenceMode: req.persistenceMode ?? 'session',
  };
  if (req.scrubbedConversation) request.scrubbedConversation = req.scrubbedConversation;
  else request.messages = req.messages;
  if (req.options) request.options = req.options;
  if (req.verifiedModel) request.verifiedInferenceModel = req.verifiedModel;
  if (req.turnId) request.turnId = req.turnId;
  let answer: { requestId?: unknown };
  try {
    answer = await call('start_inference_stream', { request });
  } catch (e) {
    queue.close();
    throw e;
  }
  const id = typeof answer?.requestId === 'string' ? answer.requestId : '';
  requestId = id;
  for (const item of held) if (item.requestId === id) deliver(item);
  held.length = 0;
  return {
    requestId: id,
    stream: queue.iterable(),
    abort: () => {
      // Ignored: a core that does not end the stream is given up on after the grace, and that is shown.
      void call('abort_inference_stream', { requestId: id }).catch(() => {});
    },
    unsent: () => unsent,
  };
}

export interface AdapterError {
  kind: string;
  provider_id?: string;
  detail?: string;
  http_status?: number;
  retry_after_ms?: number | null;
  timed_out?: boolean;
}

export function adapterErrorItem(requestId: string, e: AdapterError): StreamItem {
  const id = e.provider_id ?? '';
  const detail = e.detail ?? '';
  const provider = providerById(id)?.displayName ?? id;
  const status = typeof e.http_status === 'number' ? { status: e.http_status } : {};
  switch (e.kind) {
    case 'key_invalid':
      return { type: 'error', requestId, code: 'invalid_response', message: `API key invalid for ${id}`, provider: { kind: 'key', provider } };
    case 'rate_limited': {
      const wait = typeof e.retry_after_ms === 'number' ? { retryAfterMs: e.retry_after_ms } : {};
      return {
        type: 'error',
        requestId,
        code: 'http_status',
        message:
          `Rate-limited by ${id}` + (typeof e.retry_after_ms === 'number' ? ` (retry after ${e.retry_after_ms}ms)` : ''),
        provider: { kind: 'rate_limited', provider, status: 429, ...wait },
      };
    }
    case 'quota_exhausted':
      return { type: 'error', requestId, code: 'http_status', message: `Quota exhausted for ${id}`, provider: { kind: 'quota', provider, ...status } };
    case 'transient':
      return {
        type: 'error',
        requestId,
        code: 'http_status',
        message: `HTTP ${e.http_status ?? ''} from ${id}`,
        provider: { kind: 'status', provider, ...status },
      };
    case 'network':
      if (e.timed_out === true && id !== '') return { type: 'error', requestId, code: 'timeout', message: detail, provider: { kind: 'timeout', provider } };
      return { type: 'error', requestId, code: 'unreachable', message: detail, ...(id !== '' ? { provider: { kind: 'network', provider } } : {}) };
    default:
      return {
        type: 'error',
        requestId,
        code: 'invalid_response',
        message: detail,
        ...(id !== '' ? { provider: { kind: 'unreadable', provider } } : {}),
      };
  }
}

function isAdapterError(e: unknown): e is AdapterError {
  return e !== null && typeof e === 'object' && typeof (e as { kind?: unknown }).kind === 'string';
}

function externalItem(turnId: string, d: Record<string, unknown>): StreamItem | null {
  switch (d.kind) {
    case 'text_chunk':
      return { type: 'token', requestId: turnId, text: typeof d.text === 'string' ? d.text : '' };
    case 'tool_call_start':
      return { type: 'tool_call_start', requestId: turnId, toolId: String(d.tool_id ?? ''), name: String(d.name ?? '') };
    case 'tool_call_args_chunk':
      return {
        type: 'tool_call_args_chunk',
        requestId: turnId,
        toolId: String(d.tool_id ?? ''),
        argsChunk: String(d.args_chunk ?? ''),
      };
    case 'tool_call_end':
      return { type: 'tool_call_end', requestId: turnId, toolId: String(d.tool_id ?? '') };
    case 'citation':
      return {
        type: 'citation',
        requestId: turnId,
        url: String(d.url ?? ''),
        title: String(d.title ?? ''),
        startIndex: Number(d.start_index ?? 0),
        endIndex: Number(d.end_index ?? 0),
      };
    case 'stream_end': {
      const usage = d.usage as { outputTokens?: unknown } | undefined;
      const n = usage && typeof usage.outputTokens === 'number' ? usage.outputTokens : 0;
      return { type: 'done', requestId: turnId, totalTokens: n };
    }
    case 'stream_error': {
      const item: StreamItem = isAdapterError(d.error)
        ? adapterErrorItem(turnId, d.error)
        : { type: 'error', requestId: turnId, code: 'invalid_response', message: errorText(d.error) };
      return d.unsent === true && item.type === 'error' ? { ...item, unsent: true } : item;
    }
    default:
      return null;
  }
}

export interface ExternalStreamRequest {
  providerId: string;
  profileId: string;
  model: string;
  messages: ChatMessageWire[];
  options?: { numPredict?: number; temperature?: number };
  tools?: unknown;
  // The chat turn the stream serves, as the core keys the turn's stop (a
  // turn has at most one provider stream); else a fresh id.
  turnId?: string;
}

export async function startExternalStream(req: ExternalStreamRequest): Promise<StreamHandle> {
  const turnId = req.turnId ?? crypto.randomUUID();
  const queue = new StreamQueue();
  const systemParts = req.messages.filter((m) => m.role === 'system').map((m) => m.content);
  const messages = req.messages
    .filter((m) => m.role !== 'system')
    .filter((m) => !(m.role === 'assistant' && m.content.trim() === ''))
    .map((m) => ({ role: m.role, content: m.content }));
  let unsent = false;
  const unlisten = await listen<unknown>(EXTERNAL_CHAT_DELTA_EVENT, (ev) => {
    const d = ev.payload as Record<string, unknown> | null;
    if (!d || d.turn_id !== turnId) return;
    const item = externalItem(turnId, d);
    if (!item) return;
    if (endedUnsent(item) && !queue.isFinished) unsent = true;
    queue.push(item);
  });
  queue.setUnsubscribe(unlisten);
  const request: Record<string, unknown> = {
    turnId,
    profileId: req.profileId,
    providerId: req.providerId,
    model: req.model,
    messages,
    maxTokens: req.options?.numPredict ?? 4096,
  };
  if (systemParts.length > 0) request.system = systemParts.join('\n\n');
  if (req.options?.temperature !== undefined) request.temperature = req.options.temperature;
  if (req.tools !== undefined) request.tools = req.tools;
  let accepted = true;
  try {
    await call('external_chat_start', { request });
  } catch (e) {
    accepted = false;
    queue.push(
      isAdapterError(e)
        ? adapterErrorItem(turnId, e)
        : { type: 'error', requestId: turnId, code: pastCallBound(e) ? 'request_too_large' : 'invalid_response', message: errorText(e) },
    );
  }
  // The core closes the provider's stream at once and ends it with an item
  // that says whether the request had left; the sequence waits for that
  // word, and a core that has not given it within the grace is taken as
  // having sent it.
  const abort = () => {
    // Ignored: the grace ends the sequence all the same.
    void call('abort_inference_stream', { requestId: turnId }).catch(() => {});
    setTimeout(() => {
      if (!queue.isFinished) queue.close();
    }, EXTERNAL_STOP_GRACE_MS);
  };
  return { requestId: turnId, stream: queue.iterable(), abort, accepted, unsent: () => unsent };
}
