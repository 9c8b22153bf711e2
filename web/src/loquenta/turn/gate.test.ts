import { afterEach, describe, expect, it } from 'vitest';
import { runtimeStore } from '../../runtime/aiRuntime';
import { FakeCore } from '../../test/fakeCore';
import { runGate, type GateAnswer, type GateHost } from './gate';

const MODEL = 'llama3:8b';

afterEach(() => {
  delete window.__ipc;
});

describe('the routing gate', () => {
  it('after a successful sync the loaded-model list is read again', async () => {
    const core = new FakeCore().install();
    let synced = false;
    core.extra.verify_local_model_loaded = () => (synced ? { kind: 'match', loaded: MODEL } : { kind: 'not_loaded', intended: MODEL });
    core.extra.sync_local_ai_model = () => {
      synced = true;
      return { ok: true };
    };
    core.extra.detect_local_ai_runtime = () => ({
      provider: 'ollama',
      base_url: 'http://127.0.0.1:11434',
      status: 'detected',
      models: [{ name: MODEL, model: MODEL }],
      loaded_models: synced ? [{ name: MODEL, model: MODEL }] : [],
      message: '',
    });
    const answers: GateAnswer[] = ['sync'];
    const host: GateHost = {
      t: (k) => k,
      show: () => {},
      setSyncing: () => {},
      setSyncError: () => {},
      ask: async () => answers.shift() ?? 'cancel',
    };
    expect(await runGate(host, MODEL, 'session', 'local_only')).toEqual({ proceeded: true, verifiedModel: MODEL });
    expect(runtimeStore.get().localAiRuntime.loaded_models.map((m) => m.name)).toEqual([MODEL]);
  });
});
