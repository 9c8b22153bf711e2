import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { listenForShutdown, shutdownStore } from './shutdown';
import { ShutdownOverlay } from './ShutdownOverlay';

let core: FakeCore;
let closedAt: number | null;
let resolveOutcome: (o: string) => void;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false, toFake: ['setTimeout', 'Date'] });
  core = new FakeCore().install();
  closedAt = null;
  core.extra.app_shutdown_safely = () => new Promise<string>((r) => (resolveOutcome = r));
  core.extra['plugin:window|close'] = () => {
    closedAt = Date.now();
    return null;
  };
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  shutdownStore.reset();
  delete window.__ipc;
});

// Lets the promise chains that the fake timers released run to their end.
const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

async function start() {
  const off = await listenForShutdown();
  render(<ShutdownOverlay />);
  const t0 = Date.now();
  act(() => core.emit('zarn://shutdown-started', null));
  return { off, t0 };
}

describe('shutdown overlay', () => {
  it('lists every stage as it arrives and closes 1.5 s after the start for a quick outcome', async () => {
    const { t0 } = await start();
    expect(screen.getByText('waiting…')).toBeTruthy();
    act(() => {
      core.emit('zarn://shutdown-stage', { stage: '0-ollama-unload', status: 'starting' });
      core.emit('zarn://shutdown-stage', { stage: '0-ollama-unload', status: 'ok' });
      core.emit('zarn://shutdown-stage', { stage: '3-forced-kill', status: 'timeout' });
      core.emit('zarn://shutdown-stage', { stage: '9-custom', status: 'partial' });
    });
    const rows = [...document.querySelectorAll('.shutdown-log__row')].map((r) => [
      r.querySelector('.shutdown-log__stage')!.textContent,
      r.querySelector('.shutdown-log__status')!.textContent,
      r.querySelector('.shutdown-log__status')!.className.split(' ')[1],
    ]);
    expect(rows).toEqual([
      ['Unloading local models', '…', 'shutdown-log__status--pending'],
      ['Unloading local models', '✓', 'shutdown-log__status--ok'],
      ['Forced kill', 'timeout', 'shutdown-log__status--warn'],
      ['9-custom', 'partial', 'shutdown-log__status--pending'],
    ]);
    expect(document.querySelector('.shutdown-overlay__card--warming')).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(200);
      resolveOutcome('clean');
    });
    await settle();
    expect(screen.getByText('Closed safely')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1_299));
    await settle();
    expect(closedAt).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(closedAt! - t0).toBe(1_500);
  });

  it('closes 600 ms after a slow outcome and shows an unknown one as still closing', async () => {
    const { t0 } = await start();
    await act(async () => {
      vi.advanceTimersByTime(3_000);
      resolveOutcome('mystery');
    });
    await settle();
    expect(screen.getByText('Closing safely…')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(600));
    await settle();
    expect(closedAt! - t0).toBe(3_600);
  });
});
