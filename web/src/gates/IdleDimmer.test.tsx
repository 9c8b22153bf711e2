import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockText } from './lockView';
import { IdleDimmer, untilNextMinute } from './IdleDimmer';

// How often the clock's text is written: once per render that shows it.
const clockReads = vi.hoisted(() => ({ count: 0 }));
vi.mock('../i18n/format', async (importOriginal) => {
  const real = await importOriginal<typeof import('../i18n/format')>();
  return {
    ...real,
    formatClock: (...args: Parameters<typeof real.formatClock>) => {
      clockReads.count++;
      return real.formatClock(...args);
    },
  };
});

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
    const [first, second, third] = ['12:34', '12:35', '12:36'].map((hm) => clockText(new Date(`2026-12-14T${hm}:00`), 'en'));
    vi.setSystemTime(new Date('2026-12-14T12:34:01.500'));
    render(<IdleDimmer t={t} locale="en" onDismiss={() => {}} />);
    expect(shown()).toBe(first);
    // A render reads the clock's text: none happens while the minute stands.
    clockReads.count = 0;
    await act(async () => {
      vi.advanceTimersByTime(58_000);
    });
    expect(clockReads.count).toBe(0);
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(clockReads.count).toBe(1);
    expect(shown()).toBe(second);
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(clockReads.count).toBe(2);
    expect(shown()).toBe(third);
  });

  it('reads the clock again when the pointer moves over it after timers ran late', async () => {
    vi.setSystemTime(new Date('2026-12-14T08:00:10'));
    render(<IdleDimmer t={t} locale="en" onDismiss={() => {}} />);
    // A suspended machine: the wall clock jumps, no timer has run yet.
    vi.setSystemTime(new Date('2026-12-14T10:17:20'));
    act(() => {
      fireEvent.mouseMove(document.querySelector('.idle-dimmer')!);
    });
    expect(shown()).toBe(clockText(new Date('2026-12-14T10:17:00'), 'en'));
  });
});

describe('idle dimmer drift', () => {
  const place = () => {
    const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec((document.querySelector('.idle-dimmer__clock') as HTMLElement).style.transform)!;
    return { x: Number(m[1]), y: Number(m[2]) };
  };

  it('moves the clock only at the turn of the minute, in the frame that shows the new time', async () => {
    // The first awaited act of a file takes a random number of its own (React
    // reaching Node's timers); it is taken here, before the dimmer's are set,
    // whichever test of the file runs first.
    await act(async () => {});
    // Places from 0.75/0.25 and 0/1 of the ranges: (4, -3), then (-8, 6).
    vi.spyOn(Math, 'random').mockReturnValueOnce(0.75).mockReturnValueOnce(0.25).mockReturnValueOnce(0).mockReturnValueOnce(1);
    vi.setSystemTime(new Date('2026-12-14T12:34:30'));
    render(<IdleDimmer t={t} locale="en" onDismiss={() => {}} />);
    // Read every second for two and a half minutes: each change of place
    // comes with a change of the time shown, and never between.
    const seen: [string, { x: number; y: number }][] = [[shown()!, place()]];
    for (let s = 0; s < 150; s++) {
      await act(async () => {
        vi.advanceTimersByTime(1000);
      });
      const last = seen.at(-1)!;
      const now: [string, { x: number; y: number }] = [shown()!, place()];
      if (JSON.stringify(now[1]) !== JSON.stringify(last[1])) expect(now[0]).not.toBe(last[0]);
      if (now[0] !== last[0]) seen.push(now);
    }
    const minute = (hm: string) => clockText(new Date(`2026-12-14T${hm}:00`), 'en');
    expect(seen).toEqual([
      [minute('12:34'), { x: 0, y: 0 }],
      [minute('12:35'), { x: 4, y: -3 }],
      [minute('12:36'), { x: -8, y: 6 }],
    ]);
  });
});
