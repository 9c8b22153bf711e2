import { I18nProvider } from './i18n/I18n';
import { Shell } from './frame/Shell';

export function App() {
  return (
    <I18nProvider>
      <Shell />
    </I18nProvider>
  );
}
