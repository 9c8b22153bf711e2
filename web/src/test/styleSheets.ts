// The page's style sheets as the tests read them: from the disk (the test
// runner hands style sheets to a test empty), each named by its path from
// `src/` ("./styles.css", "./loquenta/loquenta.css").
import { readFileSync } from 'node:fs';

export const sheets: Record<string, string> = Object.fromEntries(
  Object.keys(import.meta.glob('../**/*.css')).map((path) => [
    path.replace(/^\.\.\//, './'),
    readFileSync(new URL(path, import.meta.url), 'utf8'),
  ]),
);

export interface SheetRule {
  sheet: string;
  selectors: string[];
  declarations: [property: string, value: string][];
}

// Splits at the commas outside parentheses: ":is(p, li)" stays whole.
export function splitTopLevel(text: string, separator: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

// The innermost rules of a sheet, in order: a nested block (@media,
// @container, @keyframes) is read as the rules inside it.
export function sheetRules(sheet: string, text: string): SheetRule[] {
  const out: SheetRule[] = [];
  const plain = text.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const m of plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const selectors = splitTopLevel(m[1], ',')
      .map((s) => s.trim().replace(/\s+/g, ' '))
      .filter((s) => s !== '');
    const declarations = splitTopLevel(m[2], ';')
      .map((d): [string, string] => {
        const colon = d.indexOf(':');
        return colon < 0 ? [d.trim(), ''] : [d.slice(0, colon).trim(), d.slice(colon + 1).trim()];
      })
      .filter(([p]) => p !== '');
    out.push({ sheet, selectors, declarations });
  }
  return out;
}

export const allRules: SheetRule[] = Object.entries(sheets).flatMap(([sheet, text]) => sheetRules(sheet, text));
