export interface LocaleOption {
  code: string;
  label: string;
  native: string;
  active: boolean;
}

const active: [string, string, string][] = [
  ['en', 'English', 'English'],
  ['th', 'Thai', 'ภาษาไทย'],
  ['zh', 'Chinese (Simplified)', '中文'],
  ['hi', 'Hindi', 'हिन्दी'],
  ['ja', 'Japanese', '日本語'],
  ['de', 'German', 'Deutsch'],
  ['fr', 'French', 'Français'],
  ['pt', 'Portuguese', 'Português'],
  ['ko', 'Korean', '한국어'],
  ['id', 'Indonesian', 'Bahasa Indonesia'],
  ['es', 'Spanish', 'Español'],
  ['vi', 'Vietnamese', 'Tiếng Việt'],
  ['ar', 'Arabic', 'العربية'],
  ['he', 'Hebrew', 'עברית'],
  ['zh-TW', 'Chinese (Traditional)', '繁體中文'],
  ['da', 'Danish', 'Dansk'],
  ['hu', 'Hungarian', 'Magyar'],
  ['it', 'Italian', 'Italiano'],
  ['nb', 'Norwegian Bokmål', 'Norsk bokmål'],
  ['nl', 'Dutch', 'Nederlands'],
  ['pl', 'Polish', 'Polski'],
  ['sv', 'Swedish', 'Svenska'],
];

// Inactive locales are never offered; their own names are never shown, so the
// English label stands in for it.
const inactive: [string, string][] = [
  ['af', 'Afrikaans'], ['ak', 'Akan'], ['am', 'Amharic'], ['ay', 'Aymara'], ['bg', 'Bulgarian'],
  ['bn', 'Bengali'], ['ca', 'Catalan'], ['cs', 'Czech'], ['el', 'Greek'], ['et', 'Estonian'],
  ['eu', 'Basque'], ['ff', 'Fula'], ['fi', 'Finnish'], ['fil', 'Filipino'], ['ga', 'Irish'],
  ['gl', 'Galician'], ['gn', 'Guarani'], ['gu', 'Gujarati'], ['ha', 'Hausa'], ['hr', 'Croatian'],
  ['ig', 'Igbo'], ['kn', 'Kannada'], ['lg', 'Luganda'], ['lt', 'Lithuanian'], ['lv', 'Latvian'],
  ['ml', 'Malayalam'], ['mr', 'Marathi'], ['ms', 'Malay'], ['mt', 'Maltese'], ['ne', 'Nepali'],
  ['om', 'Oromo'], ['pa', 'Punjabi'], ['ro', 'Romanian'], ['rw', 'Kinyarwanda'], ['si', 'Sinhala'],
  ['sk', 'Slovak'], ['sl', 'Slovenian'], ['sn', 'Shona'], ['so', 'Somali'], ['sw', 'Swahili'],
  ['ta', 'Tamil'], ['te', 'Telugu'], ['ti', 'Tigrinya'], ['uk', 'Ukrainian'], ['ur', 'Urdu'],
  ['wo', 'Wolof'], ['xh', 'Xhosa'], ['yo', 'Yoruba'], ['zu', 'Zulu'],
];

const ORDER = [
  'en', 'th', 'zh', 'hi', 'ja', 'de', 'fr', 'pt', 'ko', 'id', 'es', 'vi', 'ar', 'he', 'zh-TW', 'af', 'ak', 'am',
  'ay', 'bg', 'bn', 'ca', 'cs', 'da', 'el', 'et', 'eu', 'ff', 'fi', 'fil', 'ga', 'gl', 'gn', 'gu', 'ha', 'hr',
  'hu', 'ig', 'it', 'kn', 'lg', 'lt', 'lv', 'ml', 'mr', 'ms', 'mt', 'nb', 'ne', 'nl', 'om', 'pa', 'pl', 'ro',
  'rw', 'si', 'sk', 'sl', 'sn', 'so', 'sv', 'sw', 'ta', 'te', 'ti', 'uk', 'ur', 'wo', 'xh', 'yo', 'zu',
];

const byCode = new Map<string, LocaleOption>();
for (const [code, label, native] of active) byCode.set(code, { code, label, native, active: true });
for (const [code, label] of inactive) byCode.set(code, { code, label, native: label, active: false });

export const supportedLocales: readonly LocaleOption[] = ORDER.map((c) => byCode.get(c)!);
export const activeLocales: readonly LocaleOption[] = supportedLocales.filter((l) => l.active);
export const RTL_LOCALES: ReadonlySet<string> = new Set(['ar', 'he', 'ur']);
export const FALLBACK_LOCALE = 'en';

export function isSupportedLocale(code: unknown): code is string {
  return typeof code === 'string' && byCode.has(code);
}

export function isRtl(code: string): boolean {
  return RTL_LOCALES.has(code);
}

// The document as a whole is in the chosen language: its `lang` picks the
// fonts' forms and what assistive software reads aloud, its direction where
// the page's scroll bars and anything drawn outside the frame sit.
export function showDocumentLanguage(code: string): void {
  const root = document.documentElement;
  root.lang = code;
  root.dir = isRtl(code) ? 'rtl' : 'ltr';
}
