import { vi } from 'vitest';

// Waits for `check` to hold, looked at again after each turn of the event
// loop, and fails naming `what` once `timeoutMs` (five seconds) have passed.
export async function until(check: () => boolean, what: string, timeoutMs = 5000): Promise<void> {
  await vi.waitFor(
    () => {
      if (!check()) throw new Error(`timed out waiting for ${what}`);
    },
    { timeout: timeoutMs, interval: 1 },
  );
}
