import { mergeTables } from './translate';

// Every table file is bundled; they are merged once and never change while the page lives.
const files = import.meta.glob('../../locales/*/*.json', { eager: true, import: 'default' });

export const tables = mergeTables(files);
