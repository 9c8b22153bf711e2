import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from '../lib/store';
import { dismissToast, pushToast, sweepExpiredToasts, toastStore } from './toastStore';

describe('createStore', () => {
  it('replaces the snapshot and calls listeners synchronously', () => {
    const store = createStore({ n: 0 });
    const first = store.get();
    const seen: number[] = [];
    const off = store.subscribe(() => seen.push(store.get().n));
    store.update((s) => ({ n: s.n + 1 }));
    off();
    store.set({ n: 5 });
    expect(seen).toEqual([1]);
    expect(first).toEqual({ n: 0 });
  });
});

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => {
    toastStore.reset();
    vi.useRealTimers();
  });

  it('keeps the newest three, newest first', () => {
    const ids = [1, 2, 3, 4, 5].map((n) => pushToast({ variant: 'info', message: `m${n}` }));
    expect(toastStore.get().toasts.map((t) => t.message)).toEqual(['m5', 'm4', 'm3']);
    expect(ids[0]).toMatch(/^t_[0-9a-z]+_[0-9a-z]{6}$/);
  });

  it.each([
    ['info', undefined, 6000],
    ['success', undefined, 6000],
    ['warn', undefined, 8000],
    ['error', undefined, 10000],
    ['actionRequired', undefined, null],
    ['info', null, null],
    ['error', 1500, 1500],
  ] as const)('%s with duration %s lives %s ms', (variant, durationMs, life) => {
    pushToast({ variant, message: 'x', ...(durationMs !== undefined ? { durationMs } : {}) });
    const t = toastStore.get().toasts[0];
    expect(t.dismissAt === null ? null : t.dismissAt - t.createdAt).toBe(life);
  });

  it('sweeps expired toasts and dismisses by id', () => {
    const stay = pushToast({ variant: 'actionRequired', message: 'stay' });
    pushToast({ variant: 'error', message: 'gone' });
    sweepExpiredToasts(1_000_000 + 9_999);
    expect(toastStore.get().toasts).toHaveLength(2);
    sweepExpiredToasts(1_000_000 + 10_000);
    expect(toastStore.get().toasts.map((t) => t.message)).toEqual(['stay']);
    const before = toastStore.get();
    dismissToast('t_unknown');
    expect(toastStore.get()).toBe(before);
    dismissToast(stay);
    expect(toastStore.get().toasts).toEqual([]);
  });
});
