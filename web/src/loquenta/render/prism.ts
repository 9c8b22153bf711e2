// The highlighter and the names code fences give their languages. The
// grammars themselves (./grammars) are a large part of what the script
// evaluates at start, so they are evaluated when the frame that shows chats is
// built, behind the first gate; nothing is highlighted before.
import Prism from './prismCore';

let grammars: Promise<unknown> | null = null;

// Registers the grammars once; code highlighted before they are in is drawn
// plain.
export function loadGrammars(): Promise<unknown> {
  grammars ??= import('./grammars');
  return grammars;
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
