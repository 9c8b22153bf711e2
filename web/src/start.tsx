import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { bootLoaded } from './frame/boot';
import './fonts';
import './styles.css';
import { loadLocales } from './i18n/localeTables';
import { FALLBACK_LOCALE } from './i18n/locales';
import type { Tables } from './i18n/translate';

// The page proper, read while the core answers the first questions (main.tsx).
// The first screen is drawn once, from the stored state and with its
// language's texts in: `remembered` holds the remembered language's texts,
// and the state names the language to start in, nearly always the same one.
export function start(remembered: Promise<Tables>): void {
  // A desktop application has no browser context menu.
  document.addEventListener('contextmenu', (e) => e.preventDefault());

  // Drawn at once, in the task that brought the state, rather than in a task
  // of React's own: that task waits behind whatever the page has queued by
  // then, which on a busy machine kept the first screen tens of milliseconds.
  const draw = (locale?: string) => {
    const root = createRoot(document.getElementById('root')!);
    flushSync(() => root.render(<App locale={locale} />));
  };
  bootLoaded().then(
    async (first) => {
      await Promise.all([remembered, loadLocales([first.locale, FALLBACK_LOCALE])]);
      draw(first.locale);
    },
    () => void remembered.then(() => draw()),
  );
}
