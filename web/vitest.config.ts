import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { localeParts } from './localeParts.mjs';

export default defineConfig({
  plugins: [localeParts(), react()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // The machine is shared; a journey through the whole shell may wait its
    // turn. Such a test takes about 5 s alone and has taken close to 30 s
    // beside four busy processes and other builds; the limit only catches a
    // test that hangs, speed is measured in the benchmarks. A hook (an
    // unmount of the whole shell, a wait for the runtime's watch to settle)
    // waits its turn as much, and has the same limit.
    testTimeout: 90000,
    hookTimeout: 90000,
    // expect.poll waits as the library's findBy/waitFor do (src/test/setup.ts).
    expect: { poll: { timeout: 60_000 } },
  },
});
