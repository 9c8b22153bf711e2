// A page module stays short enough to be read whole: past MAX_LINES it holds
// more than one concern and is split (tests are left out; a table of cases
// may run long).
import { readdirSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const MAX_LINES = 650;

const sources = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], {
  eager: true,
  query: '?raw',
  import: 'default',
});

function lineCount(text: string): number {
  if (text === '') return 0;
  return text.split('\n').length - (text.endsWith('\n') ? 1 : 0);
}

// The modules longer than the limit, each with its length.
export function overLong(files: Record<string, string>, max = MAX_LINES): string[] {
  return Object.entries(files)
    .map(([file, text]) => [file, lineCount(text)] as const)
    .filter(([, n]) => n > max)
    .map(([file, n]) => `${file}: ${n} lines (at most ${max})`);
}

describe('module length', () => {
  it('finds a module one line past the limit, and only that one', () => {
    const lines = (n: number) => 'x\n'.repeat(n);
    expect(
      overLong({
        './at.tsx': lines(MAX_LINES),
        './past.tsx': lines(MAX_LINES + 1),
        './past-no-final-newline.ts': lines(MAX_LINES) + 'y',
        './empty.ts': '',
      }),
    ).toEqual([`./past.tsx: ${MAX_LINES + 1} lines (at most ${MAX_LINES})`, `./past-no-final-newline.ts: ${MAX_LINES + 1} lines (at most ${MAX_LINES})`]);
  });

  it('reads every module of the page, at every depth, and no test', () => {
    // The folder as the disk lists it, read apart from the bundler's glob (the
    // test's URL class resolves a relative URL against the page's address).
    const onDisk = readdirSync(new URL(import.meta.url.replace(/[^/]*$/, '')), { recursive: true })
      .map((file) => `./${file}`)
      .filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file));
    expect(Object.keys(sources).sort()).toEqual(onDisk.sort());
  });

  it('holds every module of the page within the limit', () => {
    expect(overLong(sources)).toEqual([]);
  });
});
