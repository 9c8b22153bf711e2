import { getConfig } from '@testing-library/react';
import { vi } from 'vitest';

// Waits for `check` to hold, looked at again after each turn of the event
// loop, and fails naming `what` once `timeoutMs` have passed: by default as
// long as the library's own findBy/waitFor wait (setup.ts), since what it
// waits for (a part of the page fetched on first use, an answer drawn) takes
// as long on a busy machine.
export async function until(check: () => boolean, what: string, timeoutMs = getConfig().asyncUtilTimeout): Promise<void> {
  await vi.waitFor(
    () => {
      if (!check()) throw new Error(`timed out waiting for ${what}`);
    },
    { timeout: timeoutMs, interval: 1 },
  );
}
