import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
import { runtimeStore, type LocalAiRuntimeReport } from './aiRuntime';
import { RuntimePanel } from './RuntimePanel';
import { RUNTIME_STATUS_EVENT, runtimeWatchSettled } from './runtimeWatch';

const t = makeT(tables, 'en');
const MODEL = 'llama3:8b';
const model = { name: MODEL, model: MODEL };

function report(status: LocalAiRuntimeReport['status'], models = [model]): LocalAiRuntimeReport {
  return { provider: 'ollama', base_url: 'http://127.0.0.1:11434', status, models, loaded_models: [], message: '' };
}

afterEach(async () => {
  await runtimeWatchSettled();
  runtimeStore.reset();
  delete window.__ipc;
});

describe('the local runtime tab', () => {
  it.each([
    ['runtime down: sync disabled', report('unreachable', []), true],
    ['runtime up, preference listed: sync enabled', report('detected'), false],
    ['runtime up, preference no longer listed: sync enabled', report('detected', [{ name: 'other:1b', model: 'other:1b' }]), false],
  ])('%s, the select shows the stored preference', async (_name, answer, syncDisabled) => {
    const core = new FakeCore().install();
    core.extra.detect_local_ai_runtime = () => answer;
    runtimeStore.update((s) => ({ ...s, selectedLocalModel: MODEL }));
    const view = render(
      <RuntimePanel t={t} profileId="p" onNotice={() => {}} tab="local" onTab={() => {}} tabViews={{}} />,
    );
    await view.findByText(t(`ai_runtime.runtime_status_badge.${answer.status}`));
    const select = view.container.querySelector<HTMLSelectElement>('.runtime-select')!;
    expect(select.value).toBe(MODEL);
    expect(select.selectedOptions[0].textContent).toBe(MODEL);
    expect(view.container.querySelector<HTMLButtonElement>('.runtime-sync')!.disabled).toBe(syncDisabled);
    view.unmount();
  });

  // The free space is measured where the models go; a folder not made yet
  // at its nearest existing parent, which the line names.
  it.each([
    ['the folder exists', { folder: '/data/models', bytes: 5e9 }, 'Model storage: \u2068/data/models\u2069 · 4.66 GB free'],
    [
      'the folder is not made yet',
      { folder: '/data', bytes: 5e9 },
      'Model storage: \u2068/data/models\u2069 · 4.66 GB free The models folder does not exist yet: this is the free space of \u2068/data\u2069, where it will be made.',
    ],
    ['no folder on the way can be measured', null, 'Model storage: \u2068/data/models\u2069'],
  ])('the storage line when %s', async (_name, nearest, line) => {
    const core = new FakeCore().install();
    core.extra.detect_local_ai_runtime = () => report('detected');
    core.extra.ai_runtime_get_storage_path = () => '/data/models';
    core.extra.ai_runtime_get_free_space_nearest = () => nearest;
    core.extra.ai_runtime_get_free_space = () => {
      throw new Error('No such file or directory');
    };
    const view = render(
      <RuntimePanel t={t} profileId="p" onNotice={() => {}} tab="local" onTab={() => {}} tabViews={{}} />,
    );
    expect((await view.findByText(line)).className).toContain('runtime-storage');
    view.unmount();
  });

  it('opens a setup page through the opener every shown link takes', async () => {
    const core = new FakeCore().install();
    core.extra.detect_local_ai_runtime = () => report('unreachable', []);
    const view = render(
      <RuntimePanel t={t} profileId="p" onNotice={() => {}} tab="local" onTab={() => {}} tabViews={{}} />,
    );
    const url = t('ai_runtime.setup_linux_url');
    (await view.findByText(url)).click();
    await new Promise((r) => setTimeout(r, 0));
    expect(core.calls.filter((c) => c.name.includes('url'))).toEqual([{ name: 'open_url_in_browser', args: { url } }]);
    view.unmount();
  });
});

describe('the panel follows the runtime while it is shown', () => {
  it.each(['local', 'catalog'] as const)('the %s tab: a runtime stopped is shown within the change told', async (tab) => {
    const core = new FakeCore().install();
    const up = { ...report('detected'), loaded_models: [model], message: 'Ollama-compatible runtime detected on localhost.' };
    let answer = up;
    core.extra.detect_local_ai_runtime = () => answer;
    core.extra.verify_local_model_loaded = () => ({ kind: 'match', loaded: MODEL, models: [MODEL] });
    runtimeStore.update((s) => ({ ...s, selectedLocalModel: MODEL }));
    const view = render(
      <RuntimePanel t={t} profileId="p" onNotice={() => {}} tab={tab} onTab={() => {}} tabViews={{ catalog: <p>catalog</p> }} />,
    );
    await view.findByText(t('ai_runtime.runtime_status_badge.detected'));
    await until(() => core.calls.some((c) => c.name === 'verify_local_model_loaded' && c.args.watch === true), 'the watch asked for');
    if (tab === 'local') expect(view.container.textContent).toContain(t('ai_runtime.loaded_selected', { model: MODEL }));

    answer = report('missing', []);
    act(() => core.emit(RUNTIME_STATUS_EVENT, { kind: 'probe_failed', intended: MODEL, reason: 'ollama_unreachable' }));
    await view.findByText(t('ai_runtime.runtime_status_badge.missing'));
    expect(view.queryByText(t('ai_runtime.runtime_status_badge.detected'))).toBeNull();
    expect(view.container.textContent).not.toContain(t('ai_runtime.status.detected'));
    expect(view.container.textContent).not.toContain(t('ai_runtime.loaded_selected', { model: MODEL }));
    view.unmount();
    await act(() => runtimeWatchSettled());
    expect(core.calls.filter((c) => c.name === 'verify_local_model_loaded').map((c) => c.args.watch)).toEqual([true, false]);
  });
});

