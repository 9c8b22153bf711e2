import { describe, expect, it } from 'vitest';
import { FRAME_FALLBACK_MS, HIDDEN_STEP_MS, pacedFrames, SLOW_STEP_INTERVAL_MS, type FrameClock } from './framePacer';

// A clock the test drives: time moves only by `advance`, frames come only by
// `drawFrame`, and a hidden page has none.
class FakeClock implements FrameClock {
  t = 0;
  hidden = false;
  private frames: (() => void)[] = [];
  private timers: { at: number; cb: () => void }[] = [];
  now() {
    return this.t;
  }
  frame(cb: () => void) {
    if (this.hidden) return false;
    this.frames.push(cb);
    return true;
  }
  timer(ms: number, cb: () => void) {
    this.timers.push({ at: this.t + ms, cb });
  }
  advance(ms: number) {
    const end = this.t + ms;
    for (;;) {
      const due = this.timers.filter((x) => x.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.timers.splice(this.timers.indexOf(due), 1);
      this.t = due.at;
      due.cb();
    }
    this.t = end;
  }
  drawFrame() {
    const now = this.frames;
    this.frames = [];
    for (const cb of now) cb();
  }
}

function setup() {
  const clock = new FakeClock();
  const schedule = pacedFrames(clock);
  const ran: number[] = [];
  const step = () => schedule(() => ran.push(clock.t));
  return { clock, step, ran };
}

describe('streamed text steps and frames', () => {
  it('on a window that keeps up, every step goes out at the next frame', () => {
    const { clock, step, ran } = setup();
    for (let i = 0; i < 5; i++) {
      step();
      clock.advance(16);
      clock.drawFrame();
    }
    expect(ran).toEqual([16, 32, 48, 64, 80]);
  });

  // The frame that drew a step at t=0 ended after `took` ms; the next step
  // goes out at the first frame at or after `next`.
  it.each([
    [20, 20],
    [34, 34],
    [60, SLOW_STEP_INTERVAL_MS],
    [90, SLOW_STEP_INTERVAL_MS],
    [150, 150],
  ])('after a step whose frame took %i ms the next one goes out at %i ms', (took, next) => {
    const { clock, step, ran } = setup();
    step();
    clock.drawFrame(); // the step goes out at t=0 and is drawn
    step(); // more text arrives meanwhile
    clock.advance(took);
    clock.drawFrame(); // the drawing frame ends
    // Frames with nothing new keep coming while the step waits.
    while (clock.t + 10 < next) {
      expect(ran).toEqual([0]);
      clock.advance(10);
      clock.drawFrame();
    }
    if (clock.t < next) {
      expect(ran).toEqual([0]);
      clock.advance(next - clock.t);
      clock.drawFrame();
    }
    expect(ran).toEqual([0, next]);
  });

  it('a fast frame after a slow one lets the text out at every frame again', () => {
    const { clock, step, ran } = setup();
    step();
    clock.drawFrame();
    clock.advance(60);
    clock.drawFrame(); // slow: the next step waits for t=100
    step();
    clock.advance(40);
    clock.drawFrame();
    expect(ran).toEqual([0, 100]);
    step();
    clock.advance(16);
    clock.drawFrame(); // the step at 100 was drawn quickly
    expect(ran).toEqual([0, 100, 116]);
  });

  it('a hidden page gets its text on a timer', () => {
    const { clock, step, ran } = setup();
    clock.hidden = true;
    step();
    clock.advance(HIDDEN_STEP_MS - 1);
    expect(ran).toEqual([]);
    clock.advance(1);
    expect(ran).toEqual([HIDDEN_STEP_MS]);
  });

  it('frames held back by a busy page do not hold the text for ever, and a step runs once', () => {
    const { clock, step, ran } = setup();
    step();
    clock.advance(FRAME_FALLBACK_MS);
    expect(ran).toEqual([FRAME_FALLBACK_MS]);
    clock.drawFrame(); // the late frame finds the step done
    expect(ran).toEqual([FRAME_FALLBACK_MS]);
  });
});
