// The user's word over a turn, through the controller against a fake core:
// a turn withdrawn before its request leaves nothing a later request could
// carry; on the local-only route a web search waits for the user's yes; a
// stop at any step ends the turn and starts nothing after it.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../../i18n/tables';
import { makeT } from '../../i18n/translate';
import { installExternalRoutes } from '../../providers/install';
import { ensureCurrentSession, sessionStore, setEngineChoice, type EngineChoice } from '../../stores/sessionStore';
import { privacyStore } from '../../stores/privacyStore';
import { corpusStore, type CorpusMeta } from '../../stores/corpusStore';
import { FakeCore } from '../../test/fakeCore';
import { until } from '../../test/until';
import { toastStore } from '../../toasts/toastStore';
import { EXTERNAL_CHAT_DELTA_EVENT, INFERENCE_STREAM_EVENT } from '../streamClient';
import { TurnController } from './controller';
import { setRouteResolver } from './route';

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;

// One stream's script: its tokens, then done, or held open until stopped;
// `connecting`: held while its connection is made, so a stop keeps the
// request from being written and the core's last item says so.
type Stream = { tokens?: string[]; hang?: boolean; connecting?: boolean };

interface Options {
  keys?: string[];
  // The web search's connection is still being made when the stop comes.
  search?: 'connecting';
  verify?: string[];
  injection?: string[];
  local?: Stream[];
  external?: Stream[];
}

function turnCore(o: Options = {}) {
  const core = new FakeCore().install();
  const rows: Json[] = [];
  const seals: Json[] = [];
  const lines: Json[] = [];
  // Sessions saved to disk, as their meta records.
  const metas: Json[] = [];
  // The scrub maps the core holds, as session/turn.
  const maps = new Set<string>();
  // Everything that left for a provider or the runtime, in order.
  const sent: { to: string; body: string }[] = [];
  // A held command (its nth call) waits until released; `reached` tells it
  // was called. `after` runs once a command's nth call has its answer, before
  // the page receives it.
  const held = new Map<string, { nth: number; reached: boolean; release: () => void; gate: Promise<void> }>();
  const calls = new Map<string, number>();
  let after: { name: string; nth: number; run: () => void } | null = null;
  const hold = (name: string, nth = 1) => {
    let release = () => {};
    const gate = new Promise<void>((r) => (release = r));
    held.set(name, { nth, reached: false, release, gate });
  };
  const wrap = (name: string, fn: (a: Json) => unknown) => {
    core.extra[name] = async (a) => {
      const n = (calls.get(name) ?? 0) + 1;
      calls.set(name, n);
      const h = held.get(name);
      if (h && h.nth === n) {
        h.reached = true;
        await h.gate;
      }
      const out = fn(a);
      if (after && after.name === name && after.nth === n) after.run();
      return out;
    };
  };
  // The core keeps the user's stop per turn id and sends no request of a
  // stopped turn; one that arrives after the stop is refused.
  const stoppedTurns = new Set<string>();
  const refusedUnlessRunning = (turnId: unknown, refusal: unknown) => {
    if (typeof turnId === 'string' && stoppedTurns.has(turnId)) throw refusal;
  };
  const STOPPED_ERROR = (provider: string) => ({ kind: 'network', provider_id: provider, detail: 'stopped by the user' });
  // A search of a stopped turn is never written, and its error says so.
  const SEARCH_STOPPED = { ...STOPPED_ERROR('brave_search'), unsent: true };
  let searchConnecting: (() => void) | null = null;
  const keys = (o.keys ?? ['claude', 'brave_search']).map((providerId) => ({ profileId: 'p', providerId, keyName: 'main' }));
  const verify = [...(o.verify ?? ['match'])];
  const injection = [...(o.injection ?? ['SAFE'])];
  const local = [...(o.local ?? [])];
  const external = [...(o.external ?? [])];
  wrap('provider_key_list_status', () => ({ activeKeys: keys }));
  core.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
  core.extra.verify_local_model_loaded = (a) => {
    const kind = verify.length > 1 ? verify.shift()! : verify[0];
    return kind === 'match' ? { kind, loaded: a.intendedModel } : { kind, intended: a.intendedModel };
  };
  wrap('privacy_filter_scrub', (a) => {
    const r = a.request as Json;
    const text = String(r.text).replace('alice@example.com', '[EMAIL_01]');
    const n = text === r.text ? 0 : 1;
    if (n > 0) maps.add(`${r.sessionId}/${r.turnId}`);
    return {
      cleanText: text, piiCount: n, categoryCounts: n ? { EMAIL: 1 } : {}, roundtripMapHash: 'm', cleanQueryHash: 'c', queryHash: 'q',
      activeLayerManifest: { activeLayers: ['global'], disabledCategories: [], enabledParserOverlays: [], layerHash: 'h' },
    };
  });
  core.extra.privacy_filter_reverse_substitute = (a) => {
    const r = a.request as Json;
    maps.delete(`${r.sessionId}/${r.turnId}`);
    return { revealedText: String(r.text).replace('[EMAIL_01]', 'alice@example.com') };
  };
  core.extra.privacy_filter_seal_event = (a) => {
    seals.push(a.request as Json);
    return { eventType: (a.request as Json).eventType, sealHash: 'ab'.repeat(32), chainPosition: 1, timestampMs: 1, bytesWritten: 1 };
  };
  wrap('privacy_filter_injection_check', () => ({ verdict: injection.length > 1 ? injection.shift() : injection[0], confidence: 0.97 }));
  wrap('external_search', (a) => {
    refusedUnlessRunning((a.request as Json).turnId, SEARCH_STOPPED);
    if (o.search === 'connecting') {
      return new Promise((_ok, fail) => (searchConnecting = () => fail(SEARCH_STOPPED)));
    }
    sent.push({ to: 'search', body: JSON.stringify(a.request) });
    return { providerId: 'brave_search', shape: 'snippets', latencyMs: 5, results: [{ title: 'T', url: 'https://n.example/a', sourceHost: 'n.example', snippet: 'S' }] };
  });
  let localCount = 0;
  // The open streams, and whether each is still making its connection.
  const openLocal = new Map<string, boolean>();
  const openExternal = new Map<string, { provider: string; connecting: boolean }>();
  const unsent = (connecting: boolean) => (connecting ? { unsent: true } : {});
  wrap('start_inference_stream', (a) => {
    refusedUnlessRunning((a.request as Json).turnId, 'The turn was stopped before its request was sent.');
    const id = `req-${++localCount}`;
    const s = local.shift() ?? { tokens: ['ok'] };
    if (!s.connecting) sent.push({ to: 'local', body: JSON.stringify((a.request as Json).messages) });
    openLocal.set(id, !!s.connecting);
    setTimeout(() => {
      if (s.connecting) return;
      for (const text of s.tokens ?? []) core.emit(INFERENCE_STREAM_EVENT, { type: 'token', requestId: id, text });
      if (!s.hang && openLocal.delete(id)) core.emit(INFERENCE_STREAM_EVENT, { type: 'done', requestId: id, totalTokens: 1 });
    }, 0);
    return { requestId: id };
  });
  // The stop ends the turn's open streams with the core's last item.
  core.extra.abort_inference_stream = (a) => {
    const id = String(a.requestId);
    stoppedTurns.add(id);
    const search = searchConnecting;
    searchConnecting = null;
    if (search) setTimeout(search, 0);
    const local = openLocal.get(id);
    if (openLocal.delete(id)) {
      setTimeout(() => core.emit(INFERENCE_STREAM_EVENT, { type: 'aborted', requestId: id, reason: 'user_requested', ...unsent(!!local) }), 0);
    }
    const ext = openExternal.get(id);
    if (ext && openExternal.delete(id)) {
      setTimeout(
        () => core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: id, kind: 'stream_error', error: STOPPED_ERROR(ext.provider), ...unsent(ext.connecting) }),
        0,
      );
    }
    return null;
  };
  wrap('external_chat_start', (a) => {
    const r = a.request as Json;
    const turnId = String(r.turnId);
    refusedUnlessRunning(turnId, STOPPED_ERROR(String(r.providerId)));
    const s = external.shift() ?? { tokens: ['ok'] };
    if (!s.connecting) sent.push({ to: 'external', body: JSON.stringify({ system: r.system, messages: r.messages }) });
    openExternal.set(turnId, { provider: String(r.providerId), connecting: !!s.connecting });
    setTimeout(() => {
      if (s.connecting) return;
      for (const text of s.tokens ?? []) core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: turnId, kind: 'text_chunk', text });
      if (!s.hang && openExternal.delete(turnId))
        core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: turnId, kind: 'stream_end', stop_reason: 'end_turn', usage: { inputTokens: 1, outputTokens: 1 } });
    }, 0);
    return { turnId, accepted: true };
  });
  core.extra.interaction_log_append = (a) => {
    rows.push(JSON.parse(String(a.jsonLine)));
    return null;
  };
  core.extra.sessions_append = (a) => {
    lines.push(JSON.parse(String(a.line)));
    return null;
  };
  wrap('sessions_create_meta', (a) => {
    metas.push(JSON.parse(String(a.metaRaw)));
    return null;
  });
  core.extra.sessions_update_meta = () => null;
  const ui = { choosingEngine: false };
  const c = new TurnController(
    () => ({ selectedModel: 'llama3:8b', baseUrl: 'http://127.0.0.1:11434', profileId: 'p', localModelSyncKeepAlive: '10m', choosingEngine: ui.choosingEngine, t }),
    (cb) => cb(),
  );
  const assistant = () => c.store.get().messages.find((m) => m.role === 'assistant');
  const reached = (name: string) => held.get(name)?.reached === true;
  const release = (name: string) => held.get(name)?.release();
  const stopAfter = (name: string, nth: number, run: () => void) => (after = { name, nth, run });
  // A request of the turn waits on its connection.
  const connecting = () => searchConnecting !== null || [...openLocal.values()].some(Boolean) || [...openExternal.values()].some((e) => e.connecting);
  return { core, c, ui, rows, seals, lines, metas, maps, sent, hold, reached, release, stopAfter, assistant, connecting };
}
type Env = ReturnType<typeof turnCore>;

// Use docs on, with a corpus that gives one passage for any question.
function useDocs(env: Env) {
  const corpus: CorpusMeta = {
    id: '1765000000000_abc123',
    title: 'Project notes',
    embedModel: 'nomic-embed-text',
    embedDim: 768,
    createdAt: '2026-12-01T10:00:00.000Z',
    updatedAt: '2026-12-01T10:00:00.000Z',
    docCount: 1,
    chunkCount: 1,
    lastIndexedAt: null,
  };
  env.core.extra.rag_query = () => [{ chunkId: 'c1', docId: 'd1', docPath: 'notes.md', text: 'The launch is in May.', distance: 0.1, charStart: 0, charEnd: 21 }];
  corpusStore.set({ ...corpusStore.get(), corpora: [corpus], activeCorpusId: corpus.id, ragEnabledForActiveSession: true });
}

async function route(choice: EngineChoice) {
  await setEngineChoice(ensureCurrentSession(), choice);
}

function piiOff() {
  privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: Date.now() + 86_400_000 } }));
}

function guardOn() {
  privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, injectionGuardModel: 'guard-model' } }));
}

const toastTexts = () => toastStore.get().toasts.map((x) => `${x.title ?? ''}|${x.message}`);

beforeEach(() => {
  sessionStore.reset();
  privacyStore.reset();
  toastStore.reset();
  installExternalRoutes();
});
afterEach(() => {
  setRouteResolver(null);
  corpusStore.reset();
  delete window.__ipc;
});

describe('a turn withdrawn before its request', () => {
  const CANCELLED = 'plan the Zebra launch with alice@example.com';

  // Each exit: how the turn is set up, where it waits for the user, how the
  // user leaves it, and what the next turn needs answered.
  const exits: {
    name: string;
    choice: EngineChoice;
    setup?: () => void;
    options?: Options;
    before?: (env: Env) => void;
    waits: (env: Env) => boolean;
    leave: (env: Env) => void;
    next?: (env: Env) => void;
    notice: string | null;
  }[] = [
    {
      name: 'the PII-off confirmation, Cancel',
      choice: 'external_only',
      setup: piiOff,
      waits: (env) => env.c.store.get().pendingExternalConfirm !== null,
      leave: (env) => env.c.store.get().pendingExternalConfirm!.onCancel(),
      next: (env) => env.c.store.get().pendingExternalConfirm?.onConfirm(),
      notice: 'Not sent: you cancelled sending with the Privacy Filter off.',
    },
    {
      name: 'the engine-choice picker, Cancel',
      choice: 'local_only',
      options: { keys: [] },
      // The picker is up when the user presses Send; then it is dismissed.
      before: (env) => (env.ui.choosingEngine = true),
      waits: () => true,
      leave: (env) => (env.ui.choosingEngine = false),
      notice: null,
    },
    {
      name: 'the routing gate, Cancel',
      choice: 'local_only',
      options: { keys: [], verify: ['not_loaded', 'match'] },
      waits: (env) => env.c.store.get().gateBlockingOutcome !== null,
      leave: (env) => env.c.answerGate('cancel'),
      notice: null,
    },
    {
      name: 'the web-search review, Cancel send',
      choice: 'local_only',
      waits: (env) => env.c.store.get().pendingSearchWithPiiConfirm !== null,
      leave: (env) => env.c.store.get().pendingSearchWithPiiConfirm!.onAbort(),
      next: (env) => env.c.store.get().pendingSearchWithPiiConfirm?.onProceed(),
      notice: null,
    },
    {
      // Personal data in the query: the external route asks before its search too.
      name: 'the web-search review on the external route, Cancel send',
      choice: 'external_only',
      options: { keys: ['claude', 'brave_search'] },
      waits: (env) => env.c.store.get().pendingSearchWithPiiConfirm !== null,
      leave: (env) => env.c.store.get().pendingSearchWithPiiConfirm!.onAbort(),
      notice: null,
    },
    // The check comes before the web search on every route: nothing, not
    // even the query, has left when the warning shows.
    ...(['local_only', 'external_only', 'pipeline'] as const).map((choice) => ({
      name: `the injection warning on the ${choice} route with web search, Cancel`,
      choice,
      setup: guardOn,
      options: { keys: ['claude', 'brave_search'], injection: ['INJECTION_DETECTED', 'SAFE'] },
      waits: (env: Env) => env.c.store.get().pendingInjectionConfirm !== null,
      leave: (env: Env) => env.c.store.get().pendingInjectionConfirm!.onCancel(),
      next: (env: Env) => env.c.store.get().pendingSearchWithPiiConfirm?.onProceed(),
      notice: 'Not sent: you cancelled a prompt the injection guard flagged. Revise it and send again.',
    })),
  ];

  it.each(exits)('$name leaves no message behind, nothing on disk and the text in the composer', async (x) => {
    x.setup?.();
    const env = turnCore(x.options);
    useDocs(env);
    await route(x.choice);
    env.c.setInput(CANCELLED);
    x.before?.(env);
    const turn = env.c.handleSend();
    await until(() => x.waits(env), 'the question to the user');
    x.leave(env);
    await turn;
    expect(env.c.store.get()).toMatchObject({ messages: [], input: CANCELLED, isStreaming: false, isWaitingFirstToken: false, phase: 'idle' });
    expect(env.sent).toEqual([]);
    expect([env.rows, env.lines]).toEqual([[], []]);
    // The new chat is not saved, so no title holds the withdrawn text, and
    // no map of its values stays with the core.
    expect(env.metas).toEqual([]);
    await until(() => env.maps.size === 0, 'the scrub maps to go');
    expect(sessionStore.get().active).toEqual([]);
    expect(env.seals.map((s) => s.eventType).filter((e) => String(e).startsWith('audit.ai_chat'))).toEqual([]);
    // Use docs is on: the passages were asked for, but no inference started.
    expect(env.core.sealTypes()).not.toContain('audit.rag.augmented_inference_started');
    const notices = toastTexts().filter((m) => m.includes('External routing') || m.includes('Not sent'));
    expect(notices).toEqual(x.notice === null ? [] : [`|${x.notice}`]);

    // The user writes something else: what goes out never holds the
    // cancelled text, and neither does the conversation.
    env.c.setInput('what time is it');
    const next = env.c.handleSend();
    if (x.next) await until(() => env.sent.length > 0 || x.waits(env) || env.c.store.get().pendingSearchWithPiiConfirm !== null, 'the next turn');
    x.next?.(env);
    await next;
    expect(env.sent.length).toBeGreaterThan(0);
    for (const s of env.sent) expect(s.body).not.toContain('Zebra');
    expect(env.c.store.get().messages.map((m) => m.content)).toEqual(['what time is it', 'ok']);
    // The chat is saved once, titled by the message that was sent.
    expect(env.metas.map((m) => m.title)).toEqual(['what time is it']);
    expect(sessionStore.get().active.map((m) => m.title)).toEqual(['what time is it']);
    // Its rows are the sent turn's alone: one retrieval row, filed under the
    // chat as saved, and none of the withdrawn turn's passages.
    const saved = sessionStore.get().active[0].id;
    expect(env.rows.filter((r) => r.direction === 'rag_retrieval').map((r) => r.sessionId)).toEqual([saved]);
    expect(env.rows[0].direction).toBe('rag_retrieval');
    expect(env.rows.every((r) => r.sessionId === saved)).toBe(true);
  });

  it('a second answer to a dialog already answered changes nothing', async () => {
    piiOff();
    const env = turnCore();
    await route('external_only');
    env.c.setInput(CANCELLED);
    const turn = env.c.handleSend();
    await until(() => env.c.store.get().pendingExternalConfirm !== null, 'the confirmation');
    const dialog = env.c.store.get().pendingExternalConfirm!;
    dialog.onCancel();
    dialog.onConfirm();
    await turn;
    expect(env.sent).toEqual([]);
    expect(env.c.store.get().messages).toEqual([]);
  });
});

describe('a web search on the local-only route', () => {
  const cases: {
    name: string;
    choice: EngineChoice;
    text: string;
    pii?: 'off';
    answer: 'proceed' | 'local' | 'abort' | null;
    searched: boolean;
    answered: boolean;
  }[] = [
    { name: 'without personal data, Search', choice: 'local_only', text: 'what is new in mail clients', answer: 'proceed', searched: true, answered: true },
    { name: 'without personal data, Send locally', choice: 'local_only', text: 'what is new in mail clients', answer: 'local', searched: false, answered: true },
    { name: 'without personal data, Cancel send', choice: 'local_only', text: 'what is new in mail clients', answer: 'abort', searched: false, answered: false },
    { name: 'with personal data, Search', choice: 'local_only', text: 'mail alice@example.com', answer: 'proceed', searched: true, answered: true },
    { name: 'with PII off, Search', choice: 'local_only', text: 'what is new in mail clients', pii: 'off', answer: 'proceed', searched: true, answered: true },
    { name: 'external route without personal data searches at once', choice: 'external_only', text: 'what is new in mail clients', answer: null, searched: true, answered: true },
    { name: 'pipeline route without personal data searches at once', choice: 'pipeline', text: 'what is new in mail clients', answer: null, searched: true, answered: true },
    // Skipping the search on a provider's route still sends the text there.
    { name: 'external route with personal data, Send without search', choice: 'external_only', text: 'mail alice@example.com', answer: 'local', searched: false, answered: true },
    { name: 'pipeline route with personal data, Send without search', choice: 'pipeline', text: 'mail alice@example.com', answer: 'local', searched: false, answered: true },
  ];

  it.each(cases)('$name', async (k) => {
    if (k.pii === 'off') piiOff();
    const env = turnCore({ local: [{ tokens: ['plan'] }, { tokens: ['ok'] }] });
    await route(k.choice);
    env.c.setInput(k.text);
    const turn = env.c.handleSend();
    if (k.answer !== null) {
      await until(() => env.c.store.get().pendingSearchWithPiiConfirm !== null, 'the review');
      // Nothing left the device before the user's answer.
      expect(env.sent).toEqual([]);
      const review = env.c.store.get().pendingSearchWithPiiConfirm!;
      expect(review.preview).toMatchObject({
        providerName: 'Brave Search',
        destination: 'search',
        piiCount: k.text.includes('@') ? 1 : 0,
        answersLocally: k.choice === 'local_only',
      });
      ({ proceed: review.onProceed, local: review.onLocal, abort: review.onAbort })[k.answer]();
    }
    await turn;
    expect(env.c.store.get().pendingSearchWithPiiConfirm).toBeNull();
    expect(env.sent.filter((s) => s.to === 'search').length).toBe(k.searched ? 1 : 0);
    expect(env.sent.some((s) => s.to !== 'search')).toBe(k.answered);
    const reviewSeals = env.seals.filter((s) => String(s.eventType).includes('search_with_pii'));
    expect(reviewSeals.map((s) => [s.eventType, s.approved])).toEqual(
      k.answer === null
        ? []
        : [[{ proceed: 'audit.privacy_filter.search_with_pii_approved', local: 'audit.privacy_filter.search_with_pii_skipped', abort: 'audit.privacy_filter.search_with_pii_cancelled' }[k.answer], k.answer === 'proceed']],
    );
    if (k.searched && k.text.includes('@')) expect(env.sent.find((s) => s.to === 'search')!.body).not.toContain('alice@example.com');
  });
});

describe('a stop pressed at any step of a turn', () => {
  const STOPPED = 'Stopped by you.';
  const OUT: Record<string, string> = { external_search: 'search', start_inference_stream: 'local', external_chat_start: 'external' };
  const LOCAL_ROWS = ['user_to_local', 'local_to_user'];
  const API_ROWS = ['user_to_api', 'api_to_local'];
  // Each route's steps in their order, as the commands that carry them (the
  // nth call of a command), and the rows a stop during and after the step
  // leaves: none until the core took the answer's first request. The send
  // seal follows the rows, but on the pipeline, whose send is its external
  // stage's request: sealed only once that request was taken.
  type Step = { cmd: string; nth?: number; rows?: string[]; rowsDuring?: string[]; send?: boolean; sendDuring?: boolean };
  const routes: { choice: EngineChoice; options: Options; review?: boolean; steps: Step[] }[] = [
    {
      choice: 'local_only',
      options: { keys: ['brave_search'], local: [{ hang: true }] },
      review: true,
      steps: [
        { cmd: 'privacy_filter_scrub' },
        { cmd: 'privacy_filter_injection_check' },
        { cmd: 'external_search' },
        // A new chat is saved once its turn is about to go out.
        { cmd: 'sessions_create_meta' },
        { cmd: 'start_inference_stream', rows: LOCAL_ROWS },
      ],
    },
    {
      choice: 'external_only',
      options: { keys: ['claude', 'brave_search'], external: [{ hang: true }] },
      steps: [
        { cmd: 'privacy_filter_scrub' },
        { cmd: 'privacy_filter_injection_check' },
        { cmd: 'external_search' },
        { cmd: 'external_chat_start', rows: API_ROWS },
      ],
    },
    {
      choice: 'pipeline',
      options: { keys: ['claude', 'brave_search'], local: [{ tokens: ['the plan'] }, { hang: true }], external: [{ tokens: ['draft'] }] },
      steps: [
        { cmd: 'privacy_filter_scrub' },
        { cmd: 'privacy_filter_injection_check' },
        { cmd: 'external_search' },
        { cmd: 'start_inference_stream', nth: 1, rows: LOCAL_ROWS, send: false },
        // The plan is done before the external stage, and its answer before the re-voice.
        { cmd: 'external_chat_start', rowsDuring: ['local_to_user', ...LOCAL_ROWS], rows: ['local_to_user', ...LOCAL_ROWS], sendDuring: false },
        {
          cmd: 'start_inference_stream',
          nth: 2,
          rowsDuring: ['local_to_user', 'api_to_local', ...LOCAL_ROWS],
          rows: ['local_to_user', 'api_to_local', ...LOCAL_ROWS],
        },
      ],
    },
  ];
  // The stop lands while the core works on a step (a request not yet sent,
  // as during a slow loaded-model check) or just after the core answered it;
  // just after one step is just before the next.
  const cases = routes.flatMap((r) =>
    r.steps.flatMap((step, i) => {
      const outbound = (upTo: number) => r.steps.slice(0, upTo).map((x) => OUT[x.cmd]).filter((x) => x !== undefined);
      const label = `${r.choice}: ${step.cmd}${step.nth ? ` #${step.nth}` : ''}`;
      // The local route asks before its search: the user says "Search".
      const review = !!r.review && i >= r.steps.findIndex((x) => x.cmd === 'external_search');
      return [
        {
          name: `${label}, during`,
          route: r,
          step,
          review,
          moment: 'during' as const,
          sent: outbound(i),
          rows: step.rowsDuring ?? [],
          sealed: step.sendDuring ?? (step.rowsDuring ?? []).length > 0,
        },
        {
          name: `${label}, just after`,
          route: r,
          step,
          review,
          moment: 'after' as const,
          sent: outbound(i + 1),
          rows: step.rows ?? [],
          sealed: step.send ?? (step.rows ?? []).length > 0,
        },
      ];
    }),
  );

  it.each(cases)('$name', async (k) => {
    guardOn();
    const env = turnCore(k.route.options);
    await route(k.route.choice);
    let sentAtStop = -1;
    const stop = () => {
      sentAtStop = env.sent.length;
      env.c.handleAbort();
    };
    if (k.moment === 'during') env.hold(k.step.cmd, k.step.nth);
    else env.stopAfter(k.step.cmd, k.step.nth ?? 1, stop);
    env.c.setInput('what is new in mail clients');
    const turn = env.c.handleSend();
    if (k.review) {
      await until(() => env.c.store.get().pendingSearchWithPiiConfirm !== null, 'the review');
      env.c.store.get().pendingSearchWithPiiConfirm!.onProceed();
    }
    if (k.moment === 'during') {
      await until(() => env.reached(k.step.cmd), `the turn at ${k.step.cmd}`);
      stop();
      env.release(k.step.cmd);
    }
    await turn;

    // Nothing left after the stop; what left before it is exactly the
    // requests of the steps before.
    expect(sentAtStop).toBeGreaterThanOrEqual(0);
    expect(env.sent.length).toBe(sentAtStop);
    expect(env.sent.map((s) => s.to)).toEqual(k.sent);
    const answer = env.assistant()!;
    expect(answer).toMatchObject({ streaming: false, errorMessage: STOPPED, content: '' });
    const stages = (answer.pipelineStages as { status: Json } | undefined)?.status ?? {};
    expect(Object.values(stages)).not.toContain('errored');
    expect(toastStore.get().toasts.filter((x) => x.variant === 'error' || /failed/i.test(x.title ?? ''))).toEqual([]);
    // The send seal and the rows tell an exchange only once the core took
    // the answer's request; the turn's end is sealed either way.
    const turnSeals = env.seals.filter((s) => String(s.eventType).startsWith('audit.ai_chat'));
    expect(turnSeals.map((s) => s.eventType)).toEqual([...(k.sealed ? ['audit.ai_chat.send'] : []), 'audit.ai_chat.receive']);
    expect(turnSeals[turnSeals.length - 1]).toMatchObject({ riskTier: 'medium', approved: false });
    expect(env.rows.map((r) => r.direction)).toEqual(k.rows);
    expect(env.lines.map((l) => [l.role, l.errorMessage])).toEqual([['user', undefined], ['assistant', STOPPED]]);
    expect(env.c.store.get()).toMatchObject({ isStreaming: false, phase: 'idle' });
  });

  // While an answer streams, the stop ends it: what arrived stays, with
  // the rows of the exchange.
  it.each([
    { name: 'local', choice: 'local_only' as const, options: { keys: [], local: [{ tokens: ['partial'], hang: true }] }, sent: ['local'], rows: LOCAL_ROWS },
    { name: 'external', choice: 'external_only' as const, options: { keys: ['claude'], external: [{ tokens: ['partial'], hang: true }] }, sent: ['external'], rows: API_ROWS },
  ])('$name: while the answer streams', async (k) => {
    const env = turnCore(k.options);
    await route(k.choice);
    env.c.setInput('what is new in mail clients');
    const turn = env.c.handleSend();
    await until(() => env.assistant()?.content === 'partial', 'the first token');
    env.c.handleAbort();
    await turn;
    expect(env.sent.map((s) => s.to)).toEqual(k.sent);
    expect(env.assistant()).toMatchObject({ streaming: false, errorMessage: STOPPED, content: 'partial' });
    expect(env.rows.map((r) => r.direction)).toEqual(k.rows);
    expect(env.seals.filter((s) => String(s.eventType).startsWith('audit.ai_chat')).map((s) => s.eventType)).toEqual(['audit.ai_chat.send', 'audit.ai_chat.receive']);
  });

  // A stop while the turn waits on the user answers the question for them:
  // the routing gate as its Cancel (nothing added, the text kept), a dialog
  // let go unanswered and the turn ended as stopped; nothing leaves.
  it.each([
    {
      name: 'the routing gate',
      choice: 'local_only' as const,
      options: { keys: [], verify: ['not_loaded'] },
      waits: (env: Env) => env.c.store.get().gateBlockingOutcome !== null,
      shown: false,
    },
    {
      name: 'the PII-off confirmation',
      choice: 'external_only' as const,
      setup: piiOff,
      waits: (env: Env) => env.c.store.get().pendingExternalConfirm !== null,
      shown: true,
    },
    {
      name: 'the web-search review',
      choice: 'local_only' as const,
      waits: (env: Env) => env.c.store.get().pendingSearchWithPiiConfirm !== null,
      shown: true,
    },
    {
      name: 'the injection warning',
      choice: 'local_only' as const,
      setup: guardOn,
      options: { keys: [], injection: ['INJECTION_DETECTED'] },
      waits: (env: Env) => env.c.store.get().pendingInjectionConfirm !== null,
      shown: true,
    },
  ])('$name: a stop lets the turn go', async (k) => {
    k.setup?.();
    const env = turnCore(k.options);
    await route(k.choice);
    env.c.setInput('what is new in mail clients');
    let ended = false;
    const turn = env.c.handleSend().then(() => (ended = true));
    await until(() => k.waits(env), 'the question to the user');
    env.c.handleAbort();
    await until(() => ended, 'the turn to end');
    await turn;
    const s = env.c.store.get();
    expect(s).toMatchObject({
      gateBlockingOutcome: null,
      pendingExternalConfirm: null,
      pendingSearchWithPiiConfirm: null,
      pendingInjectionConfirm: null,
      isStreaming: false,
      phase: 'idle',
    });
    if (k.shown) expect(env.assistant()).toMatchObject({ streaming: false, errorMessage: STOPPED });
    else expect(s).toMatchObject({ messages: [], input: 'what is new in mail clients' });
    expect(env.sent).toEqual([]);
    expect(env.rows).toEqual([]);
    expect(env.seals.map((x) => x.eventType)).not.toContain('audit.ai_chat.send');
  });

  // The core took a request of the turn but was still making its connection
  // (a slow TLS handshake) when the stop came: its end says the request never
  // left. The turn then records nothing of it: no send seal, no exchange
  // rows, no search in its seals, no start of an inference with retrieved
  // passages. What did leave before it is recorded, naming only the stages
  // that ran; on the pipeline the send is its external stage's request.
  const SEARCHING = { keys: ['claude', 'brave_search'], search: 'connecting' as const };
  it.each([
    { name: 'local', choice: 'local_only' as const, options: { keys: [], local: [{ connecting: true }] }, start: 'start_inference_stream', sent: [], rows: [], send: null },
    {
      name: 'local with Use docs',
      choice: 'local_only' as const,
      options: { keys: [], local: [{ connecting: true }] },
      docs: true,
      start: 'start_inference_stream',
      sent: [],
      rows: [],
      send: null,
    },
    { name: 'external', choice: 'external_only' as const, options: { keys: ['claude'], external: [{ connecting: true }] }, start: 'external_chat_start', sent: [], rows: [], send: null },
    { name: 'external, at its web search', choice: 'external_only' as const, options: SEARCHING, start: 'external_search', sent: [], rows: [], send: null },
    { name: 'pipeline, at its web search', choice: 'pipeline' as const, options: SEARCHING, start: 'external_search', sent: [], rows: [], send: null },
    {
      name: 'pipeline, at the plan',
      choice: 'pipeline' as const,
      options: { keys: ['claude'], local: [{ connecting: true }] },
      docs: true,
      start: 'start_inference_stream',
      sent: [],
      rows: [],
      send: null,
    },
    {
      name: 'pipeline, at the external stage',
      choice: 'pipeline' as const,
      options: { keys: ['claude'], local: [{ tokens: ['the plan'] }], external: [{ connecting: true }] },
      docs: true,
      start: 'external_chat_start',
      sent: ['local'],
      // The plan left without the passages: they were never sent.
      rows: ['local_to_user', ...LOCAL_ROWS],
      send: null,
    },
    {
      name: 'pipeline, at the re-voice after a search',
      choice: 'pipeline' as const,
      options: { keys: ['claude', 'brave_search'], local: [{ tokens: ['the plan'] }, { connecting: true }], external: [{ tokens: ['draft'] }] },
      start: 'start_inference_stream',
      nth: 2,
      sent: ['search', 'local', 'external'],
      rows: ['local_to_user', 'api_to_local', ...LOCAL_ROWS],
      send: ['web_search', 'local_plan', 'external'],
      searched: true,
    },
  ])('$name: a stop while the connection is made', async (k) => {
    const env = turnCore(k.options);
    if (k.docs) useDocs(env);
    await route(k.choice);
    env.c.setInput('what is new in mail clients');
    const turn = env.c.handleSend();
    await until(() => env.core.called(k.start) === (k.nth ?? 1) && env.connecting(), 'the request waiting on its connection');
    env.c.handleAbort();
    await turn;
    expect(env.sent.map((s) => s.to)).toEqual(k.sent);
    expect(env.assistant()).toMatchObject({ streaming: false, errorMessage: STOPPED });
    const turnSeals = env.seals.filter((s) => String(s.eventType).startsWith('audit.ai_chat'));
    expect(turnSeals.map((s) => s.eventType)).toEqual([...(k.send ? ['audit.ai_chat.send'] : []), 'audit.ai_chat.receive']);
    if (k.send) expect(turnSeals[0].stagesExecuted).toEqual(k.send);
    for (const seal of turnSeals) expect(seal.webSearchPayload === null).toBe(!k.searched);
    expect(env.core.sealTypes().includes('audit.rag.augmented_inference_started')).toBe((k.rows as string[]).includes('rag_retrieval'));
    expect(env.rows.map((r) => r.direction)).toEqual(k.rows);
    expect(toastStore.get().toasts.filter((x) => x.variant === 'error')).toEqual([]);
  });
});

describe('another session loaded while a turn prepares', () => {
  it('stops the turn: nothing is sent and the loaded conversation is not touched', async () => {
    const env = turnCore({ keys: [] });
    await route('local_only');
    env.hold('privacy_filter_scrub');
    env.c.setInput('what is new in mail clients');
    const turn = env.c.handleSend();
    await until(() => env.reached('privacy_filter_scrub'), 'the scrub');
    env.c.onSessionLoaded({ sessionId: 'other', messages: [{ id: 'm1', role: 'user', content: 'older question' }] });
    env.release('privacy_filter_scrub');
    await turn;
    expect(env.sent).toEqual([]);
    expect(env.c.store.get().messages.map((m) => m.content)).toEqual(['older question']);
    // Nothing was asked of a model: the log holds no exchange for it.
    expect(env.rows).toEqual([]);
    expect(env.c.store.get()).toMatchObject({ isStreaming: false, phase: 'idle' });
  });
});

describe('a stored pattern that cannot run on the text', () => {
  // The core names the failed pattern; the name holds ": " as a user's may.
  const FAILED = 'custom_pattern_failed: Staff: ID: backtracking limit exceeded';
  const NOTICE =
    '|Not sent: your privacy pattern “\u2068Staff: ID\u2069” could not run on this message (\u2068backtracking limit exceeded\u2069). ' +
    'Switch it off or edit it in Privacy Filter → Custom patterns, then send again.';

  it.each(['local_only', 'external_only', 'pipeline'] as EngineChoice[])(
    'fails the turn on the %s route, naming the pattern, and sends nothing anywhere',
    async (choice) => {
      privacyStore.update((s) => ({
        ...s,
        privacyFilter: {
          ...s.privacyFilter,
          customPatterns: [
            { id: 'pat_1', name: 'Staff', category: 'custom_identifier', regexSource: 'x', regexHash: 'h', enabled: true },
            { id: 'pat_2', name: 'Staff: ID', category: 'custom_identifier', regexSource: '(a+)+$', regexHash: 'h', enabled: true },
          ],
        },
      }));
      const env = turnCore({ keys: ['claude'] });
      env.core.extra.privacy_filter_scrub = () => {
        throw FAILED;
      };
      await route(choice);
      env.c.setInput('aaaaaaaa!');
      await env.c.handleSend();
      expect(env.sent).toEqual([]);
      expect(env.c.store.get()).toMatchObject({ messages: [], input: 'aaaaaaaa!', isStreaming: false, phase: 'idle' });
      expect(toastTexts()).toEqual([NOTICE]);
      expect([env.rows, env.lines, env.metas]).toEqual([[], [], []]);
    },
  );
});
