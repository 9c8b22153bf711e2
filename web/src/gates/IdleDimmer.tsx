import { useEffect, useRef, useState } from 'react';
import type { TFunction } from '../i18n/translate';
import { clockText } from './LockScreen';

export const DIMMER_ARM_MS = 500;
export const DIMMER_ACTIVE_MS = 2200;
export const DIMMER_CLOCK_MS = 1000;
export const DIMMER_DRIFT_MS = 60000;

interface Props {
  t: TFunction;
  onDismiss: () => void;
}

function dateText(d: Date): string {
  return d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: '2-digit' });
}

export function IdleDimmer({ t, onDismiss }: Props) {
  const [now, setNow] = useState(() => new Date());
  const [offset, setOffset] = useState({ x: 0, y: 0 });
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
    const clock = window.setInterval(() => setNow(new Date()), DIMMER_CLOCK_MS);
    const drift = window.setInterval(
      () => setOffset({ x: Math.random() * 16 - 8, y: Math.random() * 12 - 6 }),
      DIMMER_DRIFT_MS,
    );
    // Input in the first half second belongs to whatever brought the dimmer up.
    let armed = false;
    const arm = window.setTimeout(() => {
      armed = true;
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
      window.clearInterval(clock);
      window.clearInterval(drift);
      window.clearTimeout(arm);
      window.clearTimeout(activeTimer.current);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onInput);
    };
  }, []);

  const activate = () => {
    if (active) return;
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
