import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetAllStores } from '../lib/store';
import { loadGrammar } from '../loquenta/render/prism';
import { loadLocales } from '../i18n/localeTables';
import { FALLBACK_LOCALE } from '../i18n/locales';

// As the page does before it draws, the first language's texts are in.
await loadLocales([FALLBACK_LOCALE]);

// The code in the tests' answers is JavaScript, which the highlighter's core
// carries, or Python, whose grammar is in before any test draws it: a
// drawing compared with another then never catches a grammar arriving.
await loadGrammar('python');

// The machine these tests run on is shared: a render of the whole shell
// beside other builds and busy work can take many times what it takes alone,
// well over the library's one-second default and, at a load of six times the
// cores, over ten seconds. A wait (findBy/waitFor, `until`) only catches what
// never comes, as the test's own limit only catches a hang (vitest.config.ts):
// it may take most of that limit and still name what it waited for. It
// returns as soon as its condition holds.
configure({ asyncUtilTimeout: 60_000 });

// Without the test runner's globals the library does not unmount by itself:
// every test starts from an empty page and stores as the page first has them,
// whatever ran before it in the same file.
afterEach(() => {
  cleanup();
  resetAllStores();
});
