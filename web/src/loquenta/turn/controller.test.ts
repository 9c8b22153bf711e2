import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../../i18n/tables';
import { makeT } from '../../i18n/translate';
import { BUILTIN_CATALOG } from '../../personas/catalog';
import { ensureCurrentSession, SESSION_LOADED_EVENT, sessionStore, startNewChat } from '../../stores/sessionStore';
import { privacyStore } from '../../stores/privacyStore';
import { corpusStore, type CorpusMeta } from '../../stores/corpusStore';
import { FakeCore } from '../../test/fakeCore';
import { until } from '../../test/until';
import { toastStore } from '../../toasts/toastStore';
import { INFERENCE_STREAM_EVENT } from '../streamClient';
import { MESSAGE_MAX_CHARS } from '../../lib/messageText';
import { STEP_CHARS } from './answerSteps';
import { REVEAL_WITHIN_MS, TurnController, turnBusy, type SearchReviewAnswer, type TurnPhase } from './controller';
import { LOCAL_ROUTE, setRouteResolver } from './route';

const DEFAULT_ANSWERER = BUILTIN_CATALOG[0].prompts.answerer;

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;

// A core behind the bridge with the commands of a local turn: the gate's
// verification, a scrub that swaps one address, and a scripted stream.
function chatCore(script: {
  verify?: string[];
  events?: (id: string) => Json[];
  abortEvents?: (id: string) => Json[];
  sessionCreateFails?: boolean;
}) {
  const core = new FakeCore().install();
  const verify = [...(script.verify ?? ['match'])];
  const files = { appended: [] as string[], rows: [] as Json[], privacySeals: [] as Json[], metas: new Map<string, string>() };
  core.extra.verify_local_model_loaded = (a) => {
    const kind = verify.length > 1 ? verify.shift()! : verify[0];
    return kind === 'match' ? { kind, loaded: a.intendedModel } : { kind, intended: a.intendedModel };
  };
  core.extra.sync_local_ai_model = () => {
    verify.splice(0, verify.length, 'match');
    return { ok: true };
  };
  core.extra.privacy_filter_scrub = (a) => {
    const r = a.request as Json;
    const text = String(r.text).replace('alice@example.com', '[EMAIL_01]');
    const n = text === r.text ? 0 : 1;
    return {
      cleanText: text,
      piiCount: n,
      categoryCounts: n ? { EMAIL: 1 } : {},
      roundtripMapHash: 'm',
      cleanQueryHash: 'c',
      queryHash: 'q',
      activeLayerManifest: { activeLayers: ['global'], disabledCategories: [], enabledParserOverlays: [], layerHash: 'h' },
    };
  };
  core.extra.privacy_filter_reverse_substitute = (a) => ({
    revealedText: String((a.request as Json).text).replace('[EMAIL_01]', 'alice@example.com'),
  });
  core.extra.privacy_filter_seal_event = (a) => {
    files.privacySeals.push(a.request as Json);
    return { eventType: (a.request as Json).eventType, sealHash: 'f'.repeat(64), chainPosition: 1, timestampMs: 1, bytesWritten: 1 };
  };
  core.extra.start_inference_stream = () => {
    const id = `req-${core.called('start_inference_stream')}`;
    setTimeout(() => {
      for (const e of script.events?.(id) ?? []) core.emit(INFERENCE_STREAM_EVENT, e);
    }, 0);
    return { requestId: id };
  };
  core.extra.abort_inference_stream = (a) => {
    setTimeout(() => {
      for (const e of script.abortEvents?.(String(a.requestId)) ?? []) core.emit(INFERENCE_STREAM_EVENT, e);
    }, 0);
    return null;
  };
  core.extra.interaction_log_append = (a) => {
    files.rows.push(JSON.parse(String(a.jsonLine)));
    return null;
  };
  core.extra.sessions_create_meta = (a) => {
    if (script.sessionCreateFails) throw Object.assign(new Error('disk'), { value: 'disk full' });
    files.metas.set(String(a.id), String(a.metaRaw));
    return null;
  };
  core.extra.sessions_update_meta = (a) => {
    files.metas.set(String(a.id), String(a.metaRaw));
    return null;
  };
  core.extra.sessions_append = (a) => {
    files.appended.push(String(a.line));
    return null;
  };
  return { core, files };
}

const token = (requestId: string, text: string) => ({ type: 'token', requestId, text });

function newController(keepAlive: 'session' | '10m' = '10m', schedule: (cb: () => void) => void = (cb) => cb()) {
  const c = new TurnController(
    () => ({ selectedModel: 'llama3:8b', baseUrl: 'http://127.0.0.1:11434', profileId: 'local-p', localModelSyncKeepAlive: keepAlive, t }),
    schedule,
  );
  const phases: TurnPhase[] = ['idle'];
  c.store.subscribe(() => {
    const p = c.store.get().phase;
    if (phases[phases.length - 1] !== p) phases.push(p);
  });
  return { c, phases };
}

beforeEach(() => {
  sessionStore.reset();
  privacyStore.reset();
  toastStore.reset();
});
afterEach(() => {
  delete window.__ipc;
  setRouteResolver(null);
});

describe('drawing a turn', () => {
  // Drawing can hold the page for a while on a busy machine: the request
  // goes first, and a turn whose request waits is drawn all the same.
  // Meanwhile the composer says a turn is under way, though it still offers Send.
  it('draws the question once the request is with the core, or after a moment when the request waits', async () => {
    const { core } = chatCore({ events: (id) => [token(id, 'Fine.'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const scrub = core.extra.privacy_filter_scrub;
    let release: (() => void) | null = null;
    const atSend: { drawn: boolean; busy: boolean; afterMs: number }[] = [];
    let sentAt = 0;
    const start = core.extra.start_inference_stream;
    core.extra.start_inference_stream = (a) => {
      atSend.push({ drawn: c.store.get().messages.some((m) => m.role === 'user'), busy: turnBusy(c.store.get()), afterMs: performance.now() - sentAt });
      return start(a);
    };
    const { c } = newController();
    c.setInput('first question');
    sentAt = performance.now();
    const first = c.handleSend();
    expect(turnBusy(c.store.get())).toBe(true);
    await first;
    expect(atSend).toHaveLength(1);
    expect(atSend[0].busy).toBe(true);
    // Drawn only after the request went, unless the way there took longer
    // than the reveal's moment (a busy machine): then either is right.
    if (atSend[0].afterMs < REVEAL_WITHIN_MS) expect(atSend[0].drawn).toBe(false);
    expect(turnBusy(c.store.get())).toBe(false);
    expect(c.store.get().messages.map((m) => m.content)).toEqual(['first question', 'Fine.']);

    core.extra.privacy_filter_scrub = (a) => new Promise((resolve) => (release = () => resolve(scrub(a))));
    c.setInput('second question');
    const turn = c.handleSend();
    await until(() => c.store.get().messages.some((m) => m.content === 'second question'), 'the waiting turn drawn');
    expect(c.store.get().input).toBe('');
    expect(core.called('start_inference_stream')).toBe(1);
    await until(() => release !== null, 'the scrub asked');
    release!();
    await turn;
    expect(core.called('start_inference_stream')).toBe(2);
    expect(c.store.get().messages.map((m) => m.content)).toEqual(['first question', 'Fine.', 'second question', 'Fine.']);
  });
});

describe('a local turn', () => {
  it('scrubs before sending, restores the answer, then records rows, seals and lines in order', async () => {
    const { core, files } = chatCore({
      events: (id) => [token(id, 'Sure, I will mail '), token(id, '[EMAIL_01].'), { type: 'done', requestId: id, totalTokens: 2 }],
    });
    const { c, phases } = newController();
    c.setInput('  mail alice@example.com about it ');
    await c.handleSend();

    const sent = core.calls.find((x) => x.name === 'start_inference_stream')!.args.request as Json;
    // The default persona's answerer prompt leads as the system message.
    expect(sent.messages).toEqual([{ role: 'system', content: DEFAULT_ANSWERER }, { role: 'user', content: 'mail [EMAIL_01] about it' }]);
    expect(sent.verifiedInferenceModel).toBe('llama3:8b');
    const [user, answer] = c.store.get().messages;
    expect(user).toMatchObject({ role: 'user', content: 'mail alice@example.com about it', pii: { count: 1, bypassed: false, categories: { private_email: 1 } } });
    expect(answer).toMatchObject({ role: 'assistant', content: 'Sure, I will mail alice@example.com.', streaming: false });
    expect(answer.errorMessage).toBeUndefined();
    expect(phases).toEqual(['idle', 'gating', 'preparing', 'streaming', 'finishing', 'idle']);

    const order = core.calls
      .map((x) => x.name)
      .filter((n) => /scrub|reverse|seal_event|start_inference|interaction_log|sessions_append/.test(n));
    // The question is stored before anything of the turn is sent. The send
    // seal follows the core's taking of the request: a request refused
    // because the user stopped is never sealed as sent.
    expect(order).toEqual([
      'privacy_filter_scrub',
      'sessions_append',
      'start_inference_stream',
      'privacy_filter_seal_event',
      'privacy_filter_reverse_substitute',
      'privacy_filter_seal_event',
      'interaction_log_append',
      'interaction_log_append',
      'sessions_append',
    ]);
    expect(files.privacySeals.map((s) => s.eventType)).toEqual(['audit.ai_chat.send', 'audit.ai_chat.receive']);
    expect(files.privacySeals[1]).toMatchObject({ riskTier: 'low', approved: true, piiCountInbound: 1 });
    expect(files.rows.map((r) => r.direction)).toEqual(['user_to_local', 'local_to_user']);
    expect(Object.keys(files.rows[1])).toEqual([
      'schemaVersion', 'interactionId', 'sessionId', 'timestampMs', 'direction', 'actor', 'model', 'content',
      'contentClass', 'tokensIn', 'tokensOut', 'latencyMs', 'linkedAuditSeal',
    ]);
    expect(files.rows[1]).toMatchObject({ model: { name: 'llama3:8b', route: 'local', version: '' }, content: 'Sure, I will mail alice@example.com.' });
    const lines = files.appended.map((l) => JSON.parse(l));
    expect(Object.keys(lines[0])).toEqual(['id', 'role', 'content', 'createdAt', 'pii']);
    expect(Object.keys(lines[1])).toEqual(['id', 'role', 'content', 'createdAt', 'personaId', 'personaLabel', 'provider', 'model', 'pii']);
    expect(lines[1]).toMatchObject({ provider: 'local', model: 'llama3:8b' });
    const meta = JSON.parse([...files.metas.values()][0]);
    expect(meta.messageCount).toBe(2);
    await until(() => core.sealTypes().includes('audit.session.created'), 'the session seal');
  });

  it('sends the records of a finished turn in order without waiting on each reply, and asks no restore of an unscrubbed answer', async () => {
    const { core, files } = chatCore({ events: (id) => [token(id, 'fine'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const held: (() => void)[] = [];
    core.extra.interaction_log_append = (a) =>
      new Promise((resolve) => {
        files.rows.push(JSON.parse(String(a.jsonLine)));
        held.push(() => resolve(null));
      });
    const { c } = newController();
    c.setInput('nothing personal here');
    const sent = c.handleSend();
    await until(() => core.called('sessions_append') === 2, 'the transcript lines');
    expect(held).toHaveLength(2);
    // The new session's own seal goes out on its own time and may land
    // anywhere among these; it is no record of the turn.
    const sessionSeal = (x: (typeof core.calls)[number]) =>
      x.name === 'seal_audit_event' && (x.args.request as Json).eventType === 'audit.session.created';
    const after = core.calls
      .slice(core.calls.findIndex((x) => x.name === 'start_inference_stream') + 1)
      .filter((x) => x.name !== 'sessions_update_meta' && !sessionSeal(x))
      .map((x) => x.name);
    expect(after).toEqual([
      'privacy_filter_seal_event',
      'privacy_filter_seal_event',
      'interaction_log_append',
      'interaction_log_append',
      'sessions_append',
    ]);
    held.forEach((release) => release());
    await sent;
    expect(files.rows.map((r) => r.direction)).toEqual(['user_to_local', 'local_to_user']);
    expect(files.appended.map((l) => JSON.parse(l).role)).toEqual(['user', 'assistant']);
    expect(JSON.parse([...files.metas.values()][0]).messageCount).toBe(2);
    expect(core.called('privacy_filter_reverse_substitute')).toBe(0);
    expect(c.store.get().messages[1]).toMatchObject({ content: 'fine', pii: { count: 0, bypassed: false } });
  });

  it.each([
    {
      name: 'a runtime 500 shows the status text and the failure toast',
      events: (id: string) => [{ type: 'error', requestId: id, code: 'http_status', message: 'HTTP 500' }],
      abort: false,
      error: 'The runtime returned an unexpected status: 500.',
      toast: true,
    },
    {
      name: 'a stop shows "Stopped by you." without a toast',
      events: (id: string) => [token(id, 'partial')],
      abort: true,
      error: 'Stopped by you.',
      toast: false,
    },
    {
      name: 'a runtime that ignores the stop ends as a forced drop with the toast',
      events: (id: string) => [token(id, 'partial')],
      abort: 'forced',
      error: 'Stopped after the runtime stopped responding.',
      toast: true,
    },
    {
      name: 'an unreachable runtime',
      events: (id: string) => [{ type: 'error', requestId: id, code: 'unreachable', message: '' }],
      abort: false,
      error: 'Could not reach the local runtime. Is Ollama running?',
      toast: true,
    },
    {
      name: 'a runtime that closes its connection mid-answer is named, its transport\'s words after',
      events: (id: string) => [
        token(id, 'partial'),
        { type: 'error', requestId: id, code: 'invalid_response', message: 'transfer closed with outstanding read data remaining' },
      ],
      abort: false,
      error: 'The answer from the local runtime broke off or could not be read (\u2068transfer closed with outstanding read data remaining\u2069).',
      toast: true,
    },
    {
      name: 'a runtime that stopped answering',
      events: (id: string) => [
        token(id, 'partial'),
        { type: 'error', requestId: id, code: 'timeout', message: 'fewer than 1024 bytes received in 300 s' },
      ],
      abort: false,
      error: 'The local runtime stopped answering.',
      toast: true,
    },
  ])('$name', async ({ events, abort, error, toast }) => {
    const { files } = chatCore({
      events,
      abortEvents: (id) => [{ type: 'aborted', requestId: id, reason: abort === 'forced' ? 'forced_drop' : 'user_requested' }],
    });
    const { c } = newController();
    c.setInput('hello');
    const done = c.handleSend();
    if (abort) {
      await until(() => c.store.get().messages[1]?.content === 'partial', 'the first token');
      c.handleAbort();
    }
    await done;
    expect(c.store.get().messages[1].errorMessage).toBe(error);
    expect(toastStore.get().toasts.some((x) => x.title === 'Inference failed')).toBe(toast);
    expect(files.privacySeals[1]).toMatchObject({ eventType: 'audit.ai_chat.receive', riskTier: 'medium', approved: false });
    expect(c.store.get().isStreaming).toBe(false);
  });

  it.each([
    { name: 'with personal data removes its map', input: 'mail alice@example.com', forgets: true },
    { name: 'without personal data has no map to remove', input: 'hello', forgets: false },
  ])('a turn stopped before its first token $name', async (k) => {
    let started = () => {};
    const streaming = new Promise<void>((r) => (started = r));
    const { core } = chatCore({
      events: () => {
        started();
        return [];
      },
      abortEvents: (id) => [{ type: 'aborted', requestId: id, reason: 'user_requested' }],
    });
    const { c } = newController();
    c.setInput(k.input);
    const done = c.handleSend();
    await streaming;
    c.handleAbort();
    await done;
    const scrubbed = core.calls.filter((x) => x.name === 'privacy_filter_scrub')[0].args.request as Json;
    const reverse = core.calls.filter((x) => x.name === 'privacy_filter_reverse_substitute').map((x) => x.args.request as Json);
    expect(reverse).toEqual(k.forgets ? [{ text: '', sessionId: scrubbed.sessionId, turnId: scrubbed.turnId, profileId: 'local-p' }] : []);
  });

  it('a frame flush that fires after the answer was restored does not bring the placeholders back', async () => {
    chatCore({ events: (id) => [token(id, 'to [EMAIL_01]'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const frames: (() => void)[] = [];
    const { c } = newController('10m', (cb) => frames.push(cb));
    c.setInput('mail alice@example.com');
    await c.handleSend();
    expect(frames.length).toBeGreaterThan(0);
    for (const f of frames) f();
    expect(c.store.get().messages[1].content).toBe('to alice@example.com');
  });

  it('a send while the answer is still being restored and sealed runs once that turn is done', async () => {
    const { core } = chatCore({ events: (id) => [token(id, `answer ${id}`), { type: 'done', requestId: id, totalTokens: 1 }] });
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const reverse = core.extra.privacy_filter_reverse_substitute;
    core.extra.privacy_filter_reverse_substitute = async (a) => {
      await held;
      return reverse(a);
    };
    const { c } = newController();
    c.setInput('mail alice@example.com');
    const first = c.handleSend();
    await until(() => c.store.get().phase === 'finishing', 'the first turn to finish streaming');
    c.setInput('and the next one');
    await c.handleSend();
    expect(core.called('start_inference_stream')).toBe(1);
    release();
    await first;
    expect(core.called('start_inference_stream')).toBe(2);
    expect(c.store.get().messages.map((m) => m.content)).toEqual(['mail alice@example.com', 'answer req-1', 'and the next one', 'answer req-2']);
    expect(c.store.get()).toMatchObject({ input: '', phase: 'idle' });
  });
});

// The drawer's "Abort and start new chat": the stop, then a new chat that the
// page announces like any other switch of session.
describe('abort and start new chat', () => {
  it.each([
    { name: 'while the answer streams', shadow: false, holdCreate: false },
    { name: 'while the answer streams in a chat whose engine was chosen first', shadow: true, holdCreate: false },
    { name: 'before the new session is saved', shadow: false, holdCreate: true },
  ])('keeps the question in the aborted session and names the next chat after its own message, $name', async (k) => {
    let streaming = () => {};
    const started = new Promise<void>((r) => (streaming = r));
    let newChat = false;
    const { core, files } = chatCore({
      events: (id) => {
        if (!newChat) {
          streaming();
          return [token(id, 'a partial answer')];
        }
        return [token(id, 'second answer'), { type: 'done', requestId: id, totalTokens: 1 }];
      },
      abortEvents: (id) => [{ type: 'aborted', requestId: id, reason: 'user_requested' }],
    });
    const lines = new Map<string, Json[]>();
    core.extra.sessions_append = (a) => {
      lines.set(String(a.id), [...(lines.get(String(a.id)) ?? []), JSON.parse(String(a.line))]);
      return null;
    };
    let releaseCreate = () => {};
    const createHeld = new Promise<void>((r) => (releaseCreate = r));
    const create = core.extra.sessions_create_meta;
    core.extra.sessions_create_meta = async (a) => {
      if (k.holdCreate && core.called('sessions_create_meta') === 1) await createHeld;
      return create(a);
    };
    const { c } = newController();
    const onLoaded = (e: Event) => c.onSessionLoaded((e as CustomEvent).detail ?? {});
    window.addEventListener(SESSION_LOADED_EVENT, onLoaded);
    try {
      if (k.shadow) ensureCurrentSession('default');
      c.setInput('What changed in the contract?');
      const first = c.handleSend();
      if (k.holdCreate) await until(() => core.called('sessions_create_meta') === 1, 'the first session being saved');
      else await started;
      newChat = true;
      c.handleAbort();
      startNewChat();
      releaseCreate();
      await first;
      expect(sessionStore.get().activeSessionId).toBeNull();

      c.setInput('Plan my week');
      await c.handleSend();
      const titles = new Map([...files.metas].map(([id, raw]) => [id, JSON.parse(raw).title as string]));
      expect([...titles.values()].sort()).toEqual(['Plan my week', 'What changed in the contract?']);
      const idOf = (title: string) => [...titles].find(([, v]) => v === title)![0];
      const aborted = idOf('What changed in the contract?');
      const next = idOf('Plan my week');
      expect(lines.get(aborted)?.map((l) => [l.role, l.content])).toEqual([['user', 'What changed in the contract?']]);
      expect(lines.get(next)?.map((l) => [l.role, l.content])).toEqual([['user', 'Plan my week'], ['assistant', 'second answer']]);
      expect(sessionStore.get().activeSessionId).toBe(next);
      expect(JSON.parse(files.metas.get(aborted)!).messageCount).toBe(1);
      expect(c.store.get().messages.map((m) => m.content)).toEqual(['Plan my week', 'second answer']);
    } finally {
      window.removeEventListener(SESSION_LOADED_EVENT, onLoaded);
    }
  });
});

describe('the routing gate', () => {
  it('cancel leaves the conversation unchanged and keeps the composer text', async () => {
    const { core } = chatCore({ verify: ['not_loaded'] });
    const { c, phases } = newController();
    c.setInput('hello');
    const done = c.handleSend();
    await until(() => c.store.get().gateBlockingOutcome !== null, 'the gate');
    expect(c.store.get().gateBlockingOutcome).toEqual({ status: 'block_not_loaded', intended: 'llama3:8b' });
    c.answerGate('cancel');
    await done;
    expect(c.store.get()).toMatchObject({ messages: [], input: 'hello', gateBlockingOutcome: null });
    expect(core.called('start_inference_stream')).toBe(0);
    expect(phases).toEqual(['idle', 'gating', 'idle']);
  });

  it('sync with "Whole session" keeps the model loaded, re-checks and lets the turn run', async () => {
    const { core } = chatCore({ verify: ['not_loaded'], events: (id) => [token(id, 'ok'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const { c } = newController('session');
    c.setInput('hello');
    const done = c.handleSend();
    await until(() => c.store.get().gateBlockingOutcome !== null, 'the gate');
    c.answerGate('sync');
    await done;
    expect(core.calls.find((x) => x.name === 'sync_local_ai_model')?.args).toEqual({ request: { model: 'llama3:8b', keep_alive: '-1' } });
    expect(c.store.get().messages.map((m) => m.content)).toEqual(['hello', 'ok']);
    expect(toastStore.get().toasts.some((x) => x.title === 'Model synced')).toBe(true);
  });

  it.each([
    { name: 'passes at once: the reads started with the turn decide the route', verify: ['match'], early: true },
    { name: 'waits on the user: the route is read again afterwards', verify: ['not_loaded'], early: false },
  ])('a gate that $name', async (k) => {
    const { core } = chatCore({ verify: k.verify, events: (id) => [{ type: 'done', requestId: id, totalTokens: 0 }] });
    const early = Promise.resolve('early reads');
    let readBefore = -1;
    const given: unknown[] = [];
    setRouteResolver(
      async (_req, reads) => {
        given.push(reads);
        return LOCAL_ROUTE;
      },
      () => {
        readBefore = core.called('verify_local_model_loaded');
        return early;
      },
    );
    const { c } = newController();
    c.setInput('hi');
    const done = c.handleSend();
    if (!k.early) {
      await until(() => c.store.get().gateBlockingOutcome !== null, 'the gate');
      c.answerGate('sync');
    }
    await done;
    expect(readBefore).toBe(0);
    expect(given).toHaveLength(1);
    expect(given[0]).toBe(k.early ? early : undefined);
    expect(core.called('start_inference_stream')).toBe(1);
  });

  it('a failed probe followed by a match passes without showing the gate', async () => {
    const { core } = chatCore({ verify: ['probe_failed', 'match'], events: (id) => [{ type: 'done', requestId: id, totalTokens: 0 }] });
    const { c } = newController();
    const shown: unknown[] = [];
    c.store.subscribe(() => c.store.get().gateBlockingOutcome && shown.push(1));
    c.setInput('hi');
    await c.handleSend();
    expect(core.called('verify_local_model_loaded')).toBe(2);
    expect(shown).toEqual([]);
  });
});

describe('what a turn draws', () => {
  it('brings Send back with the answer text in an update of its own, then the finished answer, and every update changes something', async () => {
    chatCore({ events: (id) => [token(id, 'Hel'), token(id, 'lo.'), { type: 'done', requestId: id, totalTokens: 2 }] });
    const { c } = newController();
    const states = [c.store.get()];
    c.store.subscribe(() => states.push(c.store.get()));
    c.setInput('hi');
    await c.handleSend();
    const changed = (a: Json, b: Json) => Object.keys(b).some((k) => a[k] !== b[k]);
    for (let i = 1; i < states.length; i++) expect(changed(states[i - 1] as unknown as Json, states[i] as unknown as Json)).toBe(true);
    const send = states.findIndex((s, i) => i > 0 && !s.isStreaming && states[i - 1].isStreaming);
    expect(states[send]).toMatchObject({ isWaitingFirstToken: false, phase: 'finishing' });
    expect(states[send].messages[1]).toMatchObject({ content: 'Hello.', streaming: true });
    expect(states[send + 1].messages[1]).toMatchObject({ content: 'Hello.', streaming: false });
  });

  describe('an answer that arrives faster than the page draws it', () => {
    const whole = Array.from({ length: 3000 }, (_, i) => `w${i}${i % 40 === 39 ? '\n\n' : ' '}`).join('');
    const pieces = whole.match(/[^]{1,1000}/g)!;
    const stream = (id: string) => [...pieces.map((p) => token(id, p)), { type: 'done', requestId: id, totalTokens: pieces.length }];

    async function turnWithHeldSteps() {
      const { core, files } = chatCore({ events: (id) => (id === 'req-1' ? stream(id) : [token(id, 'ok'), { type: 'done', requestId: id, totalTokens: 1 }]) });
      const steps: (() => void)[] = [];
      const { c } = newController('10m', (cb) => steps.push(cb));
      const states = [c.store.get()];
      c.store.subscribe(() => states.push(c.store.get()));
      c.setInput('a long one');
      await c.handleSend();
      return { core, files, c, steps, states };
    }

    it('is drawn in order in steps of bounded size, the rest after Send is back, while its line on disk is whole', async () => {
      expect(whole.length).toBeGreaterThan(3 * STEP_CHARS);
      const { files, c, steps, states } = await turnWithHeldSteps();
      expect(c.store.get().isStreaming).toBe(false);
      expect(c.store.get().messages[1].streaming).toBe(true);
      expect(JSON.parse(files.appended.at(-1)!)).toMatchObject({ role: 'assistant', content: whole });
      for (let i = 0; i < 50 && steps.length > 0; i++) steps.shift()!();
      expect(steps).toEqual([]);
      expect(c.store.get().messages[1]).toMatchObject({ content: whole, streaming: false });
      const shown = states.map((s) => s.messages[1]?.content ?? '');
      for (let i = 1; i < shown.length; i++) {
        expect(whole.startsWith(shown[i])).toBe(true);
        expect(shown[i].length).toBeGreaterThanOrEqual(shown[i - 1].length);
        expect(shown[i].length - shown[i - 1].length).toBeLessThanOrEqual(STEP_CHARS);
      }
      const sendBack = states.findIndex((s, i) => i > 0 && !s.isStreaming && states[i - 1].isStreaming);
      expect(shown[sendBack].length).toBeLessThan(whole.length);
    });

    it('is whole in the next turn request and on the page once that turn starts', async () => {
      const { core, c, steps } = await turnWithHeldSteps();
      expect(c.store.get().messages[1].content.length).toBeLessThan(whole.length);
      c.setInput('and now?');
      await c.handleSend();
      const sent = core.calls.filter((x) => x.name === 'start_inference_stream')[1].args.request as Json;
      expect((sent.messages as Json[]).at(-2)).toEqual({ role: 'assistant', content: whole });
      for (const step of steps.splice(0)) step();
      expect(c.store.get().messages[1]).toMatchObject({ content: whole, streaming: false });
    });

    it('draws nothing into a conversation opened meanwhile', async () => {
      const { c, steps } = await turnWithHeldSteps();
      const before = c.store.get().messages[1].content;
      // The same chat opened again from disk, its answer's line already written.
      c.onSessionLoaded({ sessionId: 'other', messages: [{ id: c.store.get().messages[1].id, role: 'assistant', content: before }] });
      const opened = c.store.get().messages;
      for (const step of steps.splice(0)) step();
      expect(c.store.get().messages).toBe(opened);
    });
  });

  it('asks for the answer before it draws the turn, and draws nothing else before', async () => {
    const { core } = chatCore({ events: (id) => [token(id, 'ok'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const { c } = newController();
    c.setInput('first');
    await c.handleSend();
    // The second turn, in the session the first one saved.
    let updates = 0;
    let drawnAt = -1;
    c.store.subscribe(() => {
      updates++;
      if (drawnAt < 0 && c.store.get().messages.length === 4) drawnAt = updates;
    });
    let atStart: { updates: number; phase: string } | null = null;
    const start = core.extra.start_inference_stream;
    core.extra.start_inference_stream = (a) => {
      atStart = { updates, phase: c.store.get().phase };
      return start(a);
    };
    c.setInput('hi');
    await c.handleSend();
    // The text typed, the gate, the preparation; the turn is drawn next.
    expect(atStart).toEqual({ updates: 3, phase: 'preparing' });
    expect(drawnAt).toBe(4);
  });
});

describe('the scrub of a turn in a saved session', () => {
  const done = (id: string) => [token(id, 'ok'), { type: 'done', requestId: id, totalTokens: 1 }];

  it('is asked before the turn is drawn, and its answer is the one sent', async () => {
    const { core } = chatCore({ events: done });
    const { c } = newController();
    c.setInput('first');
    await c.handleSend();
    const scrub = core.extra.privacy_filter_scrub;
    let drawnAtScrub = -1;
    core.extra.privacy_filter_scrub = (a) => {
      drawnAtScrub = c.store.get().messages.length;
      return scrub(a);
    };
    c.setInput('mail alice@example.com');
    await c.handleSend();
    expect(drawnAtScrub).toBe(2);
    expect(core.called('privacy_filter_scrub')).toBe(2);
    const sent = core.calls.filter((x) => x.name === 'start_inference_stream')[1].args.request as Json;
    expect((sent.messages as Json[]).at(-1)).toEqual({ role: 'user', content: 'mail [EMAIL_01]' });
  });

  it('is asked while the gate still checks the model', async () => {
    const { core } = chatCore({ events: done });
    const { c } = newController();
    c.setInput('first');
    await c.handleSend();
    const verify = core.extra.verify_local_model_loaded;
    let scrubsAtVerify = -1;
    core.extra.verify_local_model_loaded = (a) => {
      scrubsAtVerify = core.called('privacy_filter_scrub');
      return verify(a);
    };
    c.setInput('second');
    await c.handleSend();
    expect(scrubsAtVerify).toBe(2);
  });

  it('is asked again after a gate that waited on the user, with the settings read then and the first map removed before', async () => {
    const { core } = chatCore({ verify: ['match', 'not_loaded'], events: (id) => [token(id, 'to [EMAIL_01]'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const { c } = newController();
    c.setInput('first');
    await c.handleSend();
    c.setInput('mail alice@example.com');
    const turn = c.handleSend();
    await until(() => c.store.get().gateBlockingOutcome !== null, 'the gate');
    privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, activeLayers: ['global', 'country:NO'] } }));
    c.answerGate('sync');
    await turn;
    const names = core.calls.map((x) => x.name).filter((n) => /scrub|reverse/.test(n));
    // First turn's scrub; the second's before the gate, its map removed, the
    // scrub asked again; the answer restored from that scrub's map.
    expect(names).toEqual([
      'privacy_filter_scrub',
      'privacy_filter_scrub',
      'privacy_filter_reverse_substitute',
      'privacy_filter_scrub',
      'privacy_filter_reverse_substitute',
    ]);
    const scrubs = core.calls.filter((x) => x.name === 'privacy_filter_scrub').map((x) => x.args.request as Json);
    expect(scrubs[1].activeLayers).toEqual(['global']);
    expect(scrubs[2].activeLayers).toEqual(['global', 'country:NO']);
    const reverses = core.calls.filter((x) => x.name === 'privacy_filter_reverse_substitute').map((x) => x.args.request as Json);
    expect(reverses[0]).toMatchObject({ text: '', turnId: scrubs[1].turnId });
    expect(c.store.get().messages.at(-1)!.content).toBe('to alice@example.com');
  });

  it.each([
    { name: 'with personal data removes the map it stored', input: 'mail alice@example.com', forgets: true },
    { name: 'without personal data has no map to remove', input: 'nothing here', forgets: false },
  ])('of a turn stopped before the scrub was used $name', async (k) => {
    const { core } = chatCore({ events: done });
    const { c } = newController();
    c.setInput('first');
    await c.handleSend();
    let reachRoute = () => {};
    const routeReached = new Promise<void>((r) => (reachRoute = r));
    let releaseRoute = () => {};
    const held = new Promise<void>((r) => (releaseRoute = r));
    setRouteResolver(async () => {
      reachRoute();
      await held;
      return LOCAL_ROUTE;
    });
    c.setInput(k.input);
    const turn = c.handleSend();
    await routeReached;
    c.handleAbort();
    releaseRoute();
    await turn;
    const scrubbed = core.calls.filter((x) => x.name === 'privacy_filter_scrub')[1].args.request as Json;
    await until(() => !k.forgets || core.called('privacy_filter_reverse_substitute') === 1, 'the map removed');
    const reverse = core.calls.filter((x) => x.name === 'privacy_filter_reverse_substitute').map((x) => x.args.request as Json);
    expect(reverse).toEqual(k.forgets ? [{ text: '', sessionId: scrubbed.sessionId, turnId: scrubbed.turnId, profileId: 'local-p' }] : []);
    expect(core.called('start_inference_stream')).toBe(1);
  });
});

describe('edge cases of a turn', () => {
  it('white space only sends nothing', async () => {
    const { core } = chatCore({});
    const { c } = newController();
    c.setInput('   \n ');
    await c.handleSend();
    expect(core.called('verify_local_model_loaded')).toBe(0);
  });

  // A turn starts only once its question is stored: a question the
  // transcript cannot keep is sent nowhere, its text stays in the composer
  // and the user reads why.
  it.each([
    {
      name: 'the store refuses the line',
      input: 'mail alice@example.com',
      refuse: () => {
        throw new Error('Failed to open session transcript: Is a directory (os error 21)');
      },
      reason: 'Not sent: the message could not be saved in this chat (\u2068Failed to open session transcript: Is a directory (os error 21)\u2069). It is back in the composer.',
      prepared: true,
    },
    {
      name: 'the new chat cannot be saved',
      input: 'mail alice@example.com',
      createFails: true,
      reason: 'Not sent: the message could not be saved in this chat (\u2068disk full\u2069). It is back in the composer.',
      prepared: true,
    },
    {
      name: 'the text holds half of a surrogate pair',
      input: 'broken \ud800 text',
      reason: 'Not sent: the message holds a broken character (half of a surrogate pair) that cannot be saved. Remove it and send again.',
      prepared: false,
    },
  ])('a question not stored is not sent: $name', async (k) => {
    const { core, files } = chatCore({ sessionCreateFails: k.createFails, events: (id) => [token(id, 'fine'), { type: 'done', requestId: id, totalTokens: 1 }] });
    if (k.refuse) core.extra.sessions_append = k.refuse;
    const { c } = newController();
    c.setInput(k.input);
    await c.handleSend();
    for (const sent of ['start_inference_stream', 'external_chat_start', 'external_search', 'interaction_log_append', 'privacy_filter_seal_event'])
      expect(core.called(sent)).toBe(0);
    // A text the core cannot take is not even scrubbed.
    expect(core.called('privacy_filter_scrub') > 0).toBe(k.prepared);
    expect(files.appended).toEqual([]);
    expect(c.store.get()).toMatchObject({ messages: [], input: k.input, isStreaming: false, phase: 'idle' });
    expect(toastStore.get().toasts.map((x) => [x.variant, x.message])).toEqual([['warn', k.reason]]);
  });

  it('a text longer than a message may be is not sent', async () => {
    const { core } = chatCore({});
    const { c } = newController();
    c.setInput('x'.repeat(MESSAGE_MAX_CHARS + 1));
    expect(c.canSend).toBe(false);
    await c.handleSend();
    expect(core.calls).toEqual([]);
    c.setInput('x'.repeat(MESSAGE_MAX_CHARS));
    expect(c.canSend).toBe(true);
  });

  it('an empty prior answer is left out of the next turn', async () => {
    const { core } = chatCore({ events: (id) => [{ type: 'done', requestId: id, totalTokens: 0 }] });
    const { c } = newController();
    c.setInput('first');
    await c.handleSend();
    c.setInput('second');
    await c.handleSend();
    const second = core.calls.filter((x) => x.name === 'start_inference_stream')[1].args.request as Json;
    expect(second.messages).toEqual([
      { role: 'system', content: DEFAULT_ANSWERER },
      { role: 'user', content: 'first' },
      { role: 'user', content: 'second' },
    ]);
  });

  it.each([
    { name: 'hands over only the answer and the new message', lost: false, base: 2 },
    { name: 'hands over the whole conversation to a core that lost it', lost: true, base: 0 },
  ])('a second turn in a session $name; the runtime gets every message scrubbed', async (k) => {
    const { core } = chatCore({ events: (id) => [token(id, 'noted'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const { c } = newController();
    c.setInput('mail alice@example.com');
    await c.handleSend();
    if (k.lost) core.conversations.clear();
    c.setInput('and bob@example.com');
    await c.handleSend();
    const scrub = core.calls.filter((x) => x.name === 'privacy_filter_scrub')[1].args.request as Json;
    const delta = scrub.conversation as { baseCount: number; messages: Json[] };
    expect(delta.baseCount).toBe(k.base);
    expect(delta.messages.map((m) => m.content)).toEqual(
      [DEFAULT_ANSWERER, 'mail alice@example.com', 'noted', 'and bob@example.com'].slice(k.base),
    );
    const sent = core.calls.filter((x) => x.name === 'start_inference_stream')[1].args.request as Json;
    expect(sent.messages).toEqual([
      { role: 'system', content: DEFAULT_ANSWERER },
      { role: 'user', content: 'mail [EMAIL_01]' },
      { role: 'assistant', content: 'noted' },
      { role: 'user', content: 'and bob@example.com' },
    ]);
  });

  // The history a turn carries is kept from turn to turn; whatever changed
  // the chat since, the request holds what the page shows, as a fresh read
  // of every message would give it.
  it.each<{ name: string; change: (c: TurnController) => void }>([
    { name: 'nothing', change: () => {} },
    { name: 'another chat opened', change: (c) => c.onSessionLoaded({ sessionId: '', messages: [{ id: 'o1', role: 'user', content: 'older' }, { id: 'o2', role: 'assistant', content: 'reply' }] }) },
    { name: 'the chat cleared', change: (c) => c.clearConversation() },
    {
      name: 'an earlier message replaced',
      change: (c) => c.store.update((s) => ({ ...s, messages: s.messages.map((m, i) => (i === 0 ? { ...m, content: 'first, edited' } : m)) })),
    },
    { name: 'an earlier message removed', change: (c) => c.store.update((s) => ({ ...s, messages: s.messages.slice(2) })) },
    {
      name: 'an earlier answer emptied',
      change: (c) => c.store.update((s) => ({ ...s, messages: s.messages.map((m, i) => (i === 1 ? { ...m, content: ' ' } : m)) })),
    },
  ])('a turn after $name carries the chat as shown', async (k) => {
    const { core } = chatCore({ events: (id) => [token(id, `answer ${id}`), { type: 'done', requestId: id, totalTokens: 1 }] });
    const { c } = newController();
    const expected: Json[][] = [];
    for (const [i, text] of ['first', 'second', 'third', 'fourth'].entries()) {
      if (i === 2) k.change(c);
      const prior = c.store
        .get()
        .messages.filter((m) => m.role === 'user' || (m.role === 'assistant' && m.content.trim() !== ''))
        .map((m) => ({ role: m.role, content: m.content }));
      expected.push([{ role: 'system', content: DEFAULT_ANSWERER }, ...prior, { role: 'user', content: text }]);
      c.setInput(text);
      await c.handleSend();
    }
    const sent = core.calls.filter((x) => x.name === 'start_inference_stream').map((x) => (x.args.request as Json).messages);
    expect(sent).toEqual(expected);
  });

  // A turn that comes while the opened chat is still being scrubbed ahead
  // waits for that rather than hand over the whole history again.
  it('a long chat just opened is scrubbed ahead, and its first turn hands over only its question', async () => {
    const { core } = chatCore({ events: (id) => [token(id, 'noted'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const { c } = newController();
    c.setInput('first');
    await c.handleSend();
    const id = sessionStore.get().activeSessionId!;
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    core.extra.privacy_filter_prepare = () => held;
    const history = Array.from({ length: 120 }, (_, i) => ({
      id: `m${i}`,
      role: i % 2 === 0 ? 'user' : 'assistant',
      content: `${i === 0 ? 'mail alice@example.com ' : ''}${'x'.repeat(3000)}`,
    }));
    c.onSessionLoaded({ sessionId: id, messages: history });
    await until(() => core.called('privacy_filter_prepare') === 1, 'the opened chat scrubbed ahead');
    const prepare = (core.calls.find((x) => x.name === 'privacy_filter_prepare')!.args.request as Json).prepare as Json;
    const wire = [{ role: 'system', content: DEFAULT_ANSWERER }, ...history.map((m) => ({ role: m.role, content: m.content }))];
    expect(prepare).toEqual({ sessionId: id, activeLayers: ['global'], messages: wire });

    c.setInput('and now?');
    const turn = c.handleSend();
    await until(() => core.called('verify_local_model_loaded') === 2, 'the second turn gated');
    release();
    await turn;
    const scrubs = core.calls.filter((x) => x.name === 'privacy_filter_scrub').map((x) => x.args.request as Json);
    const delta = scrubs[scrubs.length - 1].conversation as { baseCount: number; messages: Json[] };
    expect(delta.baseCount).toBe(wire.length);
    expect(delta.messages).toEqual([{ role: 'user', content: 'and now?' }]);
    const sent = core.calls.filter((x) => x.name === 'start_inference_stream')[1].args.request as Json;
    expect(sent.messages).toEqual([...wire.map((m, i) => (i === 1 ? { ...m, content: m.content.replace('alice@example.com', '[EMAIL_01]') } : m)), { role: 'user', content: 'and now?' }]);
  });

  it('a short chat just opened is not scrubbed ahead', async () => {
    const { core } = chatCore({ events: (id) => [token(id, 'noted'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const { c } = newController();
    c.setInput('first');
    await c.handleSend();
    const id = sessionStore.get().activeSessionId!;
    c.onSessionLoaded({ sessionId: id, messages: [{ id: 'm0', role: 'user', content: 'hello' }] });
    c.setInput('and now?');
    await c.handleSend();
    expect(core.called('privacy_filter_prepare')).toBe(0);
  });

  it('a late event of an earlier stream never lands in the next turn', async () => {
    const { core } = chatCore({ events: (id) => [token(id, 'one'), { type: 'done', requestId: id, totalTokens: 1 }] });
    const { c } = newController();
    c.setInput('a');
    await c.handleSend();
    c.setInput('b');
    const done = c.handleSend();
    await until(() => core.called('start_inference_stream') === 2, 'the second stream');
    core.emit(INFERENCE_STREAM_EVENT, token('req-1', 'stale'));
    await done;
    expect(c.store.get().messages.map((m) => m.content)).toEqual(['a', 'one', 'b', 'one']);
  });
});

describe('web search in a turn', () => {
  const BRAVE = { id: 'brave_search', displayName: 'Brave Search' };
  const searchAnswer = {
    providerId: 'brave_search',
    shape: 'snippets',
    results: [{ title: 'Mail etiquette', url: 'https://mail.example.org/a', sourceHost: 'mail.example.org', snippet: 'Be brief.' }],
    latencyMs: 12,
  };

  function searchingCore() {
    setRouteResolver(async () => ({ ...LOCAL_ROUTE, searchProvider: BRAVE }));
    const r = chatCore({ events: (id) => [token(id, 'See [1].'), { type: 'done', requestId: id, totalTokens: 2 }] });
    r.core.extra.external_search = () => searchAnswer;
    return r;
  }

  it.each<{ answer: SearchReviewAnswer; event: string; approved: boolean; searched: boolean; sent: boolean }>([
    { answer: 'proceed', event: 'audit.privacy_filter.search_with_pii_approved', approved: true, searched: true, sent: true },
    { answer: 'local', event: 'audit.privacy_filter.search_with_pii_skipped', approved: false, searched: false, sent: true },
    { answer: 'abort', event: 'audit.privacy_filter.search_with_pii_cancelled', approved: false, searched: false, sent: false },
  ])('a message with personal data asks first; "$answer" seals $event', async ({ answer, event, approved, searched, sent }) => {
    const { core, files } = searchingCore();
    const { c } = newController();
    c.setInput('mail alice@example.com about it');
    const turn = c.handleSend();
    await until(() => c.store.get().pendingSearchWithPiiConfirm !== null, 'the search review');
    const review = c.store.get().pendingSearchWithPiiConfirm!;
    // The review shows exactly what the provider would receive.
    expect(review.preview).toEqual({
      scrubbedText: 'mail [EMAIL_01] about it',
      piiCount: 1,
      categories: { EMAIL: 1 },
      providerName: 'Brave Search',
      destination: 'search',
      answersLocally: true,
    });
    expect(c.store.get().phase).toBe('confirming');
    ({ proceed: review.onProceed, local: review.onLocal, abort: review.onAbort })[answer]();
    // A second click on the same dialog neither seals nor answers again.
    review.onProceed();
    await turn;

    expect(c.store.get().pendingSearchWithPiiConfirm).toBeNull();
    const reviewSeals = files.privacySeals.filter((s) => String(s.eventType).includes('search_with_pii'));
    expect(reviewSeals).toEqual([
      {
        eventType: event,
        profileId: 'local-p',
        sessionId: expect.any(String),
        interactionId: expect.any(String),
        inferenceModel: 'llama3:8b',
        scrubberModel: 'ZARN_PII_BUILTIN_v1',
        routeDestination: 'local',
        userPiiBypass: false,
        injectionGuardModel: 'INJECTION_GUARD_OFF',
        piiCount: 1,
        riskTier: 'medium',
        approved,
      },
    ]);
    expect(core.called('external_search')).toBe(searched ? 1 : 0);
    expect(core.called('start_inference_stream')).toBe(sent ? 1 : 0);
    if (searched) {
      expect(core.calls.find((x) => x.name === 'external_search')!.args).toEqual({
        request: { profileId: 'local-p', providerId: 'brave_search', query: 'mail [EMAIL_01] about it' , turnId: c.store.get().messages[1].id },
      });
      const msgs = (core.calls.find((x) => x.name === 'start_inference_stream')!.args.request as Json).messages as Json[];
      expect(msgs[0].content).toMatch(/^Web search results for context \(provider: brave_search, scrubbed query\):\n\n\[1\] Mail etiquette — mail\.example\.org\nBe brief\./);
      const send = files.privacySeals.find((s) => s.eventType === 'audit.ai_chat.send')!;
      expect(send.webSearchPayload).toMatchObject({ providerId: 'brave_search', payloadShape: 'snippets', sourceCount: 1, latencyMs: 12 });
      expect(c.store.get().messages[1].webSearchPayload).toMatchObject({ providerDisplayName: 'Brave Search', response: searchAnswer });
    }
    if (!sent) {
      // The withdrawn turn leaves no trace in the chat and gives the text back.
      expect(c.store.get()).toMatchObject({ messages: [], input: 'mail alice@example.com about it', isStreaming: false, isWaitingFirstToken: false, phase: 'idle' });
      expect(files.rows).toEqual([]);
      expect(files.appended).toEqual([]);
    } else {
      expect(c.store.get().messages[1]).toMatchObject({ content: 'See [1].', streaming: false });
    }
  });

  // "Waiting for the first token…" says a request of the answer left: not
  // while the review holds the turn, drawn but with nothing asked for.
  it('waits for the answer only once its request has left', async () => {
    const { core } = searchingCore();
    const { c } = newController();
    const waiting: { streams: number; review: boolean }[] = [];
    c.store.subscribe(() => {
      const s = c.store.get();
      if (s.isWaitingFirstToken) waiting.push({ streams: core.called('start_inference_stream'), review: s.pendingSearchWithPiiConfirm !== null });
    });
    c.setInput('mail alice@example.com about it');
    const turn = c.handleSend();
    await until(() => c.store.get().pendingSearchWithPiiConfirm !== null, 'the search review');
    expect(c.store.get().messages).toHaveLength(2);
    expect(c.store.get().isWaitingFirstToken).toBe(false);
    c.store.get().pendingSearchWithPiiConfirm!.onProceed();
    await turn;
    expect(waiting.length).toBeGreaterThan(0);
    expect(waiting.every((w) => w.streams === 1 && !w.review)).toBe(true);
  });

  it('a failed scrub neither asks nor searches', async () => {
    const { core } = searchingCore();
    core.extra.privacy_filter_scrub = () => {
      throw new Error('scrubber down');
    };
    const { c } = newController();
    c.setInput('what is new in mail clients');
    await c.handleSend();
    expect(core.called('external_search')).toBe(0);
    expect(core.called('start_inference_stream')).toBe(1);
  });
});

// A question is known to have its place in the transcript before any step
// of its turn runs: one the store refuses sends nothing anywhere (no
// passages asked for, no search, no scrub, no check of the model) and leaves
// no record, whatever the turn would have used; only the reason is told.
describe('a question the store cannot keep', () => {
  const BRAVE = { id: 'brave_search', displayName: 'Brave Search' };
  const CORPUS: CorpusMeta = {
    id: '1765000000000_abc123',
    title: 'Project notes',
    embedModel: 'nomic-embed-text',
    embedDim: 768,
    createdAt: '2026-12-01T10:00:00.000Z',
    updatedAt: '2026-12-01T10:00:00.000Z',
    docCount: 1,
    chunkCount: 2,
    lastIndexedAt: null,
  };
  const FOLDER = 'Failed to open session transcript: Is a directory (os error 21)';
  const FULL = 'Failed to append to session transcript: No space left on device (os error 28)';
  const NOTHING_LEFT = [
    'verify_local_model_loaded',
    'rag_query',
    'privacy_filter_scrub',
    'privacy_filter_injection_check',
    'external_search',
    'start_inference_stream',
    'seal_audit_event',
    'privacy_filter_seal_event',
    'interaction_log_append',
    'sessions_append',
    'sessions_create_meta',
  ];

  afterEach(() => corpusStore.reset());

  // A chat saved by a first turn, then the turn under test with Use docs
  // and the web search as the case says.
  async function setUp(k: { docs: boolean; search: boolean; guard?: boolean }) {
    setRouteResolver(async () => ({ ...LOCAL_ROUTE, searchProvider: k.search ? BRAVE : null }));
    const r = chatCore({ events: (id) => [token(id, 'ok'), { type: 'done', requestId: id, totalTokens: 1 }] });
    r.core.extra.external_search = () => ({ providerId: 'brave_search', shape: 'snippets', results: [], latencyMs: 1 });
    r.core.extra.rag_query = () => [{ chunkId: 'c1', docId: 'd1', docPath: 'plan.md', text: 'March.', distance: 0.1, charStart: 0, charEnd: 6 }];
    r.core.extra.privacy_filter_injection_check = () => ({ verdict: 'SAFE', confidence: 0.9 });
    const { c } = newController();
    if (k.search) {
      // The first turn's search review is answered at once.
      c.store.subscribe(() => c.store.get().pendingSearchWithPiiConfirm?.onProceed());
    }
    c.setInput('first question');
    await c.handleSend();
    await until(() => r.files.appended.length === 2, 'the first turn on disk');
    corpusStore.set({ ...corpusStore.get(), corpora: [CORPUS], activeCorpusId: CORPUS.id, ragEnabledForActiveSession: k.docs });
    if (k.guard) privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, injectionGuardModel: 'guard-model' } }));
    toastStore.reset();
    r.core.calls.length = 0;
    return { ...r, c };
  }

  const notices = () => toastStore.get().toasts.map((x) => [x.variant, x.title ?? '', x.message]);

  it.each([
    { name: 'Use docs on', docs: true, search: false },
    { name: 'web search on', docs: false, search: true },
    { name: 'Use docs and web search on', docs: true, search: true },
  ])('refused before the turn runs, with $name: nothing leaves, nothing is recorded', async (k) => {
    const { core, files, c } = await setUp({ ...k, guard: true });
    const shown = c.store.get().messages;
    core.extra.sessions_check_append = () => {
      throw Object.assign(new Error('x'), { value: FOLDER });
    };
    c.setInput('second question');
    await c.handleSend();
    for (const name of NOTHING_LEFT) expect(core.called(name), name).toBe(0);
    expect(core.calls.find((x) => x.name === 'sessions_check_append')!.args).toEqual({
      id: sessionStore.get().activeSessionId,
      line: expect.stringContaining('"content":"second question"'),
    });
    expect(files.appended).toHaveLength(2);
    expect(c.store.get()).toMatchObject({ messages: shown, input: 'second question', isStreaming: false, phase: 'idle' });
    expect(notices()).toEqual([['warn', '', `Not sent: the message could not be saved in this chat (\u2068${FOLDER}\u2069). It is back in the composer.`]]);
  });

  // Should the store refuse the line all the same once the steps that must
  // come first have run, the notice says which of them sent the question out.
  it.each([
    { name: 'nothing sent it out', docs: false, search: false, guard: false, told: [] as string[] },
    {
      name: 'the passages, the guard and the search ran',
      docs: true,
      search: true,
      guard: true,
      told: [
        'Your documents were searched for it: the local runtime read the question to find the passages.',
        'The injection guard read it on the local runtime.',
        'Its web search went to Brave Search.',
      ],
    },
  ])('refused once the steps before the answer ran, when $name: the answer is not asked for', async (k) => {
    const { core, files, c } = await setUp(k);
    core.extra.sessions_append = () => {
      throw Object.assign(new Error('x'), { value: FULL });
    };
    c.setInput('second question');
    await c.handleSend();
    expect(core.called('start_inference_stream')).toBe(0);
    expect(core.called('interaction_log_append')).toBe(0);
    expect(files.appended).toHaveLength(2);
    expect(c.store.get().input).toBe('second question');
    const reason = k.told.length === 0
      ? `Not sent: the message could not be saved in this chat (\u2068${FULL}\u2069). It is back in the composer.`
      : [`Not answered: the message could not be saved in this chat (\u2068${FULL}\u2069). It is back in the composer.`, ...k.told].join(' ');
    expect(notices()).toEqual([['warn', '', reason]]);
  });

  // On a full disk the filter cannot keep its map either: the turn tells
  // only what happened, never "sent" for a turn that sent nothing.
  it.each([
    { name: 'the store refuses it from the start', check: FULL, append: null, sent: false },
    { name: 'the store refuses it after the scrub failed', check: null, append: FULL, sent: false },
    { name: 'the store keeps it after the scrub failed', check: null, append: null, sent: true },
  ])('on a full disk, when $name, every notice is true', async (k) => {
    const { core, c } = await setUp({ docs: false, search: false });
    const refuse = (value: string | null) => () => {
      if (value !== null) throw Object.assign(new Error('x'), { value });
      return null;
    };
    core.extra.sessions_check_append = refuse(k.check);
    const append = core.extra.sessions_append;
    core.extra.sessions_append = (a) => (k.append !== null ? refuse(k.append)() : append(a));
    core.extra.privacy_filter_scrub = () => {
      throw Object.assign(new Error('x'), { value: 'Failed to store the round-trip map: No space left on device (os error 28)' });
    };
    c.setInput('second question');
    await c.handleSend();
    expect(core.called('start_inference_stream')).toBe(k.sent ? 1 : 0);
    const reason = k.check ?? k.append;
    expect(notices()).toEqual(
      k.sent
        ? [
            [
              'warn',
              'Privacy Filter scrub failed',
              "Couldn't run the Privacy Filter on this turn (\u2068Failed to store the round-trip map: No space left on device (os error 28)\u2069). The prompt was sent to your local model unscrubbed.",
            ],
          ]
        : [['warn', '', `Not sent: the message could not be saved in this chat (\u2068${reason}\u2069). It is back in the composer.`]],
    );
  });
});
