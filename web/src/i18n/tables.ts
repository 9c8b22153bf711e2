import { mergeTables } from './translate';

// Every table file is bundled as its text; a locale's files are parsed and
// merged when it is first used and never change while the page lives.
const files = import.meta.glob('../../locales/*/*.json', { eager: true, query: '?raw', import: 'default' });

export const tables = mergeTables(files);
