// External-only turns through the controller against a fake core: what
// leaves, what is shown, sealed and recorded, the PII-off confirmation, the
// provider's failures and the fallback when no chat key is left.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { isolate } from '../../i18n/format';
import { tables } from '../../i18n/tables';
import { makeT } from '../../i18n/translate';
import { installExternalRoutes } from '../../providers/install';
import { corpusStore } from '../../stores/corpusStore';
import { personaStore } from '../../stores/personaStore';
import { ensureCurrentSession, locateSession, sessionStore, setEngineChoice } from '../../stores/sessionStore';
import { privacyStore } from '../../stores/privacyStore';
import { FakeCore } from '../../test/fakeCore';
import { until } from '../../test/until';
import { toastStore } from '../../toasts/toastStore';
import { EXTERNAL_CHAT_DELTA_EVENT, INFERENCE_STREAM_EVENT } from '../streamClient';
import { TurnController } from './controller';
import { setRouteResolver } from './route';

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;

// The provider's side of one turn: deltas sent after the start call, or a
// refused start.
type Provider = { deltas?: Json[]; startRejects?: Json };

function externalCore(provider: Provider, opts: { keys?: string[] } = {}) {
  const core = new FakeCore().install();
  const rows: Json[] = [];
  const seals: Json[] = [];
  const lines: Json[] = [];
  const keys = (opts.keys ?? ['claude']).map((providerId) => ({ profileId: 'p', providerId, keyName: 'main' }));
  core.extra.provider_key_list_status = () => ({ activeKeys: keys });
  core.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
  core.extra.verify_local_model_loaded = (a) => ({ kind: 'match', loaded: a.intendedModel });
  core.extra.privacy_filter_scrub = (a) => {
    const text = String((a.request as Json).text).replace('alice@example.com', '[EMAIL_01]');
    return {
      cleanText: text, piiCount: 1, categoryCounts: { EMAIL: 1 }, roundtripMapHash: 'm', cleanQueryHash: 'c', queryHash: 'q',
      activeLayerManifest: { activeLayers: ['global'], disabledCategories: [], enabledParserOverlays: [], layerHash: 'h' },
    };
  };
  core.extra.privacy_filter_reverse_substitute = (a) => ({ revealedText: String((a.request as Json).text).replace('[EMAIL_01]', 'alice@example.com') });
  core.extra.privacy_filter_seal_event = (a) => {
    seals.push(a.request as Json);
    return { eventType: (a.request as Json).eventType, sealHash: 'ab'.repeat(32), chainPosition: 1, timestampMs: 1, bytesWritten: 1 };
  };
  core.extra.external_chat_start = (a) => {
    if (provider.startRejects) throw provider.startRejects;
    const turnId = (a.request as Json).turnId;
    setTimeout(() => {
      for (const d of provider.deltas ?? []) core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: turnId, ...d });
    }, 0);
    return { turnId, accepted: true };
  };
  core.extra.start_inference_stream = () => {
    setTimeout(() => {
      core.emit(INFERENCE_STREAM_EVENT, { type: 'token', requestId: 'r1', text: 'local answer' });
      core.emit(INFERENCE_STREAM_EVENT, { type: 'done', requestId: 'r1', totalTokens: 1 });
    }, 0);
    return { requestId: 'r1' };
  };
  core.extra.interaction_log_append = (a) => {
    rows.push(JSON.parse(String(a.jsonLine)));
    return null;
  };
  core.extra.sessions_append = (a) => {
    lines.push(JSON.parse(String(a.line)));
    return null;
  };
  for (const c of ['sessions_create_meta', 'sessions_update_meta']) core.extra[c] = () => null;
  const c = new TurnController(
    () => ({ selectedModel: 'llama3:8b', baseUrl: 'http://127.0.0.1:11434', profileId: 'p', localModelSyncKeepAlive: '10m', t }),
    (cb) => cb(),
  );
  const answer = () => c.store.get().messages.find((m) => m.role === 'assistant');
  return { core, c, rows, seals, lines, answer };
}

const text = (...chunks: string[]) => chunks.map((c) => ({ kind: 'text_chunk', text: c }));
const END = { kind: 'stream_end', stop_reason: 'end_turn', usage: { inputTokens: 1, outputTokens: 2 } };

async function send(env: ReturnType<typeof externalCore>, input = 'mail alice@example.com today') {
  const id = ensureCurrentSession();
  await setEngineChoice(id, 'external_only');
  env.c.setInput(input);
  await env.c.handleSend();
  return id;
}

beforeEach(() => {
  sessionStore.reset();
  privacyStore.reset();
  toastStore.reset();
  installExternalRoutes();
});
afterEach(() => {
  setRouteResolver(null);
  delete window.__ipc;
});

describe('an external-only turn', () => {
  it('sends placeholders only, restores the answer, discloses the redaction and records api rows', async () => {
    const env = externalCore({ deltas: [...text('Will write to ', '[EMAIL_01]', '.'), END] });
    await send(env);
    const { core, rows, seals, lines } = env;
    // The gate never runs on an external-only chat.
    expect(core.called('verify_local_model_loaded')).toBe(0);
    expect(core.called('start_inference_stream')).toBe(0);
    const req = core.calls.find((x) => x.name === 'external_chat_start')!.args.request as Json;
    expect(req).toMatchObject({ providerId: 'claude', model: 'claude-opus-4-8', profileId: 'p', maxTokens: 4096 });
    expect(req.messages).toEqual([{ role: 'user', content: 'mail [EMAIL_01] today' }]);
    expect(JSON.stringify(req)).not.toContain('alice@example.com');

    const answer = env.answer()!;
    expect(answer).toMatchObject({ content: 'Will write to alice@example.com.', streaming: false });
    expect(answer.errorMessage).toBeUndefined();
    expect(answer.scrubDisclosure).toEqual({ scrubbedText: 'mail [EMAIL_01] today', rawCategoryCounts: { EMAIL: 1 }, activeLayers: ['global'], piiCount: 1 });

    expect(seals.map((s) => s.eventType)).toEqual(['audit.ai_chat.send', 'audit.ai_chat.receive']);
    expect(seals[0]).toMatchObject({ inferenceModel: 'LOCAL_DISABLED', externalProviderId: 'claude', externalModelId: 'claude-opus-4-8', routeDestination: 'claude' });
    expect(rows.map((r) => [r.direction, r.actor, r.model, r.content])).toEqual([
      ['user_to_api', 'user', null, 'mail alice@example.com today'],
      ['api_to_local', 'api_model', { name: 'claude/claude-opus-4-8', route: 'api', version: '' }, 'Will write to alice@example.com.'],
    ]);
    expect(lines.map((l) => l.role)).toEqual(['user', 'assistant']);
    expect(lines[1].scrubDisclosure).toEqual(answer.scrubDisclosure);
    // The answer is kept under the provider's model that wrote it, not the
    // local model the chat has selected.
    expect(lines[1]).toMatchObject({ provider: 'claude', model: 'claude-opus-4-8' });
  });

  // The user's own bracketed text comes back as a placeholder the map
  // holds, restored as typed: only a placeholder no map holds is made up.
  it.each([
    ["the user's own bracketed text", '[QUOTED_PLACEHOLDER_01]', '[REF_01]', 0, false],
    ['a placeholder the model made up', '[PERSON_07]', '[PERSON_07]', 1, true],
  ])('an answer with %s warns of a made-up placeholder only when no map holds it', async (_, sent, shown, unmapped, warns) => {
    const env = externalCore({ deltas: [...text('Seen: [EMAIL_01] ', sent), END] });
    env.core.extra.privacy_filter_reverse_substitute = (a) => ({
      revealedText: String((a.request as Json).text).replace('[EMAIL_01]', 'alice@example.com').replace(sent, shown),
      unmappedPlaceholderCount: unmapped,
      paraphrasedAwayCount: 0,
      mapExisted: true,
    });
    await send(env, 'mail alice@example.com [REF_01]');
    const answer = env.answer()!;
    expect(answer.content).toBe(`Seen: alice@example.com ${shown}`);
    expect(answer.pii?.hadHallucinatedPlaceholder).toBe(warns);
  });

  it('falls back to local, warns, and the chat takes the route the turn took', async () => {
    const env = externalCore({}, { keys: ['brave_search'] });
    const id = ensureCurrentSession();
    await setEngineChoice(id, 'external_only');
    env.c.setInput('hello');
    const turn = env.c.handleSend();
    // Fallen back to the local route, the turn asks before it searches.
    await until(() => env.c.store.get().pendingSearchWithPiiConfirm !== null, 'the search review');
    expect(env.core.called('external_search')).toBe(0);
    env.c.store.get().pendingSearchWithPiiConfirm!.onLocal();
    await turn;
    expect(env.core.called('external_chat_start')).toBe(0);
    expect(env.answer()!.content).toBe('local answer');
    expect(toastStore.get().toasts.map((x) => x.title)).toContain('External provider unavailable');
    expect(locateSession(id)!.meta).toMatchObject({ engineChoice: 'local_only', externalSelection: null });
    expect(env.rows.map((r) => r.direction)).toEqual(['user_to_local', 'local_to_user']);
  });
});

describe('PII-off before an external send', () => {
  beforeEach(() => {
    privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: Date.now() + 86_400_000 } }));
  });

  it('asks, and on cancel withdraws the turn without sending, sealing or recording', async () => {
    const env = externalCore({ deltas: [...text('x'), END] });
    const turn = send(env);
    await until(() => env.c.store.get().pendingExternalConfirm !== null, 'the confirmation');
    expect(env.c.store.get().pendingExternalConfirm).toMatchObject({ titleKey: 'privacyFilter.externalSendPiiOff.title', riskLabelKey: 'privacyFilter.externalSendPiiOff.risk' });
    env.c.store.get().pendingExternalConfirm!.onCancel();
    await turn;
    // Nothing stays behind for a later turn to carry; the text goes back to
    // the composer and a notice says why.
    expect(env.c.store.get()).toMatchObject({ messages: [], input: 'mail alice@example.com today' });
    expect(toastStore.get().toasts.map((x) => x.message)).toContain('Not sent: you cancelled sending with the Privacy Filter off.');
    expect(env.core.called('external_chat_start')).toBe(0);
    expect([env.seals, env.rows, env.lines]).toEqual([[], [], []]);
    expect(env.c.store.get().isStreaming).toBe(false);
  });

  it('on confirm sends the text as typed, unscrubbed and marked as bypassed', async () => {
    const env = externalCore({ deltas: [...text('ok'), END] });
    const turn = send(env);
    await until(() => env.c.store.get().pendingExternalConfirm !== null, 'the confirmation');
    env.c.store.get().pendingExternalConfirm!.onConfirm();
    await turn;
    expect(env.core.called('privacy_filter_scrub')).toBe(0);
    const req = env.core.calls.find((x) => x.name === 'external_chat_start')!.args.request as Json;
    expect(req.messages).toEqual([{ role: 'user', content: 'mail alice@example.com today' }]);
    expect(env.answer()).toMatchObject({ content: 'ok', pii: { count: 0, bypassed: true } });
    expect(env.answer()!.scrubDisclosure).toBeUndefined();
    expect(env.seals[0]).toMatchObject({ scrubberModel: 'PII_OFF', userPiiBypass: true });
  });
});

// Half of a surrogate pair makes a text one the filter cannot read: the turn
// sends nothing anywhere, keeps its route, and says which text held it back.
describe('a turn holding a text the filter cannot read', () => {
  const notChecked = (to: string, what: string, unit: string) =>
    `Not sent to ${to}: the Privacy Filter could not check ${what}, as it holds a broken character (\u2068${unit}\u2069).`;
  const BROKEN_MESSAGE = 'Not sent: the message holds a broken character (half of a surrogate pair) that cannot be saved. Remove it and send again.';
  const cases: { name: string; input?: string; answerer?: string; passage?: string; local?: boolean; notice: string | null }[] = [
    // A message the transcript cannot keep is refused before the turn takes any route.
    { name: 'the message', input: 'mail alice@example.com \ud800 today', notice: BROKEN_MESSAGE },
    { name: "the persona's prompt", answerer: 'Sign as \udc01 ops', notice: notChecked('Claude', "the persona's prompt", 'U+DC01') },
    { name: 'a passage of the documents', passage: 'Ask bob \udbff', notice: notChecked('Claude', 'a passage of your documents', 'U+DBFF') },
    { name: 'the message on the local route', input: 'hi \ud83d', local: true, notice: BROKEN_MESSAGE },
    { name: 'whole characters outside the first plane', input: 'mail alice@example.com \ud83d\ude00', answerer: 'Sign \u{1F600}', notice: null },
  ];
  afterEach(() => {
    personaStore.reset();
    corpusStore.reset();
  });

  it.each(cases)('$name', async (k) => {
    const env = externalCore({ deltas: [...text('ok'), END] });
    if (k.answerer !== undefined) {
      personaStore.update((s) => ({
        ...s,
        registry: s.registry.map((p) => (p.id === 'default' ? { ...p, prompts: { ...p.prompts, answerer: k.answerer! } } : p)),
      }));
    }
    if (k.passage !== undefined) {
      env.core.extra.rag_query = () => [{ chunkId: 'c1', docId: 'd1', docPath: 'notes.md', text: k.passage, distance: 0.1, charStart: 0, charEnd: 9 }];
      corpusStore.set({
        ...corpusStore.get(),
        corpora: [{ id: 'c', title: 'Notes', embedModel: 'nomic-embed-text', embedDim: 768, createdAt: '', updatedAt: '', docCount: 1, chunkCount: 1, lastIndexedAt: null }],
        activeCorpusId: 'c',
        ragEnabledForActiveSession: true,
      });
    }
    const input = k.input ?? 'mail alice@example.com today';
    const id = ensureCurrentSession();
    await setEngineChoice(id, k.local ? 'local_only' : 'external_only');
    env.c.setInput(input);
    await env.c.handleSend();
    const left = ['privacy_filter_scrub', 'external_chat_start', 'start_inference_stream', 'external_search'].filter((n) => env.core.called(n) > 0);
    if (k.notice === null) {
      expect(left).toEqual(['privacy_filter_scrub', 'external_chat_start']);
      expect(env.answer()).toMatchObject({ content: 'ok', streaming: false });
      return;
    }
    // Not even the filter was asked: nothing of the turn left the page.
    expect(left).toEqual([]);
    expect(toastStore.get().toasts.map((x) => x.message)).toContain(k.notice);
    expect(env.c.store.get()).toMatchObject({ messages: [], input, isStreaming: false });
    expect([env.seals, env.rows, env.lines]).toEqual([[], [], []]);
    expect(locateSession(id)!.meta).toMatchObject({ engineChoice: k.local ? 'local_only' : 'external_only' });
  });
});

describe('an external turn the provider fails', () => {
  const cases: [string, Provider, string][] = [
    // The provider is named as the route shows it, never the local runtime.
    ['a refused key at the start', { startRejects: { kind: 'key_invalid', provider_id: 'claude' } }, 'Claude did not accept the API key.'],
    [
      'a rate limit with a retry time',
      { deltas: [{ kind: 'stream_error', error: { kind: 'rate_limited', provider_id: 'claude', retry_after_ms: 30000 } }] },
      'Claude answered with status 429. Too many requests. Try again in 30 s.',
    ],
    [
      'a rate limit without one',
      { deltas: [{ kind: 'stream_error', error: { kind: 'rate_limited', provider_id: 'claude', retry_after_ms: null } }] },
      'Claude answered with status 429. Too many requests.',
    ],
    ...[500, 502, 503].map((status): [string, Provider, string] => [
      `a server error ${status}`,
      { deltas: [{ kind: 'stream_error', error: { kind: 'transient', provider_id: 'claude', http_status: status } }] },
      `Claude answered with status ${status}.`,
    ]),
    [
      'a used-up quota',
      { deltas: [{ kind: 'stream_error', error: { kind: 'quota_exhausted', provider_id: 'claude' } }] },
      'Claude could not answer. The quota of this key is used up.',
    ],
    [
      'a cut stream',
      { deltas: [...text('Half'), { kind: 'stream_error', error: { kind: 'network', provider_id: 'claude', detail: 'stream read failed: connection reset' } }] },
      'Could not reach Claude.',
    ],
    [
      'a malformed event',
      { deltas: [{ kind: 'stream_error', error: { kind: 'wire_format', provider_id: 'claude', detail: 'SSE JSON parse failed' } }] },
      'The answer from Claude could not be read (\u2068SSE JSON parse failed\u2069).',
    ],
  ];
  // A start the core refused sent nothing: the turn records no send and no
  // exchange, only its end.
  it.each(cases)('%s ends the turn with its message and whole records', async (_n, provider, message) => {
    const refused = provider.startRejects !== undefined;
    const env = externalCore(provider);
    await send(env);
    const answer = env.answer()!;
    expect(answer).toMatchObject({ streaming: false, errorMessage: message });
    expect(toastStore.get().toasts.find((x) => x.title === 'Inference failed')?.message).toBe(isolate(message));
    expect(env.seals.find((s) => s.eventType === 'audit.ai_chat.receive')).toMatchObject({ riskTier: 'medium', approved: false });
    expect(env.seals.map((s) => s.eventType)).toEqual([...(refused ? [] : ['audit.ai_chat.send']), 'audit.ai_chat.receive']);
    expect(env.rows.map((r) => r.direction)).toEqual(refused ? [] : ['user_to_api', 'api_to_local']);
    expect(env.lines.map((l) => [l.role, l.provider, l.model, l.errorMessage])).toEqual([
      ['user', undefined, undefined, undefined],
      ['assistant', 'claude', 'claude-opus-4-8', message],
    ]);
    expect(env.c.store.get().isStreaming).toBe(false);
  });
});
