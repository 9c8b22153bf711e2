import { isRtl } from '../i18n/locales';
import { appearanceFromPreferences, type ShellPreferences } from '../stores/appState';

const FONT_SCALE: Record<string, number> = { sm: 0.92, lg: 1.08, xl: 1.16 };

// The frame's look as attributes of its outermost element (`.shell-frame`):
// the shell draws them, and so does the lock screen drawn before the shell
// is in (gates/lockView.ts), which must look the same.
export interface FrameLook {
  attributes: Record<string, string>;
  fontScale: string;
}

export function frameLook(prefs: ShellPreferences, locale: string): FrameLook {
  const appearance = appearanceFromPreferences(prefs);
  return {
    attributes: {
      // Arabic and Hebrew read right to left: the whole frame mirrors.
      dir: isRtl(locale) ? 'rtl' : 'ltr',
      lang: locale,
      'data-theme': appearance.mode,
      'data-font': appearance.fontFamily,
      'data-font-size': appearance.fontSize,
      'data-dyslexia': String(appearance.dyslexiaAssist),
      'data-reduced-motion': String(appearance.reducedMotion),
      'data-sidebar': prefs.sidebarOpen ? 'open' : 'closed',
      'data-inspector': prefs.inspectorOpen ? 'open' : 'closed',
    },
    fontScale: String((appearance.textScale / 100) * (FONT_SCALE[appearance.fontSize] ?? 1)),
  };
}
