import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetAllStores } from '../lib/store';
// The code highlighter's grammars, which the page loads as it builds the frame
// behind the first gate, are in before any test renders: compiling them on
// first use here would hold the frame back far longer than in the page.
import '../loquenta/render/grammars';
import { loadLocales } from '../i18n/localeTables';
import { FALLBACK_LOCALE } from '../i18n/locales';

// As the page does before it draws, the first language's texts are in.
await loadLocales([FALLBACK_LOCALE]);

// The machine these tests run on is shared: a render of the whole shell can
// take well over the library's one-second default before it settles, so the
// findBy/waitFor helpers wait longer. They still return as soon as their
// condition holds.
configure({ asyncUtilTimeout: 10000 });

// Without the test runner's globals the library does not unmount by itself:
// every test starts from an empty page and stores as the page first has them,
// whatever ran before it in the same file.
afterEach(() => {
  cleanup();
  resetAllStores();
});
