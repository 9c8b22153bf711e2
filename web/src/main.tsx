import { startBoot } from './frame/boot';
import { loadLocales } from './i18n/localeTables';
import { FALLBACK_LOCALE } from './i18n/locales';
import { initialLocale } from './i18n/translate';

// The page's first script is small: it asks the core for the stored state and
// fetches the remembered language's texts at once, and the answers arrive
// while the rest of the page (start.tsx, fetched beside this script) is read.
startBoot();
const remembered = loadLocales([initialLocale(), FALLBACK_LOCALE]);
void import('./start').then((page) => page.start(remembered));
