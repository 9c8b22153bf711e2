import { createRoot } from 'react-dom/client';
import { App } from './App';
import { startBoot } from './frame/useBoot';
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

// The first screen is drawn with its language's texts in.
void loadLocales([initialLocale(), FALLBACK_LOCALE]).then(() => {
  createRoot(document.getElementById('root')!).render(<App />);
});
