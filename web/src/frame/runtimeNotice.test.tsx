import { act, cleanup, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { initialRuntimeReport, runtimeStore, type LocalAiRuntimeReport } from '../runtime/aiRuntime';
import { runtimeWatchSettled } from '../runtime/runtimeWatch';
import { FakeCore } from '../test/fakeCore';
import { RUNTIME_STATUS_NOTICE, useNoticeLine } from './runtimeNotice';
import type { Notice } from './shellState';

const t = makeT(tables, 'en');
const MODEL = 'llama3.2:latest';
const llama = { name: MODEL, model: MODEL };
const up: LocalAiRuntimeReport = { ...initialRuntimeReport, status: 'detected', models: [llama], loaded_models: [llama], message: '' };
const down: LocalAiRuntimeReport = { ...initialRuntimeReport, status: 'missing', message: '' };
const chosen: Notice = { key: 'ai_runtime.selected_notice', values: { model: MODEL } };
const saved: Notice = { key: 'state.saved_notice' };

let post: (n: Notice) => void = () => {};

function Line() {
  const [notice, setNotice] = useState<Notice>({ key: 'shell.ready_notice' });
  post = setNotice;
  return <p className="line">{useNoticeLine(t, notice, setNotice)}</p>;
}

// The runtime as the store and the core see it.
let current = up;
const runtime = (r: LocalAiRuntimeReport) => {
  current = r;
  return act(() => runtimeStore.update((s) => ({ ...s, localAiRuntime: r })));
};

afterEach(async () => {
  cleanup();
  await runtimeWatchSettled();
  runtimeStore.reset();
  delete window.__ipc;
});

describe('the notice line and the runtime', () => {
  it.each<[string, LocalAiRuntimeReport, Notice, string]>([
    ['a notice of the runtime posted while it answered gives way to the outage', up, chosen, t('ai_runtime.status.missing')],
    ['one posted while it was already down stays', down, chosen, t('ai_runtime.selected_notice', { model: MODEL })],
    ['a notice of something else stays', up, saved, t('state.saved_notice')],
    ['a notice of its status reads the status as it is now', up, { key: RUNTIME_STATUS_NOTICE }, t('ai_runtime.status.missing')],
  ])('%s', async (_name, posted, notice, afterOutage) => {
    const core = new FakeCore().install();
    core.extra.detect_local_ai_runtime = () => current;
    core.extra.verify_local_model_loaded = () =>
      current === up ? { kind: 'match', loaded: MODEL, models: [MODEL] } : { kind: 'probe_failed', intended: MODEL, reason: 'ollama_unreachable' };
    const view = render(<Line />);
    await runtime(posted);
    act(() => post(notice));
    await runtime(down);
    const line = () => view.container.querySelector('.line')!.textContent;
    expect(line()).toBe(afterOutage);
    // Back up: a notice that gave way does not come back; the status it gave
    // way to reads the runtime as it is.
    await runtime(up);
    expect(line()).toBe(afterOutage === t('ai_runtime.status.missing') ? t('ai_runtime.status.detected') : afterOutage);
    // The runtime is followed while the line speaks of it.
    await act(() => runtimeWatchSettled());
    const watched = core.calls.some((c) => c.name === 'verify_local_model_loaded' && c.args.watch === true);
    expect(watched).toBe(notice !== saved);
  });
});
