import { mergeTables, type Tables } from './translate';

import loaders from 'virtual:locale-loaders';

// The page's translation tables, a language's texts fetched when it is first
// asked for: the page shows one or two of the seventy-odd languages, and
// holding the text of all of them cost every start its parsing and memory.
// The first script names each language once (one loader per language, built
// from locales/ by web/localeParts.ts), not every file of every language.
const texts: Record<string, string> = {};
const requested = new Map<string, Promise<void>>();
const done = new Set<string>();
let current: Tables = {};

// The languages loaded so far; a new object after each load.
export function loadedTables(): Tables {
  return current;
}

export function isLoaded(codes: readonly string[]): boolean {
  return codes.every((c) => done.has(c));
}

// Fetches the languages' files (each once); resolves with the tables then
// loaded. A language without files, or whose files cannot be read, has no
// table: its texts fall back to English.
export async function loadLocales(codes: readonly string[]): Promise<Tables> {
  await Promise.all(
    codes.map((code) => {
      let load = requested.get(code);
      if (!load) {
        const loader = Object.hasOwn(loaders, code) ? loaders[code] : undefined;
        load = (loader ? loader() : Promise.resolve({ default: {} }))
          .then((files) => {
            Object.assign(texts, files.default);
          })
          .catch(() => {})
          .finally(() => {
            done.add(code);
            current = mergeTables(texts);
          });
        requested.set(code, load);
      }
      return load;
    }),
  );
  return current;
}
