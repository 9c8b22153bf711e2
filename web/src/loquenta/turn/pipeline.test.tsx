import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../../i18n/tables';
import { makeT } from '../../i18n/translate';
import { BUILTIN_CATALOG } from '../../personas/catalog';
import { installExternalRoutes } from '../../providers/install';
import { corpusStore } from '../../stores/corpusStore';
import { personaStore } from '../../stores/personaStore';
import { ensureCurrentSession, sessionStore, setEngineChoice } from '../../stores/sessionStore';
import { privacyStore } from '../../stores/privacyStore';
import { FakeCore } from '../../test/fakeCore';
import { until } from '../../test/until';
import { toastStore } from '../../toasts/toastStore';
import { PipelineStagesPanel } from '../PipelineStagesPanel';
import { EXTERNAL_CHAT_DELTA_EVENT, INFERENCE_STREAM_EVENT } from '../streamClient';
import { messageFromLine } from '../types';
import { TurnController } from './controller';
import { setRouteResolver } from './route';
import { USE_PLAN_INSTRUCTION, VOICE_CONTEXT_PREFIX, VOICE_CONTEXT_SUFFIX } from './pipeline';
import { PLACEHOLDER, SCRUB_DELIMITER } from './privacy';

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;
const PROMPTS = BUILTIN_CATALOG[0].prompts;

// What one stage's stream does: emit tokens, then end with a terminal item,
// or fail to start, or stay open until the stop button.
type Script = { tokens?: string[]; end?: 'done' | 'aborted' | 'error' | 'hang'; startFails?: boolean; code?: string; message?: string };

function pipelineCore(stages: { plan?: Script; external?: Script; voice?: Script }, opts: { scrubFails?: boolean; searchKey?: boolean } = {}) {
  const core = new FakeCore().install();
  const rows: Json[] = [];
  const seals: Json[] = [];
  const lines: Json[] = [];
  const shownAtStart: string[] = [];
  const keys = [{ profileId: 'p', providerId: 'claude', keyName: 'main' }];
  if (opts.searchKey) keys.push({ profileId: 'p', providerId: 'brave_search', keyName: 'search' });
  core.extra.provider_key_list_status = () => ({ activeKeys: keys });
  core.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
  core.extra.verify_local_model_loaded = (a) => ({ kind: 'match', loaded: a.intendedModel });
  core.extra.privacy_filter_scrub = (a) => {
    if (opts.scrubFails) throw new Error('sidecar down');
    const text = String((a.request as Json).text).replace('alice@example.com', '[EMAIL_01]');
    return {
      cleanText: text, piiCount: text === (a.request as Json).text ? 0 : 1, categoryCounts: { EMAIL: 1 }, roundtripMapHash: 'm', cleanQueryHash: 'c', queryHash: 'q',
      activeLayerManifest: { activeLayers: ['global'], disabledCategories: [], enabledParserOverlays: [], layerHash: 'h' },
    };
  };
  core.extra.privacy_filter_reverse_substitute = (a) => ({ revealedText: String((a.request as Json).text).replace('[EMAIL_01]', 'alice@example.com') });
  core.extra.privacy_filter_seal_event = (a) => {
    seals.push(a.request as Json);
    return { eventType: (a.request as Json).eventType, sealHash: 'abcdef0123456789'.repeat(4), chainPosition: 7, timestampMs: 1_700_000_000_000, bytesWritten: 412 };
  };
  core.extra.external_search = () => ({
    shape: 'snippets', providerId: 'brave_search', query: 'q', latencyMs: 12, usage: null,
    results: [{ title: 'Launch news', url: 'https://news.example/a', sourceHost: 'news.example', snippet: 'It ships in March' }],
  });
  const play = (s: Script | undefined, emit: (item: Json) => void) => {
    setTimeout(() => {
      for (const text of s?.tokens ?? []) emit({ type: 'token', text });
      const end = s?.end ?? 'done';
      if (end === 'done') emit({ type: 'done' });
      else if (end === 'error') emit({ type: 'error', code: s?.code ?? 'unknown', message: s?.message ?? 'boom' });
      else if (end === 'aborted') emit({ type: 'aborted', reason: 'user_requested' });
    }, 0);
  };
  let local = 0;
  core.extra.start_inference_stream = () => {
    const which = local++ === 0 ? stages.plan : stages.voice;
    shownAtStart.push(String(lastAssistant()?.content ?? ''));
    if (which?.startFails) throw new Error('runtime refused');
    const id = `req-${local}`;
    play(which, (item) => core.emit(INFERENCE_STREAM_EVENT, { ...item, requestId: id, totalTokens: 1 }));
    return { requestId: id };
  };
  core.extra.abort_inference_stream = (a) => {
    setTimeout(() => core.emit(INFERENCE_STREAM_EVENT, { type: 'aborted', requestId: a.requestId, reason: 'user_requested' }), 0);
    return null;
  };
  core.extra.external_chat_start = (a) => {
    const s = stages.external;
    shownAtStart.push(String(lastAssistant()?.content ?? ''));
    if (s?.startFails) throw { kind: 'key_invalid', provider_id: 'claude' };
    const turnId = (a.request as Json).turnId;
    play(s, (item) => {
      const d =
        item.type === 'token'
          ? { kind: 'text_chunk', text: item.text }
          : item.type === 'done'
            ? { kind: 'stream_end', stop_reason: 'end_turn', usage: { inputTokens: 1, outputTokens: 1 } }
            : { kind: 'stream_error', error: { kind: 'wire_format', provider_id: 'claude', detail: item.message } };
      core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: turnId, ...d });
    });
    return null;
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
  let controller: TurnController | null = null;
  const lastAssistant = () => controller?.store.get().messages.find((m) => m.role === 'assistant');
  const c = new TurnController(
    () => ({ selectedModel: 'llama3:8b', baseUrl: 'http://127.0.0.1:11434', profileId: 'p', localModelSyncKeepAlive: '10m', t }),
    (cb) => cb(),
  );
  controller = c;
  return { core, c, rows, seals, lines, shownAtStart, lastAssistant: () => lastAssistant()! };
}

async function send(env: ReturnType<typeof pipelineCore>, text = 'mail alice@example.com the plan') {
  await setEngineChoice(ensureCurrentSession(), 'pipeline');
  env.c.setInput(text);
  return env.c.handleSend();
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

describe('a pipeline turn', () => {
  it('plans locally, answers externally with placeholders only, re-voices locally, then seals and records in order', async () => {
    const env = pipelineCore({
      plan: { tokens: ['<plan>1. ', 'greet</plan>'] },
      external: { tokens: ['Write to ', '[EMAIL_01].'] },
      voice: { tokens: ['Kindly write ', 'to [EMAIL_01].'] },
    });
    await send(env);
    const { core, c, rows, seals, lines } = env;

    const local = core.calls.filter((x) => x.name === 'start_inference_stream').map((x) => (x.args.request as Json).messages);
    expect(local[0]).toEqual([
      { role: 'system', content: PROMPTS.planner },
      { role: 'user', content: 'mail [EMAIL_01] the plan' },
    ]);
    expect(local[1]).toEqual([
      { role: 'system', content: PROMPTS.revoicer },
      { role: 'user', content: '<draft>\nWrite to [EMAIL_01].\n</draft>' },
    ]);
    const ext = core.calls.find((x) => x.name === 'external_chat_start')!.args.request as Json;
    expect(ext).toMatchObject({ providerId: 'claude', model: 'claude-opus-4-8', profileId: 'p', maxTokens: 4096 });
    expect(ext.tools).toBeUndefined();
    // The answerer prompt travels only inside the voice context.
    expect(ext.system).toBe(VOICE_CONTEXT_PREFIX + PROMPTS.answerer + VOICE_CONTEXT_SUFFIX);
    expect(ext.messages).toEqual([
      { role: 'user', content: 'mail [EMAIL_01] the plan' },
      { role: 'assistant', content: '<plan>1. greet</plan>' },
      { role: 'user', content: USE_PLAN_INSTRUCTION },
    ]);
    expect(JSON.stringify(ext)).not.toContain('alice@example.com');

    // The answer grows only while the voice stage streams.
    expect(env.shownAtStart).toEqual(['', '', '']);
    const answer = c.store.get().messages[1];
    expect(answer).toMatchObject({ content: 'Kindly write to alice@example.com.', streaming: false });
    expect(answer.errorMessage).toBeUndefined();
    expect(answer.pipelineStages).toMatchObject({
      status: { local_plan: 'done', external: 'done', local_revoice: 'done' },
      outputs: { local_plan: '<plan>1. greet</plan>', external: 'Write to [EMAIL_01].', local_revoice: 'Kindly write to [EMAIL_01].' },
      auditSealStatus: 'done',
      auditSealPayload: { entryHash: 'abcdef0123456789'.repeat(4), chainPosition: 7, sealedAt: '2023-11-14T22:13:20.000Z', bytesWritten: 412 },
      modelLabels: { local: 'llama3:8b', external: 'Claude · claude-opus-4-8' },
    });

    const sent = seals.find((s) => s.eventType === 'audit.ai_chat.send')!;
    const receive = seals.find((s) => s.eventType === 'audit.ai_chat.receive')!;
    // Sealed as the external stage's request left: the re-voice had not run.
    expect(sent).toMatchObject({ inferenceModel: 'llama3:8b', externalProviderId: 'claude', routeDestination: 'claude', stagesExecuted: ['local_plan', 'external'] });
    expect(seals.map((s) => s.eventType)).toEqual(['audit.ai_chat.send', 'audit.ai_chat.receive']);
    expect(receive).toMatchObject({ stagesExecuted: ['local_plan', 'external', 'local_revoice'], riskTier: 'low', approved: true });
    expect(rows.map((r) => [r.direction, r.content, (r.model as Json | null)?.name ?? null])).toEqual([
      ['local_to_user', '<plan>1. greet</plan>', 'llama3:8b'],
      ['api_to_local', 'Write to [EMAIL_01].', 'claude/claude-opus-4-8'],
      ['user_to_local', 'mail alice@example.com the plan', null],
      ['local_to_user', 'Kindly write to alice@example.com.', 'llama3:8b'],
    ]);
    expect(rows.slice(0, 2).map((r) => [r.latencyMs, r.linkedAuditSeal])).toEqual([[null, ''], [null, '']]);
    expect(lines[1].pipelineStages).toEqual(answer.pipelineStages);
    // The answer is the re-voice's; each stage is kept under its own model.
    expect(lines[1]).toMatchObject({ provider: 'local', model: 'llama3:8b' });
    expect((lines[1].pipelineStages as Json).models).toEqual({
      local_plan: { provider: 'local', model: 'llama3:8b' },
      external: { provider: 'claude', model: 'claude-opus-4-8' },
      local_revoice: { provider: 'local', model: 'llama3:8b' },
    });
    // A reloaded session shows the same completed stages.
    expect(messageFromLine(lines[1]).pipelineStages).toEqual(answer.pipelineStages);
  });

  it('hands the web search block to the external stage only and lists the search first', async () => {
    const env = pipelineCore({ plan: { tokens: ['p'] }, external: { tokens: ['e'] }, voice: { tokens: ['v'] } }, { searchKey: true });
    await send(env, 'when does it launch');
    const local = env.core.calls.filter((x) => x.name === 'start_inference_stream').map((x) => JSON.stringify(x.args));
    expect(local.some((s) => s.includes('Web search results'))).toBe(false);
    const ext = env.core.calls.find((x) => x.name === 'external_chat_start')!.args.request as Json;
    expect(String(ext.system)).toContain('\n\nWeb search results for context (provider: brave_search, scrubbed query):');
    const stages = env.lastAssistant().pipelineStages as Json;
    expect(stages.status).toMatchObject({ web_search: 'done' });
    expect(stages.webSearchPayload).toMatchObject({ providerId: 'brave_search', providerDisplayName: 'Brave Search' });
    expect(env.lastAssistant().webSearchPayload).toBeUndefined();
    expect(env.seals.find((s) => s.eventType === 'audit.ai_chat.send')!.stagesExecuted).toEqual(['web_search', 'local_plan', 'external']);
    expect(env.seals.find((s) => s.eventType === 'audit.ai_chat.receive')!.stagesExecuted).toEqual(['web_search', 'local_plan', 'external', 'local_revoice']);
  });

  it('answers locally, sending nothing out, when the conversation could not be scrubbed', async () => {
    const env = pipelineCore({}, { scrubFails: true });
    await send(env);
    expect(env.core.called('external_chat_start')).toBe(0);
    expect(env.core.called('start_inference_stream')).toBe(1);
    expect(env.lastAssistant().pipelineStages).toBeUndefined();
    expect(env.seals.find((s) => s.eventType === 'audit.ai_chat.send')).toMatchObject({ routeDestination: 'local', stagesExecuted: null });
  });
});

// The core's scrub as far as the page can tell it apart: every address gets
// a numbered placeholder under the turn's map, texts added to the turn go on
// from that map, placeholder-shaped text in them gets one of its own (except
// the turn's own in a text the page says a model wrote), and the restore
// reads the map once.
function mappedScrub(core: FakeCore, opts: { textsFail?: boolean } = {}) {
  const maps = new Map<string, Map<string, string>>();
  core.extra.privacy_filter_scrub = (a) => {
    const r = a.request as Json;
    if (r.texts && opts.textsFail) throw new Error('sidecar down');
    const turn = String(r.turnId);
    const map = (r.texts ? maps.get(turn) : undefined) ?? new Map<string, string>();
    const count = (label: string) => [...map.values()].filter((p) => p.startsWith(`[${label}_`)).length;
    const minted = new Set(map.values());
    const written = new Set((r.modelWritten as number[] | undefined) ?? []);
    let replaced = 0;
    const quoted = String(r.text)
      .split(SCRUB_DELIMITER)
      .map((piece, i) =>
        !r.texts
          ? piece
          : piece.replace(PLACEHOLDER, (v) => {
              if (written.has(i) && minted.has(v)) return v;
              replaced++;
              if (!map.has(v)) map.set(v, `[QUOTED_PLACEHOLDER_0${count('QUOTED_PLACEHOLDER') + 1}]`);
              return map.get(v)!;
            }),
      )
      .join(SCRUB_DELIMITER);
    const cleanText = quoted.replace(/[\w.+-]+@[\w-]+(\.[\w-]+)+/g, (v) => {
      replaced++;
      if (!map.has(v)) map.set(v, `[EMAIL_0${count('EMAIL') + 1}]`);
      return map.get(v)!;
    });
    if (map.size > 0) maps.set(turn, map);
    return {
      cleanText, piiCount: replaced, categoryCounts: replaced ? { EMAIL: replaced } : {}, roundtripMapHash: 'm', cleanQueryHash: 'c', queryHash: 'q',
      activeLayerManifest: { activeLayers: ['global'], disabledCategories: [], enabledParserOverlays: [], layerHash: 'h' },
    };
  };
  core.extra.privacy_filter_reverse_substitute = (a) => {
    const r = a.request as Json;
    const values = new Map([...(maps.get(String(r.turnId)) ?? [])].map(([value, placeholder]) => [placeholder, value]));
    maps.delete(String(r.turnId));
    // One pass, as the core's: a restored text is never read again.
    return { revealedText: String(r.text).replace(PLACEHOLDER, (p) => values.get(p) ?? p) };
  };
}

const RAW = ['alice@example.com', 'jane.roe@example.com', 'ops@example.net', 'bob@example.org'];

describe('what the external stage reads', () => {
  const cases: {
    name: string;
    plan: string;
    answerer?: string;
    piiOff?: boolean;
    textsFail?: boolean;
    // The external request's system text; the plan it carries (none: no request left).
    system?: string;
    sentPlan: string | null;
    // The plan as the stages panel and its row show it.
    shownPlan: string;
    // The answer "Sent to [EMAIL_02]." as restored.
    answer?: string;
    error?: string;
  }[] = [
    {
      name: "an address and a NUL the planner wrote pass the filter; the user's placeholder stays",
      plan: '<plan>ask [EMAIL_01], then write to jane.roe@example.com today\u0000tail</plan>',
      sentPlan: '<plan>ask [EMAIL_01], then write to [EMAIL_02] today\uFFFDtail</plan>',
      shownPlan: '<plan>ask alice@example.com, then write to jane.roe@example.com today\uFFFDtail</plan>',
      answer: 'Sent to jane.roe@example.com.',
    },
    {
      name: 'a placeholder the planner wrote of its own leaves as one of its own and shows as written',
      plan: '<plan>ask [EMAIL_01], not [EMAIL_02], and write to jane.roe@example.com</plan>',
      sentPlan: '<plan>ask [EMAIL_01], not [QUOTED_PLACEHOLDER_01], and write to [EMAIL_02]</plan>',
      shownPlan: '<plan>ask alice@example.com, not [EMAIL_02], and write to jane.roe@example.com</plan>',
      answer: 'Sent to jane.roe@example.com.',
    },
    {
      name: "the user's own value repeated by the planner keeps its placeholder",
      plan: '<plan>reply to alice@example.com</plan>',
      sentPlan: '<plan>reply to [EMAIL_01]</plan>',
      shownPlan: '<plan>reply to alice@example.com</plan>',
      answer: 'Sent to [EMAIL_02].',
    },
    {
      name: 'a persona prompt the user wrote passes the filter with the turn',
      answerer: 'Sign as ops@example.net.',
      plan: '<plan>sign</plan>',
      system: `${VOICE_CONTEXT_PREFIX}Sign as [EMAIL_01].${VOICE_CONTEXT_SUFFIX}`,
      sentPlan: '<plan>sign</plan>',
      shownPlan: '<plan>sign</plan>',
      answer: 'Sent to alice@example.com.',
    },
    {
      name: 'with PII off the plan goes as written, its NUL neutralised',
      piiOff: true,
      plan: '<plan>write to jane.roe@example.com\u0000tail</plan>',
      sentPlan: '<plan>write to jane.roe@example.com\uFFFDtail</plan>',
      shownPlan: '<plan>write to jane.roe@example.com\u0000tail</plan>',
      answer: 'Sent to [EMAIL_02].',
    },
    {
      name: 'a plan holding half a character never leaves',
      plan: '<plan>write to jane.roe@example.com \ud800</plan>',
      sentPlan: null,
      shownPlan: '<plan>write to jane.roe@example.com \ud800</plan>',
      error: 'Not sent to Claude: the Privacy Filter could not check the plan, as it holds a broken character (\u2068U+D800\u2069).',
    },
    {
      name: 'a plan the filter cannot check never leaves',
      textsFail: true,
      plan: '<plan>write to jane.roe@example.com</plan>',
      sentPlan: null,
      shownPlan: '<plan>write to jane.roe@example.com</plan>',
      error: 'Not sent to Claude: the Privacy Filter could not check the text this stage adds (\u2068sidecar down\u2069).',
    },
  ];

  afterEach(() => personaStore.reset());

  it.each(cases)('$name', async (k) => {
    if (k.answerer !== undefined) {
      personaStore.update((s) => ({
        ...s,
        registry: s.registry.map((p) => (p.id === 'default' ? { ...p, prompts: { ...p.prompts, answerer: k.answerer! } } : p)),
      }));
    }
    if (k.piiOff) privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: Date.now() + 86_400_000 } }));
    const env = pipelineCore({ plan: { tokens: [k.plan] }, external: { tokens: ['Done: [EMAIL_02].'] }, voice: { tokens: ['Sent to [EMAIL_02].'] } });
    mappedScrub(env.core, { textsFail: k.textsFail });
    const turn = send(env);
    if (k.piiOff) {
      await until(() => env.c.store.get().pendingExternalConfirm !== null, 'the PII-off confirmation');
      env.c.store.get().pendingExternalConfirm!.onConfirm();
    }
    await turn;
    const ext = env.core.calls.find((x) => x.name === 'external_chat_start')?.args.request as Json | undefined;
    if (k.sentPlan === null) {
      expect(ext).toBeUndefined();
    } else {
      const messages = ext!.messages as Json[];
      expect(messages.slice(-2)).toEqual([
        { role: 'assistant', content: k.sentPlan },
        { role: 'user', content: USE_PLAN_INSTRUCTION },
      ]);
      if (k.system) expect(ext!.system).toBe(k.system);
      // Nothing of the user's values, nor a raw NUL, reaches the provider unless the user turned the filter off.
      const wire = JSON.stringify(ext);
      expect(wire.includes('\\u0000')).toBe(false);
      if (!k.piiOff) expect(RAW.filter((v) => wire.includes(v))).toEqual([]);
    }
    const m = env.lastAssistant();
    const stages = m.pipelineStages as { status: Json; outputs: Json };
    expect(stages.outputs.local_plan).toBe(k.shownPlan);
    expect(env.rows[0]).toMatchObject({ direction: 'local_to_user', content: k.shownPlan });
    if (k.error) {
      expect(m.errorMessage).toBe(k.error);
      expect(stages.status).toEqual({ local_plan: 'done', external: 'errored', local_revoice: 'queued' });
      expect(env.seals.filter((s) => s.eventType === 'audit.ai_chat.send')).toEqual([]);
    } else {
      expect(m.errorMessage).toBeUndefined();
      // The answer's restore reads the map the plan's values went into.
      expect(m.content).toBe(k.answer);
    }
  });
});

describe('a pipeline turn with Use docs', () => {
  const PASSAGE = 'Ask bob@example.org about the May launch.';
  const cases: { name: string; stages: Parameters<typeof pipelineCore>[0]; passagesLeft: boolean; rows: string[] }[] = [
    {
      name: 'the passages reach the external stage, filtered, and are sealed once its request left',
      stages: { plan: { tokens: ['<plan>check</plan>'] }, external: { tokens: ['In May.'] }, voice: { tokens: ['It is in May.'] } },
      passagesLeft: true,
      rows: ['rag_retrieval', 'local_to_user', 'api_to_local', 'user_to_local', 'local_to_user'],
    },
    {
      name: 'a provider that refuses the request got no passage',
      stages: { plan: { tokens: ['<plan>check</plan>'] }, external: { startFails: true } },
      passagesLeft: false,
      rows: ['local_to_user', 'user_to_local', 'local_to_user'],
    },
    {
      name: 'a planner that fails sent its request without them',
      stages: { plan: { tokens: ['half'], end: 'error', message: 'model crashed' } },
      passagesLeft: false,
      rows: ['user_to_local', 'local_to_user'],
    },
  ];

  afterEach(() => corpusStore.reset());

  it.each(cases)('$name', async (k) => {
    const env = pipelineCore(k.stages);
    mappedScrub(env.core);
    env.core.extra.rag_query = () => [{ chunkId: 'c1', docId: 'd1', docPath: 'notes.md', text: PASSAGE, distance: 0.1, charStart: 0, charEnd: 41 }];
    corpusStore.set({
      ...corpusStore.get(),
      corpora: [{ id: 'c', title: 'Project notes', embedModel: 'nomic-embed-text', embedDim: 768, createdAt: '', updatedAt: '', docCount: 1, chunkCount: 1, lastIndexedAt: null }],
      activeCorpusId: 'c',
      ragEnabledForActiveSession: true,
    });
    await send(env);
    // The local stages never read the passages.
    const local = env.core.calls.filter((x) => x.name === 'start_inference_stream').map((x) => JSON.stringify(x.args));
    expect(local.some((s) => s.includes('May launch'))).toBe(false);
    const ext = env.core.calls.find((x) => x.name === 'external_chat_start')?.args.request as Json | undefined;
    if (ext) {
      const system = String(ext.system);
      expect(system).toContain('You have access to documents from the user\'s corpus "Project notes".');
      expect(system).toContain('[notes.md]\nAsk [EMAIL_01] about the May launch.');
      expect(RAW.filter((v) => JSON.stringify(ext).includes(v))).toEqual([]);
    }
    const started = env.core.calls.flatMap((x, i) => (x.name === 'seal_audit_event' && (x.args.request as Json).eventType === 'audit.rag.augmented_inference_started' ? [i] : []));
    expect(started.length).toBe(k.passagesLeft ? 1 : 0);
    // Sealed only after the request carrying the passages was made.
    if (k.passagesLeft) expect(started[0]).toBeGreaterThan(env.core.calls.findIndex((x) => x.name === 'external_chat_start'));
    expect(env.rows.map((r) => r.direction)).toEqual(k.rows);
    if (k.passagesLeft) expect(env.rows[0]).toMatchObject({ linkedAuditSeal: 'f'.repeat(64) });
  });
});

describe('a pipeline turn that does not complete', () => {
  const cases: {
    name: string;
    stages: Parameters<typeof pipelineCore>[0];
    stopWhen?: 'local_plan' | 'external' | 'local_revoice';
    status: Json;
    error: string;
    content: string;
    toast: boolean;
    rows: string[];
    // The send seal's stages: sealed only once the external stage's request left.
    send: string[] | null;
  }[] = [
    {
      name: 'the planner cannot start',
      stages: { plan: { startFails: true } },
      status: { local_plan: 'errored', external: 'queued', local_revoice: 'queued' },
      error: 'runtime refused',
      content: '',
      toast: true,
      // Nothing left the device.
      rows: [],
      send: null,
    },
    {
      name: 'the runtime drops the planner mid-way',
      stages: { plan: { tokens: ['half'], end: 'error', code: 'invalid_response', message: 'transfer closed with outstanding read data remaining' } },
      status: { local_plan: 'errored', external: 'queued', local_revoice: 'queued' },
      // The local runtime by name, its transport's words after.
      error: 'The answer from the local runtime broke off or could not be read (\u2068transfer closed with outstanding read data remaining\u2069).',
      content: '',
      toast: true,
      rows: ['user_to_local', 'local_to_user'],
      send: null,
    },
    {
      name: 'the provider rejects the key',
      stages: { plan: { tokens: ['p'] }, external: { startFails: true } },
      status: { local_plan: 'done', external: 'errored', local_revoice: 'queued' },
      // Named as the route shows the provider, in the interface's words.
      error: 'Claude did not accept the API key.',
      content: '',
      toast: true,
      rows: ['local_to_user', 'user_to_local', 'local_to_user'],
      send: null,
    },
    {
      name: 'the provider stream breaks',
      stages: { plan: { tokens: ['p'] }, external: { tokens: ['partial'], end: 'error', message: 'bad json' } },
      status: { local_plan: 'done', external: 'errored', local_revoice: 'queued' },
      error: 'The answer from Claude could not be read (\u2068bad json\u2069).',
      content: '',
      toast: true,
      rows: ['local_to_user', 'user_to_local', 'local_to_user'],
      send: ['local_plan', 'external'],
    },
    {
      name: 'the user stops the external stage',
      stages: { plan: { tokens: ['p'] }, external: { tokens: ['partial'], end: 'hang' } },
      stopWhen: 'external',
      status: { local_plan: 'done', external: 'stopped', local_revoice: 'queued' },
      error: 'Stopped by you.',
      content: '',
      toast: false,
      rows: ['local_to_user', 'user_to_local', 'local_to_user'],
      send: ['local_plan', 'external'],
    },
    {
      name: 'the user stops the voice stage',
      stages: { plan: { tokens: ['p'] }, external: { tokens: ['e'] }, voice: { tokens: ['Half an '], end: 'hang' } },
      stopWhen: 'local_revoice',
      status: { local_plan: 'done', external: 'done', local_revoice: 'stopped' },
      error: 'Stopped by you.',
      content: 'Half an ',
      toast: false,
      rows: ['local_to_user', 'api_to_local', 'user_to_local', 'local_to_user'],
      send: ['local_plan', 'external'],
    },
  ];

  it.each(cases)('$name', async (k) => {
    const env = pipelineCore(k.stages);
    const turn = send(env);
    if (k.stopWhen) {
      const stage = k.stopWhen;
      await until(() => {
        const ps = env.lastAssistant()?.pipelineStages as { status: Json; outputs: Json } | undefined;
        return ps?.status[stage] === 'running' && !!ps.outputs[stage];
      }, `${stage} streaming`);
      env.c.handleAbort();
    }
    await turn;
    const m = env.lastAssistant();
    expect((m.pipelineStages as Json).status).toEqual(k.status);
    expect(m).toMatchObject({ streaming: false, errorMessage: k.error, content: k.content });
    expect(toastStore.get().toasts.some((x) => x.title === 'Inference failed')).toBe(k.toast);
    expect(env.seals.find((s) => s.eventType === 'audit.ai_chat.receive')).toMatchObject({ riskTier: 'medium', approved: false });
    expect((m.pipelineStages as Json).auditSealStatus).toBe('done');
    expect(env.rows.map((r) => r.direction)).toEqual(k.rows);
    const sendSeals = env.seals.filter((s) => s.eventType === 'audit.ai_chat.send');
    expect(sendSeals.map((s) => s.stagesExecuted)).toEqual(k.send ? [k.send] : []);
    expect(env.c.store.get().isStreaming).toBe(false);
    // Stages that never ran are not shown as done after a reload.
    const reloaded = messageFromLine(env.lines[1]).pipelineStages as Json;
    expect(reloaded.status).toEqual(k.status);
  });
});

describe('the pipeline stages panel', () => {
  it('draws four phases with combined statuses and the seal line', () => {
    const { container } = render(
      <PipelineStagesPanel
        t={t}
        stages={{
          status: { local_plan: 'done', web_search: 'running', external: 'queued', local_revoice: 'queued' },
          outputs: { local_plan: '<plan>x</plan>' },
          auditSealStatus: 'done',
          auditSealPayload: { entryHash: '0123456789abcdef', chainPosition: 42, sealedAt: '', bytesWritten: 1 },
          modelLabels: { local: 'llama3:8b', external: 'Claude · claude-opus-4-8' },
        }}
      />,
    );
    const phases = [...container.querySelectorAll('.pipeline-phase')].map((p) => [p.getAttribute('data-phase'), p.getAttribute('data-status')]);
    expect(phases).toEqual([
      ['plan_and_retrieve', 'running'],
      ['synthesize', 'queued'],
      ['verify', 'done'],
      ['output', 'queued'],
    ]);
    expect(container.querySelector('[data-stage="audit_seal"] .pipeline-stage__hint')!.textContent).toBe('Sealed · 01234567 · entry #42');
    expect(container.querySelector('[data-stage="local_plan"] .pipeline-stage__label')!.textContent).toBe('Plan · llama3:8b');
    expect(container.querySelector('[data-stage="local_plan"] pre')!.textContent).toBe('<plan>x</plan>');
    expect(container.querySelector('[data-stage="web_search"] .pipeline-stage__hint')!.textContent).toBe('Searching…');
    expect(container.querySelector('[data-stage="external"] .pipeline-stage__empty')!.textContent).toBe('Stage output appears here as it streams.');
  });

  it('opens a phase drawn empty once its stage starts, unless the user closed it', () => {
    const early = { status: { web_search: 'running' }, outputs: {} };
    const later = { status: { web_search: 'done', local_plan: 'done', external: 'running' }, outputs: {} };
    const { container, rerender } = render(<PipelineStagesPanel t={t} stages={early} />);
    expect(container.querySelector('[data-stage="external"]')).toBeNull();
    rerender(<PipelineStagesPanel t={t} stages={later} />);
    expect(container.querySelector('[data-stage="external"]')).not.toBeNull();
    (container.querySelector('[data-phase="synthesize"] .pipeline-phase__toggle') as HTMLButtonElement).click();
    rerender(<PipelineStagesPanel t={t} stages={{ ...later, outputs: { external: 'x' } }} />);
    expect(container.querySelector('[data-stage="external"]')).toBeNull();
  });

  it('is not drawn when no phase holds a stage', () => {
    const { container } = render(<PipelineStagesPanel t={t} stages={{ status: {}, outputs: {} }} />);
    expect(container.querySelector('.pipeline-stages-panel')).toBeNull();
  });
});
