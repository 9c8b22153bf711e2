import { mergeTables } from './translate';

// Every language's tables at once, for the tests and checks that read texts
// synchronously or compare languages; the page itself fetches a language when
// it is chosen (localeTables.ts). A locale's files are parsed and merged when
// it is first used.
const files = import.meta.glob('../../locales/*/*.json', { eager: true, query: '?raw', import: 'default' });

export const tables = mergeTables(files);
