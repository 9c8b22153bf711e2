// The page's modules import one another in one direction: no module reaches
// itself again through its imports, type imports included. The command
// declarations (coreCommands.ts) own the records they carry, so an area module
// that calls the core never has to be imported back by it.
import { describe, expect, it } from 'vitest';

// Every module's text, keyed by its path from this folder ("./a/b.ts").
const sources = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], {
  eager: true,
  query: '?raw',
  import: 'default',
});

// Static imports and re-exports, side-effect imports, and `import('...')`
// (a part fetched when first used is still a module the importer reaches).
const SPECIFIER =
  /(?:^|\n)\s*(?:import|export)\s[^'";]*?from\s*['"]([^'"]+)['"]|(?:^|\n)\s*import\s*['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;

function join(from: string, spec: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const p of spec.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  return parts.join('/');
}

// Every module's local imports, read from its source text.
export function importGraph(files: Record<string, string>): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [file, text] of Object.entries(files)) {
    const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
    const targets = [...code.matchAll(SPECIFIER)]
      .map((m) => m[1] ?? m[2] ?? m[3])
      .filter((spec) => spec.startsWith('.'))
      .map((spec) => join(file, spec))
      .flatMap((base) => [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].filter((c) => c in files).slice(0, 1));
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// The cycles a depth-first walk meets, each as the chain of modules that closes it.
export function cycles(graph: Map<string, string[]>): string[][] {
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const found: string[][] = [];
  const visit = (node: string) => {
    state.set(node, 'open');
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') found.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(node, 'done');
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node);
  return found;
}

describe('the page imports', () => {
  it('are read with type imports, re-exports and folders, and a cycle among them is found', () => {
    const files = {
      './a.ts': "import type { B } from './b';\nimport 'react';",
      './b.ts': "export type { C } from \"./c/index\";\nimport './b.css';",
      './c/index.ts': "import { d } from '../d';",
      './d.tsx': "import { a } from './a.ts';",
      './e.ts': "import { a } from './a';",
      './f.ts': "export const g = () => import('./g');",
      './g.ts': "import { g } from './f';\n// import('./h') in a comment is no import",
      './h.ts': "import './g';",
    };
    const graph = importGraph(files);
    expect(graph.get('./b.ts')).toEqual(['./c/index.ts']);
    expect(graph.get('./f.ts')).toEqual(['./g.ts']);
    expect(cycles(graph)).toEqual([
      ['./a.ts', './b.ts', './c/index.ts', './d.tsx', './a.ts'],
      ['./f.ts', './g.ts', './f.ts'],
    ]);
  });

  it('make no cycle', () => {
    expect(cycles(importGraph(sources)).map((c) => c.join(' > '))).toEqual([]);
  });
});
