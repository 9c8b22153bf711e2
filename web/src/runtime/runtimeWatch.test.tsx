import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GateContext } from '../frame/keyboard';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
import { initialRuntimeReport, RUNTIME_REPROBE_DOWN_MS, RUNTIME_REPROBE_MS, runtimeStore, type LocalAiRuntimeReport } from './aiRuntime';
import { checkRuntimeNow, useRuntimeWatch } from './runtimeWatch';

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

const view = (gated: boolean) => (
  <GateContext.Provider value={gated}>
    <Watch />
  </GateContext.Provider>
);

function start(shown: LocalAiRuntimeReport, answer: object | (() => unknown), detected: LocalAiRuntimeReport, gated = false) {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  const core = new FakeCore().install();
  core.extra.verify_local_model_loaded = () => (typeof answer === 'function' ? answer() : answer);
  core.extra.detect_local_ai_runtime = () => detected;
  runtimeStore.update((s) => ({ ...s, localAiRuntime: shown, selectedLocalModel: llama.name }));
  const { rerender, unmount } = render(view(gated));
  return Object.assign(core, { gate: (on: boolean) => rerender(view(on)), unmount });
}

const tick = (ms = RUNTIME_REPROBE_MS) => act(() => vi.advanceTimersByTime(ms));
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setVisibility('visible');
  runtimeStore.reset();
  delete window.__ipc;
});

describe('a shown view follows the runtime with no turn sent', () => {
  it.each<[string, LocalAiRuntimeReport, object, LocalAiRuntimeReport, number]>([
    ['the runtime stops while its model is shown loaded', up, answers.stopped, down, RUNTIME_REPROBE_MS],
    ['the runtime comes back', down, answers.loaded, up, RUNTIME_REPROBE_DOWN_MS],
    ['the shown model is let go of', up, answers.unloaded, { ...up, loaded_models: [] }, RUNTIME_REPROBE_MS],
  ])('%s: the next check reads it again', async (_name, shown, answer, detected, every) => {
    const core = start(shown, answer, detected);
    expect(core.called('verify_local_model_loaded')).toBe(0);
    tick(every);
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

  it('while the runtime is shown down, checks half as often and once each time, and keeps the pace it is shown at', async () => {
    const core = start(up, answers.stopped, down);
    tick();
    await until(() => runtimeStore.get().localAiRuntime === down, 'the store to show the runtime down');
    const before = core.called('verify_local_model_loaded');
    expect(before).toBe(2); // a runtime seen up is asked again before it is said down
    tick();
    await settle();
    expect(core.called('verify_local_model_loaded')).toBe(before);
    tick();
    await until(() => core.called('verify_local_model_loaded') === before + 1, 'the slower check');
    await settle();
    // A whole check asks once: a failed probe is what the store already says.
    await act(() => checkRuntimeNow());
    expect(core.called('verify_local_model_loaded')).toBe(before + 2);
    expect(core.called('detect_local_ai_runtime')).toBe(1);
    // Shown up again (the runtime panel read it), the quick pace is back.
    act(() => runtimeStore.update((s) => ({ ...s, localAiRuntime: up })));
    core.extra.verify_local_model_loaded = () => answers.loaded;
    tick();
    await until(() => core.called('verify_local_model_loaded') === before + 3, 'the quick check');
  });
});

describe('the watch stops with its view and never piles up', () => {
  it.each<[string, (core: ReturnType<typeof start>) => void]>([
    ['the view goes away', (core) => core.unmount()],
    ['a gate comes up over it', (core) => core.gate(true)],
  ])('checks nothing once %s', async (_name, leave) => {
    const core = start(up, answers.loaded, up);
    tick();
    await until(() => core.called('verify_local_model_loaded') === 1, 'the first check');
    await settle();
    act(() => leave(core));
    tick();
    tick();
    await settle();
    expect(core.called('verify_local_model_loaded')).toBe(1);
  });

  it('checks nothing when it comes up in a hidden window, until the window is shown', async () => {
    setVisibility('hidden');
    const core = start(up, answers.loaded, up);
    tick();
    tick();
    await settle();
    expect(core.called('verify_local_model_loaded')).toBe(0);
    setVisibility('visible');
    await until(() => core.called('verify_local_model_loaded') === 1, 'the check on showing the window');
    await settle();
    tick();
    await until(() => core.called('verify_local_model_loaded') === 2, 'the next check');
  });

  it('asks a slow runtime once, however many ticks pass before it answers', async () => {
    let answer: (v: unknown) => void = () => {};
    const core = start(up, () => new Promise((r) => (answer = r)), up);
    for (let i = 0; i < 4; i++) tick();
    await settle();
    expect(core.called('verify_local_model_loaded')).toBe(1);
    await act(async () => answer(answers.loaded));
    await settle();
    tick();
    await until(() => core.called('verify_local_model_loaded') === 2, 'the check after the answer');
  });
});
