import { describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { openerFailure } from './folderOpener';

const t = makeT(tables, 'en');

describe('why a folder did not open', () => {
  it.each([
    ['Failed to open file manager: No such file or directory (os error 2)', 'no file manager opener (xdg-open) is installed'],
    ['Failed to xdg-open: No such file or directory (os error 2)', 'no file manager opener (xdg-open) is installed'],
    ['Failed to open file manager: Permission denied (os error 13)', 'the file manager opener (xdg-open) may not be run'],
    ['Failed to xdg-open: Argument list too long (os error 7)', 'the file manager could not be started (\u2068Argument list too long (os error 7)\u2069)'],
    // What went wrong before any opener was tried is the core's own word.
    ['corpus_not_found', 'corpus_not_found'],
    ['', 'The core gave no reason.'],
  ])('%j reads %j', (core, words) => {
    expect(openerFailure(t, new Error(core))).toBe(words);
  });

  it('is told in the chosen language', () => {
    expect(openerFailure(makeT(tables, 'ar'), 'Failed to open file manager: No such file or directory (os error 2)')).toBe(
      'لا يوجد برنامج مثبّت لفتح مدير الملفات (xdg-open)',
    );
  });
});
