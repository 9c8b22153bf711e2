import { describe, expect, it } from 'vitest';
import { isLoaded, loadLocales } from './localeTables';
import { activeLocales } from './locales';
import { tables } from './tables';

describe('the per-language loaders', () => {
  it("give every active language the same texts as its files", async () => {
    for (const { code } of activeLocales) {
      const loaded = await loadLocales([code]);
      expect(loaded[code], code).toEqual(tables[code]);
    }
  });

  it('treat a language without files as loaded, with no table (its texts fall back)', async () => {
    const loaded = await loadLocales(['xx']);
    expect(isLoaded(['xx'])).toBe(true);
    expect(loaded.xx).toBeUndefined();
  });
});
