import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GateContext } from '../frame/keyboard';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
import { initialRuntimeReport, RUNTIME_REPROBE_MS, runtimeStore, type LocalAiRuntimeReport } from './aiRuntime';
import { useRuntimeWatch } from './runtimeWatch';

const llama = { name: 'llama3.2:latest', model: 'llama3.2:latest' };
const up: LocalAiRuntimeReport = { ...initialRuntimeReport, status: 'detected', models: [llama], loaded_models: [llama], message: '' };
const down: LocalAiRuntimeReport = { ...initialRuntimeReport, status: 'missing', message: '' };
const answers = {
  stopped: { kind: 'probe_failed', intended: llama.name, reason: 'ollama_unreachable' },
  loaded: { kind: 'match', loaded: llama.name },
  unloaded: { kind: 'not_loaded', intended: llama.name },
};

function Watch() {
  useRuntimeWatch();
  return null;
}

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

function start(shown: LocalAiRuntimeReport, answer: object, detected: LocalAiRuntimeReport, gated = false) {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  const core = new FakeCore().install();
  core.extra.verify_local_model_loaded = () => answer;
  core.extra.detect_local_ai_runtime = () => detected;
  runtimeStore.update((s) => ({ ...s, localAiRuntime: shown, selectedLocalModel: llama.name }));
  render(
    <GateContext.Provider value={gated}>
      <Watch />
    </GateContext.Provider>,
  );
  return core;
}

const tick = () => act(() => vi.advanceTimersByTime(RUNTIME_REPROBE_MS));
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setVisibility('visible');
  runtimeStore.reset();
  delete window.__ipc;
});

describe('a shown view follows the runtime with no turn sent', () => {
  it.each<[string, LocalAiRuntimeReport, object, LocalAiRuntimeReport]>([
    ['the runtime stops while its model is shown loaded', up, answers.stopped, down],
    ['the runtime comes back', down, answers.loaded, up],
    ['the shown model is let go of', up, answers.unloaded, { ...up, loaded_models: [] }],
  ])('%s: the next check reads it again', async (_name, shown, answer, detected) => {
    const core = start(shown, answer, detected);
    expect(core.called('verify_local_model_loaded')).toBe(0);
    tick();
    await until(() => runtimeStore.get().localAiRuntime === detected, 'the store to follow the runtime');
    expect(core.called('detect_local_ai_runtime')).toBe(1);
  });

  it('costs one light check while nothing changes: the runtime is not read in full, nothing is sealed', async () => {
    const core = start(up, answers.loaded, up);
    for (let i = 1; i <= 3; i++) {
      tick();
      await until(() => core.called('verify_local_model_loaded') === i, `check ${i}`);
      await settle();
    }
    expect(core.called('detect_local_ai_runtime')).toBe(0);
    expect(runtimeStore.get().localAiRuntime).toBe(up);
  });

  it('checks nothing while the window is hidden or a gate is up, and checks at once when shown again', async () => {
    let core = start(up, answers.stopped, down);
    setVisibility('hidden');
    tick();
    tick();
    await settle();
    expect(core.called('verify_local_model_loaded')).toBe(0);
    setVisibility('visible');
    await until(() => runtimeStore.get().localAiRuntime === down, 'the check on showing the window');
    cleanup();

    core = start(up, answers.stopped, down, true);
    tick();
    await settle();
    expect(core.called('verify_local_model_loaded')).toBe(0);
  });
});
