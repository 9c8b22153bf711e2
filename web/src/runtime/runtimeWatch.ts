// While a view that shows the runtime's state is on screen (the chat, the
// dashboard, the runtime's panel with its catalog, the inspector, a notice of
// the runtime), the core follows the runtime, checking it every few seconds
// on a thread of its own, and tells the page only when the answer changes
// ("ai_runtime:status"): a window left alone does no work for it. The page
// asks for the watch when the first such view comes up behind no gate in a
// shown window, with the model it shows (the chosen one, else any the runtime
// has), and lets go of it when the last one goes, a gate comes up or the
// window is hidden. The answer to the request, and each change told, is what
// a turn's gate would have learned, with the names of the models installed:
// only one that contradicts the store has the runtime read in full. A window
// shown again is checked at once: it may have missed a change while it was
// hidden.
import { useEffect } from 'react';
import { call } from '../coreCommands';
import { useGated } from '../frame/keyboard';
import { bridge, listen, type IpcBridge } from '../ipc';
import { noteVerifyAnswer } from '../loquenta/turn/gate';
import { runtimeStore } from './aiRuntime';

export const RUNTIME_STATUS_EVENT = 'ai_runtime:status';

// The model the watch asks about: the chosen one, else any the runtime has.
// Without either the name only stands for "is anyone there": an answer of any
// kind but a failed probe says the runtime is up.
const ANY_MODEL = 'status';

function probeName(): string {
  const s = runtimeStore.get();
  return s.selectedLocalModel?.trim() || s.localAiRuntime.models[0]?.name || ANY_MODEL;
}

let views = 0;
// The name the core follows, or null when it follows nothing.
let watched: string | null = null;
// The core runs the watch's requests on its workers in any order: they go
// one after the other, each deciding from what holds when its turn comes.
let queue: Promise<void> = Promise.resolve();
let listeningOn: IpcBridge | undefined;
let hooked = false;

const wanted = (): string | null => (views > 0 && document.visibilityState !== 'hidden' ? probeName() : null);

async function settle(): Promise<void> {
  const want = wanted();
  if (want === watched) return;
  if (want === null) {
    watched = null;
    await call('verify_local_model_loaded', { intendedModel: probeName(), watch: false }).catch(() => undefined);
    return;
  }
  watched = want;
  try {
    noteVerifyAnswer(want, await call('verify_local_model_loaded', { intendedModel: want, watch: true }));
  } catch {
    // Not followed: the next change of view or model asks again.
    if (watched === want) watched = null;
  }
}

function schedule(): void {
  queue = queue.then(settle);
}

function hookOnce(): void {
  const b = bridge();
  if (b && b !== listeningOn) {
    listeningOn = b;
    void listen<unknown>(RUNTIME_STATUS_EVENT, ({ payload }) => {
      // A change told just before the watch was let go of is still true.
      noteVerifyAnswer(watched ?? probeName(), payload);
    });
  }
  if (hooked) return;
  hooked = true;
  // Another model chosen (or the runtime's first read): the watch asks about it.
  runtimeStore.subscribe(() => {
    if (watched !== null && wanted() !== watched) schedule();
  });
  document.addEventListener('visibilitychange', schedule);
}

// A view that shows the runtime's state only at times passes `shows`.
export function useRuntimeWatch(shows = true): void {
  const gated = useGated();
  useEffect(() => {
    if (gated || !shows) return;
    hookOnce();
    views += 1;
    schedule();
    return () => {
      views -= 1;
      schedule();
    };
  }, [gated, shows]);
}

// What the watch's requests have come to (tests).
export function runtimeWatchSettled(): Promise<void> {
  return queue;
}
