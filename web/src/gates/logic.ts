import { activeLocales, type LocaleOption } from '../i18n/locales';
import type { ConsentCheckboxes } from '../stores/appState';

// Lengths are counted in UTF-16 units, as the webview counts text.
export function profileRequirements(displayName: string, password: string) {
  return { nameReady: displayName.trim().length >= 2, passwordReady: password.length >= 8 };
}

export function canSubmitProfile(displayName: string, password: string, busy: boolean): boolean {
  return !busy && displayName.trim() !== '' && password !== '';
}

// The first unmet requirement's text key, or null when the form may be sent.
export function profileSubmitError(displayName: string, password: string): string | null {
  const r = profileRequirements(displayName, password);
  if (!r.nameReady) return 'auth.display_name_requirement';
  if (!r.passwordReady) return 'auth.local_password_requirement';
  return null;
}

// An empty (trimmed) query shows every active locale; otherwise the typed
// text, untrimmed, must occur in the native name or the English label.
export function filterLocales(query: string): readonly LocaleOption[] {
  if (query.trim() === '') return activeLocales;
  const q = query.toLowerCase();
  return activeLocales.filter((l) => l.native.toLowerCase().includes(q) || l.label.toLowerCase().includes(q));
}

export type ConsentSectionId = 'ai' | 'local' | 'privacy' | 'execution' | 'rights';

// In the order they are read; each tab's short name is `consent.tabs.<id>`.
export const CONSENT_SECTIONS: readonly { id: ConsentSectionId }[] = [
  { id: 'ai' },
  { id: 'local' },
  { id: 'privacy' },
  { id: 'execution' },
  { id: 'rights' },
];

export const CONSENT_CHECKBOXES: readonly { key: keyof ConsentCheckboxes; textKey: string }[] = [
  { key: 'aiDisclosure', textKey: 'consent.checkboxes.ai_disclosure' },
  { key: 'localProcessing', textKey: 'consent.checkboxes.local_processing' },
  { key: 'externalApiRedaction', textKey: 'consent.checkboxes.external_api_redaction' },
  { key: 'executionRisks', textKey: 'consent.checkboxes.execution_risks' },
  { key: 'rightsAcknowledged', textKey: 'consent.checkboxes.rights_acknowledged' },
];

// The first unopened section after the current one, wrapping to the start.
export function nextConsentSection(
  current: ConsentSectionId,
  opened: ReadonlySet<ConsentSectionId>,
): ConsentSectionId | null {
  const ids = CONSENT_SECTIONS.map((s) => s.id);
  const at = ids.indexOf(current);
  const after = ids.slice(at + 1).find((id) => !opened.has(id));
  return after ?? ids.find((id) => !opened.has(id)) ?? null;
}

export function canAcceptConsent(opened: ReadonlySet<ConsentSectionId>, boxes: ConsentCheckboxes): boolean {
  return opened.size === CONSENT_SECTIONS.length && CONSENT_CHECKBOXES.every((c) => boxes[c.key]);
}
