// The grammars offered to code fences. Order matters: a grammar that extends
// another is loaded after it.
import Prism from './prismCore';
import 'prismjs/components/prism-markup';
import 'prismjs/components/prism-css';
import 'prismjs/components/prism-clike';
import 'prismjs/components/prism-javascript';
import 'prismjs/components/prism-typescript';
import 'prismjs/components/prism-jsx';
import 'prismjs/components/prism-tsx';
import 'prismjs/components/prism-scss';
import 'prismjs/components/prism-bash';
import 'prismjs/components/prism-powershell';
import 'prismjs/components/prism-python';
import 'prismjs/components/prism-rust';
import 'prismjs/components/prism-go';
import 'prismjs/components/prism-c';
import 'prismjs/components/prism-cpp';
import 'prismjs/components/prism-csharp';
import 'prismjs/components/prism-java';
import 'prismjs/components/prism-kotlin';
import 'prismjs/components/prism-swift';
import 'prismjs/components/prism-ruby';
import 'prismjs/components/prism-markup-templating';
import 'prismjs/components/prism-php';
import 'prismjs/components/prism-sql';
import 'prismjs/components/prism-json';
import 'prismjs/components/prism-yaml';
import 'prismjs/components/prism-toml';
import 'prismjs/components/prism-markdown';
import 'prismjs/components/prism-docker';
import 'prismjs/components/prism-diff';
import 'prismjs/components/prism-regex';
import 'prismjs/components/prism-ini';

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
  return LANGUAGE_ALIASES[name] ?? name;
}

export function grammarFor(language: string | null): Prism.Grammar | null {
  if (language === null) return null;
  const g = Prism.languages[language];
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
