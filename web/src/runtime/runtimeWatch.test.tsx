import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { Inspector } from '../frame/Frame';
import { GateContext } from '../frame/keyboard';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
import { initialRuntimeReport, runtimeStore, type LocalAiRuntimeReport } from './aiRuntime';
import { RUNTIME_STATUS_EVENT, runtimeWatchSettled, useRuntimeWatch } from './runtimeWatch';

const llama = { name: 'llama3.2:latest', model: 'llama3.2:latest' };
const qwen = { name: 'qwen3:8b', model: 'qwen3:8b' };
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

const view = (gated: boolean, count = 1) => (
  <GateContext.Provider value={gated}>
    {Array.from({ length: count }, (_, i) => (
      <Watch key={i} />
    ))}
  </GateContext.Provider>
);

function start(shown: LocalAiRuntimeReport, answer: object | (() => unknown), detected: LocalAiRuntimeReport, gated = false) {
  const core = new FakeCore().install();
  core.extra.verify_local_model_loaded = () => (typeof answer === 'function' ? answer() : answer);
  core.extra.detect_local_ai_runtime = () => detected;
  runtimeStore.update((s) => ({ ...s, localAiRuntime: shown, selectedLocalModel: llama.name }));
  const { rerender, unmount } = render(view(gated));
  return Object.assign(core, {
    show: (gatedNow: boolean, count = 1) => rerender(view(gatedNow, count)),
    unmount,
    // What each watch request asked: the model, and true (follow) or false (let go).
    watches: () =>
      core.calls
        .filter((c) => c.name === 'verify_local_model_loaded')
        .map((c) => `${String(c.args.intendedModel)}:${String(c.args.watch)}`),
  });
}

const settled = () => act(() => runtimeWatchSettled());

afterEach(async () => {
  cleanup();
  setVisibility('visible');
  await runtimeWatchSettled();
  runtimeStore.reset();
  delete window.__ipc;
});

describe('a shown view follows the runtime with no turn sent', () => {
  it.each<[string, LocalAiRuntimeReport, object, LocalAiRuntimeReport]>([
    ['the runtime stops while its model is shown loaded', up, answers.stopped, down],
    ['the runtime comes back', down, answers.loaded, up],
    ['the shown model is let go of', up, answers.unloaded, { ...up, loaded_models: [] }],
    ['a model is installed', up, { ...answers.loaded, models: [llama.name, qwen.name] }, { ...up, models: [llama, qwen] }],
    ['a model is removed', { ...up, models: [llama, qwen] }, { ...answers.loaded, models: [llama.name] }, up],
  ])('%s: the change told has the runtime read again', async (_name, shown, told, detected) => {
    const core = start(shown, shown === down ? answers.stopped : answers.loaded, detected);
    await settled();
    expect(core.watches()).toEqual([`${llama.name}:true`]);
    expect(core.called('detect_local_ai_runtime')).toBe(0);
    act(() => core.emit(RUNTIME_STATUS_EVENT, told));
    await until(() => runtimeStore.get().localAiRuntime === detected, 'the store to follow the runtime');
    expect(core.called('detect_local_ai_runtime')).toBe(1);
  });

  it('asks once and then nothing while nothing changes: no timer of its own, nothing read in full', async () => {
    const core = start(up, answers.loaded, up);
    await settled();
    // A told answer that agrees with the store changes nothing either, the
    // installed models listed in another order included.
    act(() => core.emit(RUNTIME_STATUS_EVENT, answers.loaded));
    act(() => core.emit(RUNTIME_STATUS_EVENT, { ...answers.loaded, models: [llama.name] }));
    await settled();
    expect(core.watches()).toEqual([`${llama.name}:true`]);
    expect(core.called('detect_local_ai_runtime')).toBe(0);
    expect(runtimeStore.get().localAiRuntime).toBe(up);
  });

  it('a view come back reads the runtime again when its answer lists other models', async () => {
    const core = start(up, { ...answers.loaded, models: [qwen.name, llama.name] }, { ...up, models: [llama, qwen] });
    await until(() => runtimeStore.get().localAiRuntime.models.length === 2, 'the new model in the store');
    expect(core.called('detect_local_ai_runtime')).toBe(1);
  });

  it('follows the model the user chooses', async () => {
    const core = start({ ...up, models: [llama, qwen] }, answers.loaded, up);
    await settled();
    act(() => runtimeStore.update((s) => ({ ...s, selectedLocalModel: qwen.name })));
    await settled();
    expect(core.watches()).toEqual([`${llama.name}:true`, `${qwen.name}:true`]);
  });
});

describe('the watch is let go of with its view and its requests never cross', () => {
  it.each<[string, (core: ReturnType<typeof start>) => void, string[]]>([
    ['the view goes away', (core) => core.unmount(), [`${llama.name}:false`]],
    ['a gate comes up over it', (core) => core.show(true), [`${llama.name}:false`]],
    ['the window is hidden, and is shown again (asked at once)', () => setVisibility('hidden'), [`${llama.name}:false`]],
    ['the chat gives way to the dashboard', (core) => core.show(false, 2), []],
  ])('%s', async (name, leave, after) => {
    const core = start(up, answers.loaded, up);
    await settled();
    act(() => leave(core));
    await settled();
    expect(core.watches()).toEqual([`${llama.name}:true`, ...after]);
    if (name.startsWith('the window')) {
      setVisibility('visible');
      await settled();
      expect(core.watches()).toEqual([`${llama.name}:true`, `${llama.name}:false`, `${llama.name}:true`]);
    }
  });

  it('asks nothing behind a gate or in a hidden window, until shown', async () => {
    setVisibility('hidden');
    let core = start(up, answers.loaded, up);
    await settled();
    expect(core.watches()).toEqual([]);
    setVisibility('visible');
    await settled();
    expect(core.watches()).toEqual([`${llama.name}:true`]);
    cleanup();
    await settled();

    core = start(up, answers.loaded, up, true);
    await settled();
    expect(core.watches()).toEqual([]);
  });

  it('waits for a slow answer before letting go, so the core never gets the two out of order', async () => {
    let answer: ((v: unknown) => void) | null = null;
    const core = start(up, () => (answer ? answers.loaded : new Promise((r) => (answer = r))), up);
    await until(() => core.watches().length === 1, 'the watch request');
    act(() => core.unmount());
    act(() => setVisibility('hidden'));
    await Promise.resolve();
    expect(core.watches()).toEqual([`${llama.name}:true`]);
    await act(async () => answer?.(answers.loaded));
    await settled();
    expect(core.watches()).toEqual([`${llama.name}:true`, `${llama.name}:false`]);
  });
});

describe('the inspector', () => {
  it('follows the runtime while it is open, and only then', async () => {
    const core = new FakeCore().install();
    core.extra.verify_local_model_loaded = () => answers.loaded;
    runtimeStore.update((s) => ({ ...s, localAiRuntime: up, selectedLocalModel: llama.name }));
    const t = makeT(tables, 'en');
    const inspector = (open: boolean) => (
      <Inspector t={t} open={open} onToggle={() => {}} authLabel="" themeMode="dark" runtime={runtimeStore.get()} />
    );
    const watches = () => core.calls.filter((c) => c.name === 'verify_local_model_loaded').map((c) => c.args.watch);
    const { rerender } = render(inspector(false));
    await settled();
    expect(watches()).toEqual([]);
    rerender(inspector(true));
    await settled();
    rerender(inspector(false));
    await settled();
    expect(watches()).toEqual([true, false]);
  });
});
