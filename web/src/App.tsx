import { I18nProvider } from './i18n/I18n';
import { Shell } from './frame/Shell';

// `locale`: the language the page starts in, when it knows it before drawing.
export function App({ locale }: { locale?: string }) {
  return (
    <I18nProvider initial={locale}>
      <Shell />
    </I18nProvider>
  );
}
