import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../../i18n/tables';
import { makeT } from '../../i18n/translate';
import { corpusStore, metaText, reindexCorpus, type CorpusMeta } from '../../stores/corpusStore';
import { FakeCore } from '../../test/fakeCore';
import { toastStore } from '../../toasts/toastStore';
import { digestJson, digestText } from '../../stores/appCommands';
import {
  retrievalStep,
  sealAugmentedInference,
  searchErrorFrom,
  searchErrorHint,
  searchErrorToast,
  webSearchContextBlock,
  type RetrievedChunk,
  type SearchErrorKind,
  webSearchStep,
} from './context';

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;

const corpus: CorpusMeta = {
  id: '1765000000000_abc123',
  title: 'Project notes',
  embedModel: 'nomic-embed-text',
  embedDim: 768,
  createdAt: '2026-12-01T10:00:00.000Z',
  updatedAt: '2026-12-01T10:00:00.000Z',
  docCount: 0,
  chunkCount: 20,
  lastIndexedAt: null,
};

const chunk = (id: string, path: string, text: string): RetrievedChunk => ({
  chunkId: id,
  docId: `d-${path}`,
  docPath: path,
  text,
  distance: 0.1,
  charStart: 0,
  charEnd: text.length,
});

describe('web search context block', () => {
  it('numbers snippet results and ends with the citation instruction', () => {
    const block = webSearchContextBlock({
      providerId: 'brave_search',
      shape: 'snippets',
      latencyMs: 5,
      results: [
        { title: 'Alpha', url: 'https://a.example/x', sourceHost: 'a.example', snippet: 'first' },
        { title: 'Beta', url: 'https://b.example/y', sourceHost: 'b.example', snippet: '' },
      ],
    });
    expect(block).toBe(
      'Web search results for context (provider: brave_search, scrubbed query):\n\n' +
        '[1] Alpha — a.example\nfirst\n\n' +
        '[2] Beta — b.example\n\n' +
        'Cite sources using bracketed numbers [N] in your response.',
    );
  });

  it('groups chunk texts under their result and lists results without chunks bare', () => {
    const block = webSearchContextBlock({
      providerId: 'tavily',
      shape: 'chunks',
      latencyMs: 5,
      results: [
        { title: 'Alpha', url: 'https://a.example/x', sourceHost: 'a.example' },
        { title: 'Beta', url: 'https://b.example/y', sourceHost: 'b.example' },
      ],
      chunks: [
        { sourceUrl: 'https://a.example/x', text: 'one' },
        { sourceUrl: 'https://elsewhere.example/', text: 'orphan' },
        { sourceUrl: 'https://a.example/x', text: 'two' },
      ],
    });
    expect(block).toContain('[1] Alpha — a.example\none\n\ntwo\n\n[2] Beta — b.example\n\nCite');
    expect(block).not.toContain('orphan');
  });

  it('is empty without results', () => {
    expect(webSearchContextBlock({ providerId: 'tavily', shape: 'chunks', latencyMs: 1, results: [], chunks: [] })).toBe('');
  });
});

describe('search errors', () => {
  const table: [SearchErrorKind, string, string][] = [
    ['key_invalid', 'Search unavailable — API key invalid (brave_search)', 'Brave Search rejected the API key. Answering without web context.'],
    ['query_invalid', 'Search unavailable — query rejected by provider (brave_search)', 'Brave Search rejected the query. Answering without web context.'],
    ['rate_limited', 'Search unavailable — rate limited (brave_search)', 'Brave Search is rate-limited. Answering without web context.'],
    ['quota_exhausted', 'Search unavailable — quota exhausted (brave_search)', 'Brave Search quota exhausted. Answering without web context.'],
    ['transient', 'Search unavailable — provider error (brave_search)', 'Brave Search returned a server error. Answering without web context.'],
    ['network', 'Search unavailable — network error (brave_search)', 'Brave Search could not be reached. Answering without web context.'],
    [
      'wire_format',
      'Search unavailable — brave_search responded but the format could not be parsed (likely API spec drift)',
      'Brave Search responded but the response could not be parsed (likely API spec drift). Answering without web context.',
    ],
  ];
  it.each(table)('%s has its stage hint and toast', (kind, hint, toast) => {
    const err = searchErrorFrom({ kind, provider_id: 'brave_search' }, 'brave_search');
    expect(err.kind).toBe(kind);
    expect(searchErrorHint(t, err)).toBe(hint);
    expect(searchErrorToast(t, err, 'Brave Search')).toEqual({ title: 'Web search unavailable', message: toast });
  });

  it('converts the core rejection keys and folds the unknown into network', () => {
    expect(searchErrorFrom({ kind: 'rate_limited', provider_id: 'tavily', retry_after_ms: 1500 }, 'x')).toEqual({
      kind: 'rate_limited',
      providerId: 'tavily',
      retryAfterMs: 1500,
    });
    expect(searchErrorFrom({ kind: 'transient', provider_id: 'tavily', http_status: 503 }, 'x').httpStatus).toBe(503);
    expect(searchErrorFrom({ kind: 'not_configured', provider_id: 'tavily', detail: 'no key' }, 'x')).toEqual({
      kind: 'network',
      providerId: 'tavily',
      detail: 'no key',
    });
    expect(searchErrorFrom('socket closed', 'tavily')).toEqual({ kind: 'network', providerId: 'tavily', detail: 'socket closed' });
    expect(searchErrorFrom({ kind: 'rate_limited' }, 'tavily').kind).toBe('network');
  });
});

describe('retrieval step', () => {
  let core: FakeCore;
  let rows: Json[];
  let chunks: RetrievedChunk[];
  const base = [
    { role: 'system' as const, content: 'persona' },
    { role: 'user' as const, content: 'earlier' },
    { role: 'assistant' as const, content: 'reply' },
    { role: 'user' as const, content: 'What is the plan?' },
  ];
  beforeEach(() => {
    core = new FakeCore().install();
    rows = [];
    chunks = [chunk('c2', 'notes/b.md', 'Beta text'), chunk('c1', 'a.txt', 'Alpha text')];
    core.extra.rag_query = () => chunks;
    core.extra.interaction_log_append = (a) => {
      rows.push(JSON.parse(String(a.jsonLine)));
      return null;
    };
    corpusStore.set({ ...corpusStore.get(), corpora: [corpus], activeCorpusId: corpus.id, ragEnabledForActiveSession: true });
  });
  afterEach(() => {
    corpusStore.reset();
    toastStore.reset();
  });
  const run = (sessionId: string | null = 's1') =>
    retrievalStep({ t, trimmed: 'What is the plan?', sendMessages: base, systemCount: 1, sessionId });

  it('puts the prefix after the persona and gives the record the turn seals and writes once its request left', async () => {
    const { messages: out, record, passagesAt } = await run();
    expect(out.map((m) => m.role)).toEqual(['system', 'system', 'user', 'assistant', 'user']);
    expect(passagesAt).toBe(1);
    expect(out[0].content).toBe('persona');
    expect(out[1].content).toBe(
      'You have access to documents from the user\'s corpus "Project notes". Ground your answer in the provided documents. ' +
        'Cite every claim that comes from these documents using the [doc_path] format. If the documents do not answer the question, say so explicitly.' +
        '\n\n[notes/b.md]\nBeta text\n\n[a.txt]\nAlpha text',
    );
    expect(core.calls.find((c) => c.name === 'rag_query')!.args).toEqual({ id: corpus.id, queryText: 'What is the plan?', topK: 5 });
    await expect.poll(() => core.sealTypes()).toContain('audit.rag.query_executed');
    // No inference started yet: a withdrawn turn leaves neither the seal nor the row.
    expect(core.sealTypes()).not.toContain('audit.rag.augmented_inference_started');
    expect(rows).toHaveLength(0);
    const startedPayloadHash = await digestJson({ session_id: 's1', corpus_id: corpus.id, retrieved_chunk_ids_hash: await digestText('c1,c2') });
    expect(record).toEqual({ content: out[1].content, startedPayloadHash });
    expect(await sealAugmentedInference(record!)).toBe('f'.repeat(64));
    expect(core.seals.at(-1)).toMatchObject({ eventType: 'audit.rag.augmented_inference_started', payloadHash: startedPayloadHash });
  });

  it('zero chunks seal the query only; Use docs off or no session skip the rest', async () => {
    chunks = [];
    expect(await run()).toEqual({ messages: base, record: null, passagesAt: null });
    await expect.poll(() => core.sealTypes()).toEqual(['audit.rag.query_executed']);

    chunks = [chunk('c1', 'a.txt', 'x')];
    const sessionless = await run(null);
    expect(sessionless.messages.length).toBe(5);
    expect(sessionless.record).toBeNull();

    corpusStore.update((s) => ({ ...s, ragEnabledForActiveSession: false }));
    const before = core.called('rag_query');
    expect(await run()).toEqual({ messages: base, record: null, passagesAt: null });
    expect(core.called('rag_query')).toBe(before);
  });

  it('a failing query shows a toast and keeps the messages', async () => {
    core.failing.add('rag_query');
    expect(await run()).toEqual({ messages: base, record: null, passagesAt: null });
    expect(toastStore.get().toasts[0]).toMatchObject({ variant: 'error', title: 'Query failed' });
  });
});

describe('corpus re-index', () => {
  it('follows progress events and writes the new counts into the meta', async () => {
    const core = new FakeCore().install();
    const written: string[] = [];
    let seenProgress: unknown = undefined;
    core.extra.rag_reindex = async () => {
      core.emit(`rag://reindex/${corpus.id}`, { docIndex: 1, docCount: 2, chunksEmbedded: 3 });
      seenProgress = corpusStore.get().reindexProgress[corpus.id];
      return { docsScanned: 2, docsChanged: 2, docsRemoved: 0, chunksAdded: 10, chunksRemoved: 4, embedFailures: 0, durationMs: 7, fileErrors: [], docCount: 2, chunkCount: 26 };
    };
    core.extra.rag_update_meta = (a) => {
      written.push(String(a.metaRaw));
      return null;
    };
    corpusStore.set({ ...corpusStore.get(), corpora: [corpus] });
    await reindexCorpus(corpus.id);
    expect(seenProgress).toEqual({ docIndex: 1, docCount: 2, chunksEmbedded: 3 });
    const after = corpusStore.get();
    expect(after.reindexingIds).toEqual([]);
    expect(after.corpora[0]).toMatchObject({ docCount: 2, chunkCount: 26 });
    expect(after.corpora[0].lastIndexedAt).not.toBeNull();
    expect(written).toEqual([metaText(after.corpora[0])]);
    expect(Object.keys(JSON.parse(written[0]))).toEqual([
      'id', 'title', 'embedModel', 'embedDim', 'createdAt', 'updatedAt', 'docCount', 'chunkCount', 'lastIndexedAt',
    ]);
    await expect.poll(() => core.sealTypes().filter((s) => s.includes('reindex'))).toEqual(['audit.rag.reindex_started', 'audit.rag.reindex_completed']);
    // The core knows the record of the run's end by this very text (its
    // figures in this order), and keeps the run followed until it comes.
    expect(core.seals.at(-1)!.payloadHash).toBe(
      await digestText(
        `{"corpus_id":"${corpus.id}","docs_scanned":2,"docs_changed":2,"docs_removed":0,"chunks_added":10,"chunks_removed":4,"embed_failures":0,"duration_ms":7}`,
      ),
    );
    corpusStore.reset();
  });

  // The start is sealed ahead of the run; a run that is refused or fails is
  // followed by the record of its failure, after the start.
  it.each([
    ['is refused', 'reindex already running for this corpus (nomic-embed-text)'],
    ['fails', 'Failed to write index: No space left on device'],
  ])('a run that %s is recorded as failed after its start', async (_name, reason) => {
    const core = new FakeCore().install();
    core.extra.rag_reindex = () => {
      throw Object.assign(new Error('r'), { value: reason });
    };
    corpusStore.set({ ...corpusStore.get(), corpora: [corpus] });
    await expect(reindexCorpus(corpus.id)).rejects.toBe(reason);
    expect(corpusStore.get().reindexingIds).toEqual([]);
    await expect.poll(() => core.sealTypes()).toEqual(['audit.rag.reindex_started', 'audit.rag.reindex_started.failed']);
    expect(core.seals[1]).toEqual({
      eventType: 'audit.rag.reindex_started.failed',
      payload: { corpus_id: corpus.id, embed_model: 'nomic-embed-text', followsSeal: 'f'.repeat(64), reason },
      riskTier: 'low',
      approved: false,
    });
    corpusStore.reset();
  });
});

describe('web search step', () => {
  const brave = { id: 'brave_search', displayName: 'Brave Search', searchAdapterKind: 'brave_search' };
  const answer = {
    providerId: 'brave_search',
    shape: 'snippets',
    latencyMs: 42,
    results: [{ title: 'Launch news', url: 'https://news.example/a', sourceHost: 'news.example', snippet: 'Ada said March' }],
  };
  const input = (over: Record<string, unknown> = {}) => ({
    t,
    provider: brave,
    scrubbedMessages: [{ role: 'user' as const, content: 'when does [PERSON_01] launch' }],
    trimmed: 'when does Ada launch',
    piiOff: false,
    routeIsLocal: false,
    profileId: 'p1',
    sessionId: 's1',
    turnId: 'turn1',
    scrubberModel: 'ZARN_PII_BUILTIN_v1',
    activeLayers: ['global'],
    ...over,
  });
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore().install();
    core.extra.external_search = () => answer;
    core.extra.privacy_filter_scrub = (a) => ({ cleanText: String((a.request as Json).text).replace('Ada', '[PERSON_01]'), piiCount: 1 });
  });
  afterEach(() => toastStore.reset());

  it('sends the scrubbed query and puts the scrubbed block first', async () => {
    const out = await webSearchStep(input());
    expect(core.calls.find((c) => c.name === 'external_search')!.args).toEqual({
      request: { profileId: 'p1', providerId: 'brave_search', query: 'when does [PERSON_01] launch' , turnId: 'turn1' },
    });
    expect(out.scrubbedMessages[0].content).toContain('[1] Launch news — news.example\n[PERSON_01] said March');
    // Under the turn's own map, so the user's values keep their placeholders.
    const scrubbed = core.calls.find((c) => c.name === 'privacy_filter_scrub')!.args.request as Json;
    expect(scrubbed).toMatchObject({ turnId: 'turn1', sessionId: 's1', texts: [expect.stringContaining('Ada said March')] });
    expect(out.webSearchReplaced).toBe(true);
    expect(out.webSearchPayloadForTurn).toMatchObject({ providerId: 'brave_search', payloadShape: 'snippets', sourceCount: 1, latencyMs: 42 });
    expect(out.webSearchPayloadForTurn!.queryScrubbedHash).toMatch(/^[0-9a-f]{64}$/);
    expect(out.webSearchUiPayload).toMatchObject({ providerDisplayName: 'Brave Search', response: answer });
  });

  it('drops a block whose scrub failed unless the route is local', async () => {
    core.failing.add('privacy_filter_scrub');
    expect((await webSearchStep(input())).scrubbedMessages).toHaveLength(1);
    const local = await webSearchStep(input({ routeIsLocal: true }));
    expect(local.scrubbedMessages[0].content).toContain('Ada said March');
  });

  it('a provider error is a toast and an error summary; the turn keeps its messages', async () => {
    core.extra.external_search = () => {
      throw { kind: 'rate_limited', provider_id: 'brave_search', retry_after_ms: 900 };
    };
    const out = await webSearchStep(input());
    expect(out.scrubbedMessages).toHaveLength(1);
    expect(out.webSearchPayloadForTurn).toMatchObject({ sourceCount: 0, payloadShape: 'snippets', error: { kind: 'rate_limited', providerId: 'brave_search' } });
    expect(out.webSearchUiPayload?.error?.kind).toBe('rate_limited');
    expect(toastStore.get().toasts[0]).toMatchObject({ title: 'Web search unavailable', message: 'Brave Search is rate-limited. Answering without web context.' });
  });
});
