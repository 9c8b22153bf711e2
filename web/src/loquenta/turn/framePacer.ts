// When streamed text reaches the page: at most once per frame, and no more
// often than the window can draw it.
//
// On a machine drawing in software with its cores busy, the frame that draws
// new text at the foot of an answer takes 50-150 ms (the new lines are laid
// out, painted and rasterised, the view composed again), while a frame with
// nothing new in it takes a few. Handing the answer over at every frame then
// fills every frame with it, and the whole window (the stop button, scrolling,
// typing) moves at the answer's pace. So once a step's frame comes out slow,
// the answer takes steps ten times a second, and the frames in between carry
// nothing of it. The cost of a step grows with the text it adds, so longer
// gaps would only make each step slower. On a machine that keeps up, every
// frame gets the text at once. The text is whole at every step, so waiting
// neither loses nor reorders any.

// A frame slower than this marks the drawing as behind (two frames at 60 Hz).
export const SLOW_FRAME_MS = 34;
// The time from one step to the next while drawing is slow.
export const SLOW_STEP_INTERVAL_MS = 100;
// A page that has frames may still hold them back for a while (a long task);
// after this long the text goes out without one.
export const FRAME_FALLBACK_MS = 250;
// A hidden page has no frames: its text moves on a timer.
export const HIDDEN_STEP_MS = 50;

export interface FrameClock {
  now(): number;
  // Runs `cb` at the next frame and says true, or says false when the page
  // draws no frames now (hidden).
  frame(cb: () => void): boolean;
  timer(ms: number, cb: () => void): void;
}

export const pageClock: FrameClock = {
  now: () => performance.now(),
  frame: (cb) => {
    if (typeof requestAnimationFrame !== 'function' || typeof document === 'undefined' || document.hidden) return false;
    requestAnimationFrame(() => cb());
    return true;
  },
  timer: (ms, cb) => {
    setTimeout(cb, ms);
  },
};

export type StepScheduler = (step: () => void) => void;

// A scheduler for one page: each call runs its step once, at a frame at or
// after the time the last measured step allows.
export function pacedFrames(clock: FrameClock = pageClock): StepScheduler {
  let readyAt = 0;
  let runs = 0;

  // The frame after a step's frame says how long drawing that step took.
  const measure = (startedAt: number) => {
    const run = ++runs;
    clock.frame(() => {
      if (run !== runs) return;
      const end = clock.now();
      const took = end - startedAt;
      readyAt = took > SLOW_FRAME_MS ? startedAt + SLOW_STEP_INTERVAL_MS : 0;
    });
  };

  return (step) => {
    let done = false;
    // Each request for a frame has its own fallback; a hold cancels the
    // fallbacks of the requests before it.
    let request = 0;
    const attempt = (atFrame: boolean, of: number) => {
      if (done || of !== request) return;
      const now = clock.now();
      if (now < readyAt) {
        const held = ++request;
        clock.timer(readyAt - now, () => {
          if (held === request) ask();
        });
        return;
      }
      done = true;
      step();
      if (atFrame) measure(now);
    };
    const ask = () => {
      const of = ++request;
      if (clock.frame(() => attempt(true, of))) clock.timer(FRAME_FALLBACK_MS, () => attempt(false, of));
      else clock.timer(HIDDEN_STEP_MS, () => attempt(false, of));
    };
    ask();
  };
}
