import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const LOADERS = 'virtual:locale-loaders';
const TEXTS = 'virtual:locale-texts/';
const LOCALES_DIR = resolve(import.meta.dirname, 'locales');

// One loader per language (src/i18n/localeTables.ts): the first script names
// each language once instead of every file of every language, and a
// language's files come as one part, their texts without the files'
// indentation. Each text is keyed by its file's path under the page's
// sources, the form the tables are merged from (src/i18n/translate.ts).
/** @returns {import('vite').Plugin} */
export function localeParts() {
  const codes = () =>
    readdirSync(LOCALES_DIR, { withFileTypes: true })
      .filter((d) => d.isDirectory())
      .map((d) => d.name)
      .sort();
  return {
    name: 'locale-parts',
    resolveId(/** @type {string} */ id) {
      if (id === LOADERS || id.startsWith(TEXTS)) return `\0${id}`;
      return null;
    },
    load(/** @type {string} */ id) {
      if (id === `\0${LOADERS}`) {
        const entries = codes().map((c) => `${JSON.stringify(c)}: () => import(${JSON.stringify(TEXTS + c)})`);
        return `export default {\n${entries.join(',\n')}\n};`;
      }
      if (!id.startsWith(`\0${TEXTS}`)) return null;
      const code = id.slice(TEXTS.length + 1);
      if (!codes().includes(code)) throw new Error(`no texts for the language ${code}`);
      const dir = join(LOCALES_DIR, code);
      const files = readdirSync(dir).filter((f) => f.endsWith('.json')).sort();
      const entries = files.map((f) => {
        const path = join(dir, f);
        this.addWatchFile(path);
        const text = JSON.stringify(JSON.parse(readFileSync(path, 'utf8')));
        return `${JSON.stringify(`../../locales/${code}/${f}`)}: ${JSON.stringify(text)}`;
      });
      return `export default {\n${entries.join(',\n')}\n};`;
    },
  };
}

// The part a language's texts come in, named after the language.
/** @param {string} id */
export function localePartName(id) {
  const i = id.indexOf(TEXTS);
  return i < 0 ? null : `locale-${id.slice(i + TEXTS.length)}`;
}
