import { bootLoaded, startBoot } from './frame/boot';
import { drawLockAtStart } from './frame/lockAtStart';
import { clockText } from './gates/lockView';
import { loadLocales } from './i18n/localeTables';
import { FALLBACK_LOCALE } from './i18n/locales';
import { initialLocale } from './i18n/translate';
import { boundTooltips } from './lib/tooltips';
import { installQuitKey } from './frame/quitKey';

// The page's first script is small: it asks the core for the stored state and
// fetches the remembered language's texts at once. The rest of the page
// (start.tsx) is asked for once the first screen is known: a locked profile's
// lock screen is drawn first, with nothing else to read meanwhile.
startBoot();
boundTooltips();
installQuitKey();
const remembered = loadLocales([initialLocale(), FALLBACK_LOCALE]);
// The clock's first time formatting reads the engine's locale data, some
// 15 ms: done now, while the core answers, rather than after the answer.
clockText(new Date(), initialLocale());
const page = () => void import('./start').then((p) => p.start(remembered));

// A locked profile, the usual start, has its lock screen drawn by this script
// as soon as the state and the texts are in, and only then is React read:
// the field takes keys a tenth of a second sooner. Every other first screen
// is drawn by the page proper.
// A state that could not be read is the page proper's to handle (start.tsx).
bootLoaded()
  .then(async (first) => {
    if (!first.locked) return;
    const [, tables] = await Promise.all([remembered, loadLocales([first.locale, FALLBACK_LOCALE])]);
    drawLockAtStart(first, tables);
  })
  .catch(() => {})
  .finally(page);
