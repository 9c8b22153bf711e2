// Why the desktop's file manager did not open a folder, in the user's words.
// The core names the opener it could not start ("Failed to open file manager:
// …", "Failed to xdg-open: …") with the system's reason after it; a missing
// opener is the usual one on a machine without a desktop's file manager.
import type { TFunction } from '../i18n/translate';
import { errorText } from './errors';

const OPENER_FAILED = /^Failed to (open file manager|xdg-open): /;

export function openerFailure(t: TFunction, e: unknown): string {
  const text = errorText(e).trim();
  if (!OPENER_FAILED.test(text)) return text !== '' ? text : t('toasts.failed.no_reason');
  if (text.endsWith('(os error 2)')) return t('toasts.folder.no_opener');
  if (text.endsWith('(os error 13)')) return t('toasts.folder.opener_denied');
  return t('toasts.folder.opener_failed', { reason: text.replace(OPENER_FAILED, '') });
}
