import { useCallback, useEffect, useRef, useState } from 'react';
import { dismissDialogsForLock } from '../lib/saveDialog';
import { forgetMapKey } from '../stores/privacyStore';

export const DIMMER_IDLE_MS = 3000;
export const DIMMER_AFTER_LOCK_MS = 250;
const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'mousemove', 'wheel', 'touchstart'] as const;

// Restarts `ms` of quiet on every sign of the user; `fire` runs when it runs out.
function useQuietTimer(armed: boolean, firstMs: () => number, ms: number, fire: () => void) {
  useEffect(() => {
    if (!armed) return;
    let timer = window.setTimeout(fire, firstMs());
    const restart = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(fire, ms);
    };
    for (const e of ACTIVITY_EVENTS) window.addEventListener(e, restart, { passive: true });
    return () => {
      window.clearTimeout(timer);
      for (const e of ACTIVITY_EVENTS) window.removeEventListener(e, restart);
    };
    // The first delay is read once per arming.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [armed, ms, fire]);
}

export interface IdleLockInput {
  // Read once: a returning user's first screen is the lock screen.
  lockedAtStart: boolean;
  hydrated: boolean;
  profileExists: boolean;
  consentPending: boolean;
  idleLockScreen: boolean;
  lockoutTimeoutMinutes: number;
}

export interface IdleLock {
  locked: boolean;
  dimmed: boolean;
  // A lock by the user or by idleness: the dimmer follows quickly.
  lock: () => void;
  // The lock a returning user starts behind: the dimmer waits the full idle time.
  lockAtStart: () => void;
  unlock: () => void;
  undim: () => void;
}

// The lock screen after the chosen idle time, and the dimmer over an untouched lock screen.
export function useIdleLock(input: IdleLockInput): IdleLock {
  const [locked, setLocked] = useState(input.lockedAtStart);
  const [dimmed, setDimmed] = useState(false);
  const lockedRecently = useRef(false);

  const lock = useCallback(() => {
    // An open save dialog would stay above the lock screen and still write.
    dismissDialogsForLock();
    // Nothing the filter keeps for the profile is at hand behind the lock.
    void forgetMapKey();
    lockedRecently.current = true;
    setLocked(true);
    setDimmed(false);
  }, []);
  const lockAtStart = useCallback(() => {
    setLocked(true);
    setDimmed(false);
  }, []);
  const unlock = useCallback(() => {
    setLocked(false);
    setDimmed(false);
  }, []);
  const undim = useCallback(() => setDimmed(false), []);
  const dim = useCallback(() => setDimmed(true), []);

  const { hydrated, profileExists, consentPending, idleLockScreen, lockoutTimeoutMinutes } = input;
  const idleArmed = hydrated && !locked && profileExists && !consentPending && idleLockScreen && lockoutTimeoutMinutes > 0;
  const lockMs = lockoutTimeoutMinutes * 60000;
  useQuietTimer(idleArmed, () => lockMs, lockMs, lock);

  const dimmerRuns = hydrated && locked && !dimmed && profileExists;
  const firstDim = useCallback(() => {
    const first = lockedRecently.current ? DIMMER_AFTER_LOCK_MS : DIMMER_IDLE_MS;
    lockedRecently.current = false;
    return first;
  }, []);
  useQuietTimer(dimmerRuns, firstDim, DIMMER_IDLE_MS, dim);

  return { locked, dimmed, lock, lockAtStart, unlock, undim };
}
