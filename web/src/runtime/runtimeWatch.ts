// While a view that shows the runtime's status is on screen (the chat, the
// dashboard), the runtime is checked every few seconds, so the view follows it
// going down or coming back with no turn sent. The check is the light one a
// turn's gate makes (which models are loaded: one request on loopback, nothing
// sealed, nothing drawn when nothing changed); only a check that contradicts
// the store has the runtime read in full. While the store shows the runtime
// down it is checked half as often, and once each time (a failed probe there
// is what the store already says). Nothing runs behind a gate or while the
// window is hidden.
import { useEffect } from 'react';
import { useGated } from '../frame/keyboard';
import { checkLoaded } from '../loquenta/turn/gate';
import { RUNTIME_REPROBE_DOWN_MS, RUNTIME_REPROBE_MS, runtimeShownDown, runtimeStore } from './aiRuntime';

// The model the check asks about: the chosen one, else any the runtime has.
// Without either the name only stands for "is anyone there": an answer of any
// kind but a failed probe says the runtime is up.
const ANY_MODEL = 'status';

function probeName(): string {
  const s = runtimeStore.get();
  return s.selectedLocalModel?.trim() || s.localAiRuntime.models[0]?.name || ANY_MODEL;
}

let checking = false;

// One check; one already under way (a slow runtime) is not doubled.
export async function checkRuntimeNow(): Promise<void> {
  if (checking) return;
  checking = true;
  try {
    const down = runtimeShownDown();
    await checkLoaded(probeName(), undefined, !down);
  } finally {
    checking = false;
  }
}

const pace = () => (runtimeShownDown() ? RUNTIME_REPROBE_DOWN_MS : RUNTIME_REPROBE_MS);

export function useRuntimeWatch(): void {
  const gated = useGated();
  useEffect(() => {
    if (gated) return;
    let timer = 0;
    let every = 0;
    const stop = () => {
      window.clearInterval(timer);
      timer = 0;
    };
    const start = () => {
      if (timer !== 0 || document.visibilityState === 'hidden') return;
      every = pace();
      timer = window.setInterval(() => void checkRuntimeNow(), every);
    };
    // The runtime shown going down or coming back sets the pace anew.
    const unsubscribe = runtimeStore.subscribe(() => {
      if (timer !== 0 && pace() !== every) {
        stop();
        start();
      }
    });
    // A window shown again may have missed a change while it was hidden.
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') return stop();
      void checkRuntimeNow();
      start();
    };
    start();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stop();
      unsubscribe();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [gated]);
}
