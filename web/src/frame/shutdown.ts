import { invoke, listen, SHUTDOWN_STAGE_EVENT, SHUTDOWN_STARTED_EVENT, windowCommands } from '../ipc';
import { call } from '../coreCommands';
import { createStore } from '../lib/store';

export const SHUTDOWN_MIN_TOTAL_MS = 1500;
export const SHUTDOWN_AFTER_OUTCOME_MS = 600;

export type ShutdownOutcome = 'clean' | 'forced' | 'leaked' | 'cascade_error';

export interface ShutdownStage {
  stage: string;
  status: string;
  ts: number;
}

export interface ShutdownState {
  visible: boolean;
  outcome: string | null;
  stages: ShutdownStage[];
}

export const shutdownStore = createStore<ShutdownState>({ visible: false, outcome: null, stages: [] });

// Runs before the safe shutdown when set, for example to install a downloaded
// update: once the shutdown has begun nothing but its own stages is sealed, so
// a step with records of its own comes first. Answers what runs in place of
// the final window close once the shutdown is done (a restart), or null to
// close as usual.
type CloseInterceptor = () => Promise<(() => Promise<void>) | null>;
let interceptor: CloseInterceptor | null = null;
export function setCloseInterceptor(fn: CloseInterceptor | null): void {
  interceptor = fn;
}

const sleep = (ms: number) => new Promise<void>((r) => window.setTimeout(r, ms));

// The core holds back the window's first close and announces it; the safe
// shutdown then runs and the window is closed again, which now passes.
export async function runSafeShutdown(isAlive: () => boolean = () => true): Promise<void> {
  const start = Date.now();
  shutdownStore.update(() => ({ visible: true, outcome: null, stages: [] }));
  const instead = interceptor ? await interceptor().catch(() => null) : null;
  if (!isAlive()) return;
  let outcome: string;
  let failed = false;
  try {
    outcome = await call('app_shutdown_safely');
  } catch (e) {
    console.error('[shutdownDriver] app_shutdown_safely failed:', e);
    outcome = 'cascade_error';
    failed = true;
  }
  if (!isAlive()) return;
  shutdownStore.update((s) => ({ ...s, outcome }));
  const wait = failed
    ? SHUTDOWN_AFTER_OUTCOME_MS
    : Math.max(SHUTDOWN_AFTER_OUTCOME_MS, SHUTDOWN_MIN_TOTAL_MS - (Date.now() - start));
  await sleep(wait);
  if (!isAlive()) return;
  if (instead) {
    try {
      await instead();
      return;
    } catch (e) {
      console.error('[shutdownDriver] what replaces the close failed:', e);
    }
  }
  try {
    await invoke(windowCommands.close);
  } catch (e) {
    console.error('[shutdownDriver] window close failed:', e);
  }
}

export async function listenForShutdown(): Promise<() => void> {
  let running = false;
  let alive = true;
  try {
    const offStage = await listen<{ stage?: unknown; status?: unknown }>(SHUTDOWN_STAGE_EVENT, (e) => {
      const stage = String(e.payload?.stage ?? '');
      const status = String(e.payload?.status ?? '');
      shutdownStore.update((s) => ({ ...s, stages: [...s.stages, { stage, status, ts: Date.now() }] }));
    });
    const offStarted = await listen<null>(SHUTDOWN_STARTED_EVENT, () => {
      if (running) return;
      running = true;
      void runSafeShutdown(() => alive);
    });
    return () => {
      alive = false;
      offStage();
      offStarted();
    };
  } catch (e) {
    console.error('[shutdownDriver] listen setup failed:', e);
    return () => {};
  }
}
