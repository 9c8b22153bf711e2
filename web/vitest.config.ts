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
    // test that hangs, speed is measured in the benchmarks.
    testTimeout: 90000,
  },
});
