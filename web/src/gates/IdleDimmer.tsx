import { useEffect, useRef, useState } from 'react';
import type { TFunction } from '../i18n/translate';
import { clockText } from './LockScreen';

export const DIMMER_ARM_MS = 500;
export const DIMMER_ACTIVE_MS = 2200;
export const DIMMER_DRIFT_MS = 60000;
export const DIMMER_GLIDE_MS = 8000;

interface Props {
  t: TFunction;
  onDismiss: () => void;
}

function dateText(d: Date): string {
  return d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: '2-digit' });
}

// Milliseconds from `d` to the next turn of the minute.
export function untilNextMinute(d: Date): number {
  return 60000 - (d.getSeconds() * 1000 + d.getMilliseconds());
}

export interface Offset {
  x: number;
  y: number;
}

// The places the clock passes through on a drift from `from` to `to`: about
// one per pixel of the longer way, eased in and out, the last one `to`. The
// clock moves in these few steps rather than at every frame: drawn without a
// graphics processor, each frame-by-frame glide cost seconds of processor
// time, and at a pixel per half second the steps look as smooth.
export function driftSteps(from: Offset, to: Offset): Offset[] {
  const n = Math.max(1, Math.ceil(Math.max(Math.abs(to.x - from.x), Math.abs(to.y - from.y))));
  const steps: Offset[] = [];
  for (let i = 1; i <= n; i++) {
    const u = i / n;
    const k = u * u * (3 - 2 * u);
    steps.push({ x: from.x + (to.x - from.x) * k, y: from.y + (to.y - from.y) * k });
  }
  return steps;
}

// The clock's offset: every DIMMER_DRIFT_MS it glides to a new random place
// over DIMMER_GLIDE_MS (an old screen must not keep its image burnt in).
function useDrift(): Offset {
  const [offset, setOffset] = useState<Offset>({ x: 0, y: 0 });
  const at = useRef<Offset>(offset);
  useEffect(() => {
    let glide = 0;
    const move = (to: Offset) => {
      window.clearTimeout(glide);
      const steps = driftSteps(at.current, to);
      const every = DIMMER_GLIDE_MS / steps.length;
      const next = (i: number) => {
        glide = window.setTimeout(() => {
          at.current = steps[i];
          setOffset(steps[i]);
          if (i + 1 < steps.length) next(i + 1);
        }, every);
      };
      next(0);
    };
    const drift = window.setInterval(() => move({ x: Math.random() * 16 - 8, y: Math.random() * 12 - 6 }), DIMMER_DRIFT_MS);
    return () => {
      window.clearInterval(drift);
      window.clearTimeout(glide);
    };
  }, []);
  return offset;
}

// The time and date shown change only when the minute turns: the clock wakes
// then and not in between, so a window left locked overnight stays asleep.
// A machine waking from suspend runs late timers late; the user's first move
// over the dimmer reads the clock again.
function useMinuteClock(): [Date, () => void] {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    let timer = 0;
    const schedule = () => {
      // A few milliseconds past the turn, so a timer that runs a little early
      // still reads the new minute.
      timer = window.setTimeout(() => {
        setNow(new Date());
        schedule();
      }, untilNextMinute(new Date()) + 5);
    };
    schedule();
    return () => window.clearTimeout(timer);
  }, []);
  return [now, () => setNow(new Date())];
}

export function IdleDimmer({ t, onDismiss }: Props) {
  const [now, refreshClock] = useMinuteClock();
  const offset = useDrift();
  const [active, setActive] = useState(false);
  const activeTimer = useRef<number | undefined>(undefined);
  const root = useRef<HTMLDivElement>(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  // The lock screen's field lets go of the focus under the dimmer; the dimmer
  // takes it, so focus stays inside the gate rather than falling to the page.
  useEffect(() => {
    root.current?.focus({ preventScroll: true });
  }, []);

  useEffect(() => {
    // Input in the first half second belongs to whatever brought the dimmer up.
    let armed = false;
    const arm = window.setTimeout(() => {
      armed = true;
      // Marked on the element itself: the clock is not drawn again for it.
      root.current?.setAttribute('data-armed', '');
    }, DIMMER_ARM_MS);
    const onInput = () => {
      if (armed) dismiss.current();
    };
    // The dimmer covers the lock screen: a key meant to wake it must not end
    // up in the password field underneath.
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      onInput();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onInput);
    return () => {
      window.clearTimeout(arm);
      window.clearTimeout(activeTimer.current);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onInput);
    };
  }, []);

  const activate = () => {
    if (active) return;
    refreshClock();
    setActive(true);
    activeTimer.current = window.setTimeout(() => setActive(false), DIMMER_ACTIVE_MS);
  };
  const deactivate = () => {
    window.clearTimeout(activeTimer.current);
    setActive(false);
  };

  return (
    <div
      ref={root}
      tabIndex={-1}
      className={`idle-dimmer${active ? ' idle-dimmer--active' : ''}`}
      onMouseMove={activate}
      onMouseDown={activate}
      onMouseLeave={deactivate}
    >
      <div className="idle-dimmer__clock" style={{ transform: `translate(${offset.x}px, ${offset.y}px)` }}>
        <div className="idle-dimmer__time">{clockText(now)}</div>
        <div className="idle-dimmer__date">{dateText(now)}</div>
      </div>
      {active && <div className="idle-dimmer__hint">{t('lock.idle_hint')}</div>}
    </div>
  );
}
