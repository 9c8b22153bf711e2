// A core for a local chat turn: one loaded model, no provider key, seals and
// records that answer at once, and a stream that sends `tokens` and ends.
import { INFERENCE_STREAM_EVENT } from '../loquenta/streamClient';
import { FakeCore } from './fakeCore';

export function localTurnCore(tokens: string[]): FakeCore {
  const core = new FakeCore().install();
  core.extra.provider_key_list_status = () => ({ entries: [], activeKeys: [] });
  core.extra.verify_local_model_loaded = (a) => ({ kind: 'match', loaded: a.intendedModel });
  core.extra.privacy_filter_seal_event = () => ({ eventType: 'e', sealHash: 'f'.repeat(64), chainPosition: 1, timestampMs: 1, bytesWritten: 1 });
  core.extra.start_inference_stream = () => {
    const requestId = `req-${core.called('start_inference_stream')}`;
    setTimeout(() => {
      for (const text of tokens) core.emit(INFERENCE_STREAM_EVENT, { type: 'token', requestId, text });
      core.emit(INFERENCE_STREAM_EVENT, { type: 'done', requestId });
    }, 0);
    return { requestId };
  };
  for (const name of ['interaction_log_append', 'sessions_create_meta', 'sessions_update_meta', 'sessions_append']) core.extra[name] = () => null;
  return core;
}
