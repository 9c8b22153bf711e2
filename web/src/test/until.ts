import { vi } from 'vitest';

// Waits for `check` to hold, looked at again after each turn of the event
// loop, and fails naming `what` once five seconds have passed.
export async function until(check: () => boolean, what: string): Promise<void> {
  await vi.waitFor(
    () => {
      if (!check()) throw new Error(`timed out waiting for ${what}`);
    },
    { timeout: 5000, interval: 1 },
  );
}
