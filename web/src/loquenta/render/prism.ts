// The highlighter and the names code fences give their languages. The
// highlighter's core carries markup, CSS and JavaScript; every other grammar
// is a small part of its own, fetched the first time a code block in one of
// its languages is shown, so a chat keeps only the grammars its answers use.
import Prism from './prismCore';

// Each grammar's part. A grammar extends the ones it builds on as it is
// evaluated, so those must be in first (see GRAMMAR_PARTS).
const PART: Readonly<Record<string, () => Promise<unknown>>> = {
  typescript: () => import('prismjs/components/prism-typescript'),
  jsx: () => import('prismjs/components/prism-jsx'),
  tsx: () => import('prismjs/components/prism-tsx'),
  scss: () => import('prismjs/components/prism-scss'),
  bash: () => import('prismjs/components/prism-bash'),
  powershell: () => import('prismjs/components/prism-powershell'),
  python: () => import('prismjs/components/prism-python'),
  rust: () => import('prismjs/components/prism-rust'),
  go: () => import('prismjs/components/prism-go'),
  c: () => import('prismjs/components/prism-c'),
  cpp: () => import('prismjs/components/prism-cpp'),
  csharp: () => import('prismjs/components/prism-csharp'),
  java: () => import('prismjs/components/prism-java'),
  kotlin: () => import('prismjs/components/prism-kotlin'),
  swift: () => import('prismjs/components/prism-swift'),
  ruby: () => import('prismjs/components/prism-ruby'),
  'markup-templating': () => import('prismjs/components/prism-markup-templating'),
  php: () => import('prismjs/components/prism-php'),
  sql: () => import('prismjs/components/prism-sql'),
  json: () => import('prismjs/components/prism-json'),
  yaml: () => import('prismjs/components/prism-yaml'),
  toml: () => import('prismjs/components/prism-toml'),
  markdown: () => import('prismjs/components/prism-markdown'),
  docker: () => import('prismjs/components/prism-docker'),
  diff: () => import('prismjs/components/prism-diff'),
  regex: () => import('prismjs/components/prism-regex'),
  ini: () => import('prismjs/components/prism-ini'),
};

// The parts a language needs, in the order they are evaluated. Markdown
// highlights the code blocks inside it with whatever grammars are in, so it
// brings them all.
const EVERY_PART = Object.keys(PART);
export const GRAMMAR_PARTS: Readonly<Record<string, readonly string[]>> = {
  ...Object.fromEntries(EVERY_PART.map((name) => [name, [name]])),
  tsx: ['typescript', 'jsx', 'tsx'],
  cpp: ['c', 'cpp'],
  php: ['markup-templating', 'php'],
  markdown: EVERY_PART,
};

// Names the grammars answer to once they are in that fences pass through
// as written (LANGUAGE_ALIASES maps the rest before a grammar is asked for).
const GRAMMAR_ALIASES: Readonly<Record<string, string>> = {
  dotnet: 'csharp',
  kt: 'kotlin',
  kts: 'kotlin',
  webmanifest: 'json',
};

// A fence names any word: only the tables' own entries count.
function own<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

const parts = new Map<string, Promise<unknown>>();

function loadPart(name: string, after: Promise<unknown>): Promise<unknown> {
  let p = parts.get(name);
  if (p === undefined) {
    p = after.then(PART[name]);
    // A part that failed to arrive is asked for again next time.
    p.catch(() => parts.delete(name));
    parts.set(name, p);
  }
  return p;
}

// Brings in the grammar of `language` and those it builds on; resolves at
// once for a language whose grammar is in or that has none.
export function loadGrammar(language: string): Promise<void> {
  const name = own(GRAMMAR_ALIASES, language) ?? language;
  const chain = own(GRAMMAR_PARTS, name);
  if (chain === undefined || grammarFor(language) !== null) return Promise.resolve();
  let last: Promise<unknown> = Promise.resolve();
  // A part may already be on its way for another language: each waits for
  // all those before it in the chain, not only the one just before.
  for (const part of chain) last = Promise.all([last, loadPart(part, last)]);
  return last.then(() => undefined);
}

export const LANGUAGE_ALIASES: Readonly<Record<string, string>> = {
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  ps1: 'powershell',
  pwsh: 'powershell',
  py: 'python',
  ts: 'typescript',
  js: 'javascript',
  rs: 'rust',
  golang: 'go',
  'c++': 'cpp',
  cs: 'csharp',
  rb: 'ruby',
  yml: 'yaml',
  html: 'markup',
  xml: 'markup',
  svg: 'markup',
  dockerfile: 'docker',
  md: 'markdown',
};

// The fence's language: its info string trimmed and lower-cased, through the
// alias table; null for an empty info string.
export function fenceLanguage(info: string | null | undefined): string | null {
  const name = (info ?? '').trim().toLowerCase();
  if (name === '') return null;
  return own(LANGUAGE_ALIASES, name) ?? name;
}

export function grammarFor(language: string | null): Prism.Grammar | null {
  if (language === null) return null;
  const g = Object.hasOwn(Prism.languages, language) ? Prism.languages[language] : undefined;
  return g && typeof g === 'object' ? (g as Prism.Grammar) : null;
}

// Prism escapes the code text itself; its output holds only its own spans.
export function highlight(code: string, grammar: Prism.Grammar, language: string): string | null {
  try {
    return Prism.highlight(code, grammar, language);
  } catch {
    return null;
  }
}
