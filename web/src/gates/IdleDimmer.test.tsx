import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockText } from './LockScreen';
import { DIMMER_DRIFT_MS, DIMMER_GLIDE_MS, driftSteps, IdleDimmer, untilNextMinute } from './IdleDimmer';

const t = (key: string) => key;
const shown = () => document.querySelector('.idle-dimmer__time')!.textContent;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('idle dimmer clock', () => {
  it.each([
    ['12:34:00.000', 60000],
    ['12:34:59.999', 1],
    ['12:34:30.250', 29750],
    ['23:59:59.000', 1000],
  ])('from %s the minute turns in %i ms', (at, ms) => {
    expect(untilNextMinute(new Date(`2026-12-14T${at}`))).toBe(ms);
  });

  it('shows the new minute at its turn and does not wake in between', async () => {
    const [first, second, third] = ['12:34', '12:35', '12:36'].map((hm) => clockText(new Date(`2026-12-14T${hm}:00`)));
    vi.setSystemTime(new Date('2026-12-14T12:34:01.500'));
    render(<IdleDimmer t={t} onDismiss={() => {}} />);
    expect(shown()).toBe(first);
    // A render reads the clock's text: none happens while the minute stands.
    const format = vi.spyOn(Date.prototype, 'toLocaleTimeString');
    await act(async () => {
      vi.advanceTimersByTime(58_000);
    });
    expect(format).not.toHaveBeenCalled();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(shown()).toBe(second);
    expect(format).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(shown()).toBe(third);
    expect(format).toHaveBeenCalledTimes(2);
  });

  it('reads the clock again when the pointer moves over it after timers ran late', async () => {
    vi.setSystemTime(new Date('2026-12-14T08:00:10'));
    render(<IdleDimmer t={t} onDismiss={() => {}} />);
    // A suspended machine: the wall clock jumps, no timer has run yet.
    vi.setSystemTime(new Date('2026-12-14T10:17:20'));
    act(() => {
      fireEvent.mouseMove(document.querySelector('.idle-dimmer')!);
    });
    expect(shown()).toBe(clockText(new Date('2026-12-14T10:17:00')));
  });
});

describe('idle dimmer drift', () => {
  const place = () => {
    const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec((document.querySelector('.idle-dimmer__clock') as HTMLElement).style.transform)!;
    return { x: Number(m[1]), y: Number(m[2]) };
  };

  it.each([
    [{ x: 0, y: 0 }, { x: 8, y: -6 }, 8],
    [{ x: 2, y: 1 }, { x: 2.5, y: 1 }, 1],
    [{ x: -8, y: 6 }, { x: 8, y: -6 }, 16],
    [{ x: 1, y: 1 }, { x: 1, y: 1 }, 1],
  ])('from %j to %j in %i eased steps of at most about a pixel and a half', (from, to, n) => {
    const steps = driftSteps(from, to);
    expect(steps).toHaveLength(n);
    expect(steps.at(-1)).toEqual(to);
    let prev = from;
    for (const s of steps) {
      expect(Math.abs(s.x - prev.x)).toBeLessThanOrEqual(1.5 * Math.max(1, Math.abs(to.x - from.x) / n) + 1e-9);
      expect(Math.sign(s.x - prev.x) * Math.sign(to.x - from.x)).toBeGreaterThanOrEqual(0);
      prev = s;
    }
    // Eased: slow at both ends, so the first and last steps are the smallest.
    if (n > 2) {
      const d = (a: { x: number; y: number }, b: { x: number; y: number }) => Math.hypot(a.x - b.x, a.y - b.y);
      expect(d(from, steps[0])).toBeLessThan(d(steps[Math.floor(n / 2) - 1], steps[Math.floor(n / 2)]));
    }
  });

  it('glides to a new place every minute over eight seconds, a step at a time', async () => {
    // 0.75 and 0.25 of the ranges: x = 4 px, y = -3 px.
    vi.spyOn(Math, 'random').mockReturnValueOnce(0.75).mockReturnValueOnce(0.25);
    render(<IdleDimmer t={t} onDismiss={() => {}} />);
    expect(place()).toEqual({ x: 0, y: 0 });
    await act(async () => {
      vi.advanceTimersByTime(DIMMER_DRIFT_MS);
    });
    expect(place()).toEqual({ x: 0, y: 0 });
    // Read ten times a second: the clock stands still between its four steps.
    const seen: { x: number; y: number }[] = [];
    for (let ms = 0; ms < DIMMER_GLIDE_MS; ms += 100) {
      await act(async () => {
        vi.advanceTimersByTime(100);
      });
      if (JSON.stringify(seen.at(-1)) !== JSON.stringify(place())) seen.push(place());
    }
    expect(seen).toEqual([{ x: 0, y: 0 }, ...driftSteps({ x: 0, y: 0 }, { x: 4, y: -3 })]);
    expect(place()).toEqual({ x: 4, y: -3 });
  });
});
