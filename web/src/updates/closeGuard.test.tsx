import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { shutdownStore, runSafeShutdown } from '../frame/shutdown';
import { FakeCore } from '../test/fakeCore';
import { useUpdateCloseGuard } from './closeGuard';
import { updateStore } from './updater';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  core.extra.app_shutdown_safely = () => 'clean';
  core.extra['plugin:window|close'] = () => null;
});
afterEach(() => {
  cleanup();
  updateStore.reset();
  shutdownStore.reset();
  delete window.__ipc;
});

function Guard({ install }: { install: () => Promise<boolean> }) {
  useUpdateCloseGuard(install);
  return null;
}

const info = { version: '1.2.0', notes: null, pubDate: null };

// The install seals its records, and nothing but the shutdown's own stages is
// sealed once the shutdown began: the install comes first, the restart in
// place of the close last.
it.each([
  [true, 1, 0],
  [false, 0, 1],
])('with an update ready, answering Install Now=%s installs %i times and closes %i times', async (answer, installs, closes) => {
  core.extra['plugin:process|restart'] = () => null;
  const install = vi.fn(async () => {
    expect(core.called('app_shutdown_safely')).toBe(0);
    return true;
  });
  render(<Guard install={install} />);
  act(() => updateStore.set({ phase: 'ready', info, update: { rid: 1, info } }));
  core.extra['plugin:dialog|message'] = (args) => {
    expect(args).toMatchObject({ title: 'Update Ready', okButtonLabel: 'Install Now', cancelButtonLabel: 'Later' });
    return answer;
  };
  await act(async () => runSafeShutdown());
  expect(core.called('app_shutdown_safely')).toBe(1);
  expect(install).toHaveBeenCalledTimes(installs);
  expect(core.called('plugin:window|close')).toBe(closes);
  expect(core.called('plugin:process|restart')).toBe(installs);
});

it('closes as usual when the install before the close fails', async () => {
  render(<Guard install={vi.fn(async () => false)} />);
  act(() => updateStore.set({ phase: 'ready', info, update: { rid: 1, info } }));
  core.extra['plugin:dialog|message'] = () => true;
  await act(async () => runSafeShutdown());
  expect(core.called('app_shutdown_safely')).toBe(1);
  expect(core.called('plugin:process|restart')).toBe(0);
  expect(core.called('plugin:window|close')).toBe(1);
});

it('asks nothing when no update waits', async () => {
  render(<Guard install={vi.fn(async () => true)} />);
  await act(async () => runSafeShutdown());
  expect(core.called('plugin:dialog|message')).toBe(0);
  expect(core.called('plugin:window|close')).toBe(1);
});
