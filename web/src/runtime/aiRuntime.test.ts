import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
import { chatModels, initialRuntimeReport, noteRuntimeEvidence, runtimeStore, type LocalAiRuntimeReport, type RuntimeEvidence } from './aiRuntime';

const model = (name: string, family = 'llama') => ({ name, model: name, details: { family } });
const up: LocalAiRuntimeReport = {
  ...initialRuntimeReport,
  status: 'detected',
  models: [model('llama3.2'), model('nomic-embed-text', 'nomic-bert'), model('mistral')],
  loaded_models: [model('llama3.2')],
  message: '',
};
const down: LocalAiRuntimeReport = { ...initialRuntimeReport, status: 'unreachable', message: '' };

afterEach(() => {
  runtimeStore.reset();
  delete window.__ipc;
});

describe('one runtime status', () => {
  // What the store shows, what a check learned, and whether the runtime is read again.
  it.each<[string, LocalAiRuntimeReport, RuntimeEvidence, boolean]>([
    ['up, and a turn found its model loaded', up, { reachable: true, loaded: 'llama3.2' }, false],
    ['up, and a gate could not reach it', up, { reachable: false }, true],
    ['up, and a gate found the shown model not loaded', up, { reachable: true, notLoaded: 'llama3.2' }, true],
    ['up, and a turn was answered by a model not shown loaded', up, { reachable: true, loaded: 'mistral' }, true],
    ['down, and a turn was answered', down, { reachable: true, loaded: 'llama3.2' }, true],
    ['down, and a gate could not reach it', down, { reachable: false }, false],
    ['never read, and a turn was answered', initialRuntimeReport, { reachable: true, loaded: 'llama3.2' }, false],
  ])('%s: read again %s', async (_name, shown, evidence, reread) => {
    const core = new FakeCore().install();
    core.extra.detect_local_ai_runtime = () => up;
    runtimeStore.update((s) => ({ ...s, localAiRuntime: shown }));
    noteRuntimeEvidence(evidence);
    noteRuntimeEvidence(evidence);
    if (reread) await until(() => runtimeStore.get().localAiRuntime === up, 'the runtime read again');
    else await new Promise((r) => setTimeout(r, 0));
    // Checks that learn the same thing together share one reading.
    expect(core.called('detect_local_ai_runtime')).toBe(reread ? 1 : 0);
  });

  it('offers only the models that can chat, the loaded ones first', () => {
    expect(chatModels({ ...up, loaded_models: [model('mistral')] }).map((m) => m.name)).toEqual(['mistral', 'llama3.2']);
  });
});
