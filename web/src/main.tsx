import { createRoot } from 'react-dom/client';
import { App } from './App';
import { bootLoaded, startBoot } from './frame/useBoot';
import './fonts';
import './styles.css';
import { installExternalRoutes } from './providers/install';
import { loadLocales } from './i18n/localeTables';
import { FALLBACK_LOCALE } from './i18n/locales';
import { initialLocale } from './i18n/translate';

// A desktop application has no browser context menu.
document.addEventListener('contextmenu', (e) => e.preventDefault());

installExternalRoutes();
startBoot();

// The first screen is drawn once, from the stored state and with its
// language's texts in. The remembered language's texts are fetched beside the
// state; the state names the language to start in, nearly always the same.
const remembered = loadLocales([initialLocale(), FALLBACK_LOCALE]);
const draw = (locale?: string) => createRoot(document.getElementById('root')!).render(<App locale={locale} />);
bootLoaded().then(
  async (first) => {
    await Promise.all([remembered, loadLocales([first.locale, FALLBACK_LOCALE])]);
    draw(first.locale);
  },
  () => void remembered.then(() => draw()),
);
