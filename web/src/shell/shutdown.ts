import { invoke, listen, SHUTDOWN_STARTED_EVENT, windowCommands } from '../ipc';

export const SHUTDOWN_MIN_TOTAL_MS = 1500;
export const SHUTDOWN_AFTER_OUTCOME_MS = 600;

export type ShutdownOutcome = 'clean' | 'forced' | 'leaked' | 'cascade_error';

const sleep = (ms: number) => new Promise<void>((r) => window.setTimeout(r, ms));

// The core holds back the window's first close and announces it; the safe
// shutdown then runs and the window is closed again, which now passes.
export async function runSafeShutdown(onOutcome?: (o: ShutdownOutcome) => void): Promise<void> {
  const start = Date.now();
  let outcome: ShutdownOutcome;
  let failed = false;
  try {
    outcome = await invoke<ShutdownOutcome>('app_shutdown_safely');
  } catch (e) {
    console.error('[shutdownDriver] app_shutdown_safely failed:', e);
    outcome = 'cascade_error';
    failed = true;
  }
  onOutcome?.(outcome);
  const wait = failed
    ? SHUTDOWN_AFTER_OUTCOME_MS
    : Math.max(SHUTDOWN_AFTER_OUTCOME_MS, SHUTDOWN_MIN_TOTAL_MS - (Date.now() - start));
  await sleep(wait);
  try {
    await invoke(windowCommands.close);
  } catch (e) {
    console.error('[shutdownDriver] window close failed:', e);
  }
}

export async function listenForShutdown(onOutcome?: (o: ShutdownOutcome) => void): Promise<() => void> {
  let running = false;
  try {
    return await listen<null>(SHUTDOWN_STARTED_EVENT, () => {
      if (running) return;
      running = true;
      void runSafeShutdown(onOutcome);
    });
  } catch (e) {
    console.error('[shutdownDriver] listen setup failed:', e);
    return () => {};
  }
}
