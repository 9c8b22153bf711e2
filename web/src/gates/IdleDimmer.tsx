import { useEffect, useRef, useState } from 'react';
import { formatDateTime } from '../i18n/format';
import type { TFunction } from '../i18n/translate';
import { clockText } from './lockView';

export const DIMMER_ARM_MS = 500;
export const DIMMER_ACTIVE_MS = 2200;

interface Props {
  t: TFunction;
  locale: string;
  onDismiss: () => void;
}

function dateText(d: Date, locale: string): string {
  return formatDateTime(locale, d, { weekday: 'short', month: 'short', day: '2-digit' });
}

// Milliseconds from `d` to the next turn of the minute.
export function untilNextMinute(d: Date): number {
  return 60000 - (d.getSeconds() * 1000 + d.getMilliseconds());
}

export interface Offset {
  x: number;
  y: number;
}

// A new place for the clock, a few pixels from the middle: an old screen
// must not keep its image burnt in.
function nextPlace(): Offset {
  return { x: Math.random() * 16 - 8, y: Math.random() * 12 - 6 };
}

// The time and date shown change only when the minute turns, and the clock
// moves to its new place in that same frame: the window is drawn once a
// minute and not in between, so a window left locked overnight stays
// asleep. (Without a graphics processor each drawn frame costs a tenth of a
// second or more of processor time; a glide drawn step by step cost more than
// everything else an idle locked window does.)
// A machine waking from suspend runs late timers late; the user's first move
// over the dimmer reads the clock again.
function useMinuteClock(): [Date, Offset, () => void] {
  const [now, setNow] = useState(() => new Date());
  const [offset, setOffset] = useState<Offset>({ x: 0, y: 0 });
  useEffect(() => {
    let timer = 0;
    const schedule = () => {
      // A few milliseconds past the turn, so a timer that runs a little early
      // still reads the new minute.
      timer = window.setTimeout(() => {
        setNow(new Date());
        setOffset(nextPlace());
        schedule();
      }, untilNextMinute(new Date()) + 5);
    };
    schedule();
    return () => window.clearTimeout(timer);
  }, []);
  return [now, offset, () => setNow(new Date())];
}

export function IdleDimmer({ t, locale, onDismiss }: Props) {
  const [now, offset, refreshClock] = useMinuteClock();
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
        <div className="idle-dimmer__time">{clockText(now, locale)}</div>
        <div className="idle-dimmer__date">{dateText(now, locale)}</div>
      </div>
      {active && <div className="idle-dimmer__hint">{t('lock.idle_hint')}</div>}
    </div>
  );
}
