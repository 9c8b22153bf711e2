// Context a turn can ground its answer on: passages retrieved from the active
// corpus (before the scrub, so they are scrubbed with the conversation) and
// the results of a web search (the block the model reads, and how a search
// failure is told to the user).
import { call, type RetrievedChunk, type SearchShape, type SearchResult, type SearchResponse } from '../../coreCommands';
import { errorText } from '../../lib/errors';
import type { TFunction } from '../../i18n/translate';
import { digestJson, digestText, sealAuditEvent, sealWithPayload } from '../../stores/appCommands';
import { activeCorpus, corpusStore } from '../../stores/corpusStore';
import { pushToast } from '../../toasts/toastStore';
import type { ChatMessageWire } from '../streamClient';
import { scrubIntoTurn } from './privacy';
export type { RetrievedChunk, SearchShape, SearchResult, SearchResponse } from '../../coreCommands';

export const RETRIEVAL_TOP_K = 5;

export function retrievalPrefix(corpusTitle: string, chunks: RetrievedChunk[]): string {
  return (
    `You have access to documents from the user's corpus "${corpusTitle}". Ground your answer in the provided documents. ` +
    'Cite every claim that comes from these documents using the [doc_path] format. ' +
    'If the documents do not answer the question, say so explicitly.\n\n' +
    chunks.map((c) => `[${c.docPath}]\n${c.text}`).join('\n\n')
  );
}

// Code-unit order, as the hash of the retrieved ids is compared across runs.
export function chunkIdsText(chunks: RetrievedChunk[]): string {
  return chunks
    .map((c) => c.chunkId)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .join(',');
}

export interface RetrievalInput {
  t: TFunction;
  trimmed: string;
  sendMessages: ChatMessageWire[];
  // How many leading messages are the persona's system message (0 or 1).
  systemCount: number;
  sessionId: string | null;
}

// Whether a turn asks the active corpus for passages (Use docs is on).
export function retrievalApplies(): boolean {
  return corpusStore.get().ragEnabledForActiveSession && activeCorpus() !== undefined;
}

// The retrieval row a turn writes with its other rows, once its request
// left, and the payload hash of the seal that says the augmented inference
// started, sealed only then.
export interface RetrievalRecord {
  content: string;
  startedPayloadHash: string;
}

// The seal that an inference with the retrieved passages started: sealed
// once the turn's request left, its hash linked from the retrieval row.
export async function sealAugmentedInference(r: RetrievalRecord): Promise<string> {
  const seal = await sealAuditEvent({
    eventType: 'audit.rag.augmented_inference_started',
    payloadHash: r.startedPayloadHash,
    riskTier: 'low',
    approved: true,
  });
  return seal?.sealHash ?? '';
}

export interface RetrievalOutcome {
  messages: ChatMessageWire[];
  // None without passages or without a session.
  record: RetrievalRecord | null;
  // Where the passages stand in `messages`; none without passages.
  passagesAt: number | null;
}

// Answers the messages to send: unchanged unless Use docs is on and the
// active corpus gave passages for the typed text; with them, the record of
// the passages, which the turn seals and writes only once its request left.
export async function retrievalStep(r: RetrievalInput): Promise<RetrievalOutcome> {
  const corpus = activeCorpus();
  const unchanged = { messages: r.sendMessages, record: null, passagesAt: null };
  if (!retrievalApplies() || !corpus) return unchanged;
  const started = performance.now();
  let chunks: RetrievedChunk[];
  try {
    chunks = await call('rag_query', { id: corpus.id, queryText: r.trimmed, topK: RETRIEVAL_TOP_K });
  } catch (e) {
    pushToast({
      variant: 'error',
      title: r.t('toasts.rag.query_failed'),
      message: r.t('toasts.rag.query_failed_detail', { reason: errorText(e) }),
    });
    return unchanged;
  }
  const idsHash = await digestText(chunkIdsText(chunks));
  void sealWithPayload(
    'audit.rag.query_executed',
    {
      corpus_id: corpus.id,
      query_chars: r.trimmed.length,
      top_k: RETRIEVAL_TOP_K,
      retrieved_chunk_count: chunks.length,
      retrieved_chunk_ids_hash: idsHash,
      duration_ms: Math.round(performance.now() - started),
    },
    'low',
    // Ignored: the audit record of a query is not shown; the turn answers the same.
  ).catch(() => {});
  if (chunks.length === 0) return unchanged;
  const prefix = retrievalPrefix(corpus.title, chunks);
  const messages: ChatMessageWire[] = [
    ...r.sendMessages.slice(0, r.systemCount),
    { role: 'system', content: prefix },
    ...r.sendMessages.slice(r.systemCount),
  ];
  if (r.sessionId === null) return { messages, record: null, passagesAt: r.systemCount };
  const startedPayloadHash = await digestJson({ session_id: r.sessionId, corpus_id: corpus.id, retrieved_chunk_ids_hash: idsHash });
  return { messages, record: { content: prefix, startedPayloadHash }, passagesAt: r.systemCount };
}

// ---- web search ----

export function webSearchContextBlock(r: SearchResponse): string {
  if (r.results.length === 0) return '';
  const lines = [`Web search results for context (provider: ${r.providerId}, scrubbed query):`, ''];
  const byUrl = new Map<string, string[]>();
  if (r.shape === 'chunks') {
    for (const c of r.chunks ?? []) {
      const list = byUrl.get(c.sourceUrl) ?? [];
      list.push(c.text);
      byUrl.set(c.sourceUrl, list);
    }
  }
  r.results.forEach((res, i) => {
    lines.push(`[${i + 1}] ${res.title} — ${res.sourceHost}`);
    if (r.shape === 'snippets') {
      if (res.snippet) lines.push(res.snippet);
    } else {
      const texts = byUrl.get(res.url);
      if (texts && texts.length > 0) lines.push(texts.join('\n\n'));
    }
    lines.push('');
  });
  lines.push('Cite sources using bracketed numbers [N] in your response.');
  return lines.join('\n');
}

export type SearchErrorKind = 'key_invalid' | 'query_invalid' | 'rate_limited' | 'quota_exhausted' | 'transient' | 'network' | 'wire_format';

export interface SearchError {
  kind: SearchErrorKind;
  providerId: string;
  detail?: string;
  retryAfterMs?: number;
  httpStatus?: number;
  // The user's stop came before the query was written: it never left.
  unsent?: true;
}

const KINDS: readonly SearchErrorKind[] = ['key_invalid', 'query_invalid', 'rate_limited', 'quota_exhausted', 'transient', 'network', 'wire_format'];

// The core's rejection as the interface's search error: snake-case keys to
// camel-case, "not_configured" told as a network error, anything without a
// kind and provider id as a network error carrying its text.
export function searchErrorFrom(e: unknown, providerId: string): SearchError {
  if (e !== null && typeof e === 'object') {
    const o = e as Record<string, unknown>;
    if (typeof o.kind === 'string' && typeof o.provider_id === 'string') {
      const kind: SearchErrorKind = o.kind === 'not_configured' ? 'network' : KINDS.includes(o.kind as SearchErrorKind) ? (o.kind as SearchErrorKind) : 'network';
      const out: SearchError = { kind, providerId: o.provider_id };
      if (typeof o.detail === 'string') out.detail = o.detail;
      if (typeof o.retry_after_ms === 'number') out.retryAfterMs = o.retry_after_ms;
      if (typeof o.http_status === 'number') out.httpStatus = o.http_status;
      if (o.unsent === true) out.unsent = true;
      return out;
    }
  }
  return { kind: 'network', providerId, detail: errorText(e) };
}

export function searchErrorHint(t: TFunction, err: SearchError): string {
  return t(`loquenta.pipelineStages.webSearch.error.${err.kind}`, { providerId: err.providerId });
}

export function searchErrorToast(t: TFunction, err: SearchError, providerName: string): { title: string; message: string } {
  return {
    title: t('toasts.webSearch.failed_title'),
    message: t(`toasts.webSearch.failed_detail_${err.kind}`, { provider: providerName, providerId: err.providerId }),
  };
}

export interface SearchProviderRef {
  id: string;
  displayName: string;
  searchAdapterKind?: string;
}

// One search through the core; a provider without a known search adapter
// fails at once as a provider error.
export async function searchCall(provider: SearchProviderRef, query: string, profileId: string, turnId?: string): Promise<SearchResponse> {
  const kind = provider.searchAdapterKind;
  if (kind !== 'brave_search' && kind !== 'tavily') {
    throw { kind: 'transient', providerId: provider.id, httpStatus: 501 } satisfies SearchError;
  }
  try {
    const request: Record<string, unknown> = { profileId, providerId: provider.id, query };
    if (turnId !== undefined) request.turnId = turnId;
    return await call('external_search', { request });
  } catch (e) {
    throw searchErrorFrom(e, provider.id);
  }
}

export interface WebSearchSummary {
  providerId: string;
  payloadShape: SearchShape;
  queryScrubbedHash: string;
  sourceCount: number;
  latencyMs: number;
  chunkCount?: number;
  tokenBudgetUsed?: number;
  creditsConsumed?: number;
  error?: { kind: SearchErrorKind; providerId: string };
}

export interface WebSearchDisplay {
  providerId: string;
  providerDisplayName: string;
  queryScrubbed: string;
  response?: SearchResponse;
  error?: SearchError;
}

export interface WebSearchInput {
  t: TFunction;
  provider: SearchProviderRef;
  scrubbedMessages: ChatMessageWire[];
  trimmed: string;
  piiOff: boolean;
  routeIsLocal: boolean;
  profileId: string;
  sessionId: string | null;
  turnId: string;
  scrubberModel: string;
  activeLayers: string[];
  // On the pipeline route the search is a stage of its own: its status and
  // display go to the message's stages, its block to the external stage only.
  pipeline?: {
    setStatus: (s: 'running' | 'done' | 'errored' | 'stopped') => void;
    setDisplay: (d: WebSearchDisplay) => void;
  };
  // The user stopped the turn: the query is not sent, and a search the stop
  // ended is no failure to report.
  stopped?: () => boolean;
}

export interface WebSearchOutcome {
  scrubbedMessages: ChatMessageWire[];
  webSearchPayloadForTurn: WebSearchSummary | null;
  webSearchContextForPipeline: string | null;
  // The block's scrub replaced values under the turn's map.
  webSearchReplaced: boolean;
  webSearchUiPayload: WebSearchDisplay | null;
}

function isSearchError(e: unknown): e is SearchError {
  return e !== null && typeof e === 'object' && typeof (e as SearchError).kind === 'string' && typeof (e as SearchError).providerId === 'string';
}

// The results' block under the turn's map: a value of the user's that the
// results repeat keeps its placeholder, and no placeholder of theirs names
// another value. A block that could not be scrubbed may only reach the local
// model; with PII off it goes as it is.
async function scrubBlock(w: WebSearchInput, block: string): Promise<{ block: string; replaced: boolean }> {
  if (block === '' || w.piiOff) return { block, replaced: false };
  try {
    const r = await scrubIntoTurn({
      texts: [block],
      sessionId: w.sessionId,
      turnId: w.turnId,
      profileId: w.profileId,
      privacy: { scrubberModel: w.scrubberModel, userPiiBypass: false, activeLayers: w.activeLayers },
    });
    return { block: r.texts[0], replaced: r.replaced > 0 };
  } catch {
    return { block: w.routeIsLocal ? block : '', replaced: false };
  }
}

function searchSummary(response: SearchResponse, queryScrubbedHash: string): WebSearchSummary {
  const summary: WebSearchSummary = {
    providerId: response.providerId,
    payloadShape: response.shape,
    queryScrubbedHash,
    sourceCount: response.results.length,
    latencyMs: response.latencyMs,
  };
  if (response.shape === 'chunks') {
    summary.chunkCount = (response.chunks ?? []).length;
    if (typeof response.tokenBudgetUsed === 'number') summary.tokenBudgetUsed = response.tokenBudgetUsed;
  }
  if (typeof response.usage?.creditsConsumed === 'number') summary.creditsConsumed = response.usage.creditsConsumed;
  return summary;
}

// The web-search step of a turn: the scrubbed query goes out, the results
// come back as a context block scrubbed under the turn's map and put first in
// the messages (on the pipeline route handed to the external stage instead).
// Every failure is a toast; the turn goes on without it.
export async function webSearchStep(w: WebSearchInput): Promise<WebSearchOutcome> {
  const last = w.scrubbedMessages[w.scrubbedMessages.length - 1];
  const query = last ? last.content : w.trimmed;
  const queryScrubbedHash = await digestJson(query);
  const started = performance.now();
  const none: WebSearchOutcome = {
    scrubbedMessages: w.scrubbedMessages,
    webSearchPayloadForTurn: null,
    webSearchContextForPipeline: null,
    webSearchReplaced: false,
    webSearchUiPayload: null,
  };
  const base = { providerId: w.provider.id, providerDisplayName: w.provider.displayName, queryScrubbed: query };
  if (w.stopped?.()) return none;
  w.pipeline?.setStatus('running');
  let response: SearchResponse;
  try {
    response = await searchCall(w.provider, query, w.profileId, w.turnId);
  } catch (e) {
    if (w.stopped?.()) {
      w.pipeline?.setStatus('stopped');
      // The core tells a query that never left: the turn records no search.
      if (isSearchError(e) && e.unsent) return none;
      // The query had gone out: the turn's record says a search ran.
      const latencyMs = Math.round(performance.now() - started);
      return { ...none, webSearchPayloadForTurn: { providerId: w.provider.id, payloadShape: 'snippets', queryScrubbedHash, sourceCount: 0, latencyMs } };
    }
    w.pipeline?.setStatus('errored');
    if (!isSearchError(e)) {
      pushToast({ variant: 'warn', title: w.t('toasts.webSearch.failed_title'), message: w.t('toasts.webSearch.failed_detail', { provider: w.provider.displayName }) });
      return none;
    }
    pushToast({ variant: 'warn', ...searchErrorToast(w.t, e, w.provider.displayName) });
    const display: WebSearchDisplay = { ...base, error: e };
    w.pipeline?.setDisplay(display);
    return {
      ...none,
      webSearchPayloadForTurn: {
        providerId: w.provider.id,
        payloadShape: 'snippets',
        queryScrubbedHash,
        sourceCount: 0,
        latencyMs: Math.round(performance.now() - started),
        error: { kind: e.kind, providerId: e.providerId },
      },
      webSearchUiPayload: w.pipeline ? null : display,
    };
  }
  w.pipeline?.setStatus('done');
  w.pipeline?.setDisplay({ ...base, response });
  const summary = searchSummary(response, queryScrubbedHash);
  const { block, replaced } = await scrubBlock(w, webSearchContextBlock(response));
  const toMessages = block !== '' && !w.pipeline;
  return {
    scrubbedMessages: toMessages ? [{ role: 'system', content: block }, ...w.scrubbedMessages] : w.scrubbedMessages,
    webSearchPayloadForTurn: summary,
    webSearchContextForPipeline: w.pipeline && block !== '' ? block : null,
    webSearchReplaced: replaced,
    webSearchUiPayload: w.pipeline ? null : { ...base, response },
  };
}
