import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { TurnController } from '../loquenta/turn/controller';
import { setRouteResolver } from '../loquenta/turn/route';
import { EXTERNAL_CHAT_DELTA_EVENT, INFERENCE_STREAM_EVENT } from '../loquenta/streamClient';
import { ensureCurrentSession, sessionStore, setEngineChoice, type EngineChoice } from '../stores/sessionStore';
import { privacyStore } from '../stores/privacyStore';
import { FakeCore } from '../test/fakeCore';
import { toastStore } from '../toasts/toastStore';
import { installExternalRoutes } from './install';

type Json = Record<string, unknown>;
const t = makeT(tables, 'en');

// A core with one active chat key and a provider that echoes a placeholder.
function externalCore() {
  const core = new FakeCore().install();
  const rows: Json[] = [];
  const seals: Json[] = [];
  core.extra.provider_key_list_status = () => ({ activeKeys: [{ profileId: 'p', providerId: 'claude', keyName: 'main' }] });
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
    return { eventType: (a.request as Json).eventType, sealHash: 'f'.repeat(64), chainPosition: 1, timestampMs: 1, bytesWritten: 1 };
  };
  core.extra.external_chat_start = (a) => {
    const turnId = (a.request as Json).turnId;
    setTimeout(() => {
      core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: turnId, kind: 'text_chunk', text: 'Mailing [EMAIL_01].' });
      core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: turnId, kind: 'stream_end', stop_reason: 'end_turn', usage: { inputTokens: 1, outputTokens: 2 } });
    }, 0);
    return null;
  };
  core.extra.start_inference_stream = () => {
    setTimeout(() => {
      core.emit(INFERENCE_STREAM_EVENT, { type: 'token', requestId: 'r1', text: 'Local [EMAIL_01].' });
      core.emit(INFERENCE_STREAM_EVENT, { type: 'done', requestId: 'r1', totalTokens: 1 });
    }, 0);
    return { requestId: 'r1' };
  };
  core.extra.interaction_log_append = (a) => {
    rows.push(JSON.parse(String(a.jsonLine)));
    return null;
  };
  for (const c of ['sessions_create_meta', 'sessions_update_meta', 'sessions_append']) core.extra[c] = () => null;
  return { core, rows, seals };
}

async function sendWith(choice: EngineChoice) {
  const env = externalCore();
  await setEngineChoice(ensureCurrentSession(), choice);
  const c = new TurnController(
    () => ({ selectedModel: 'llama3:8b', baseUrl: 'http://127.0.0.1:11434', profileId: 'p', localModelSyncKeepAlive: '10m', t }),
    (cb) => cb(),
  );
  c.setInput('mail alice@example.com');
  await c.handleSend();
  return { ...env, c };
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

describe('external routes in the turn controller', () => {
  it('sends an external-only turn with placeholders only and records the api rows', async () => {
    const { core, rows, seals, c } = await sendWith('external_only');
    expect(core.called('verify_local_model_loaded')).toBe(0);
    expect(core.called('start_inference_stream')).toBe(0);
    const req = core.calls.find((x) => x.name === 'external_chat_start')!.args.request as Json;
    expect(req).toMatchObject({ providerId: 'claude', model: 'claude-opus-4-8', profileId: 'p' });
    expect(JSON.stringify(req)).not.toContain('alice@example.com');
    expect(c.store.get().messages[1]).toMatchObject({ content: 'Mailing alice@example.com.', streaming: false });
    expect(rows.map((r) => r.kind ?? r.direction ?? r.type)).toEqual(['user_to_api', 'api_to_local']);
    // The disclosure under the user's message counts what the scrub replaced.
    expect(c.store.get().messages[0]!.pii).toMatchObject({ count: 1, bypassed: false });
    expect(seals.length).toBeGreaterThanOrEqual(2);
    expect(seals.every((s) => JSON.stringify(s).includes('claude'))).toBe(true);
  });
});
