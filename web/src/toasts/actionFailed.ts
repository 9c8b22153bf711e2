// A user's own action that the core refused is told, never dropped: the toast
// names what failed and gives the core's reason. The page keeps what the core
// has, so the caller changes its lists only after the core took the change.
import type { TFunction } from '../i18n/translate';
import { errorText } from '../lib/errors';
import { pushToast } from './toastStore';

export type FailedAction =
  | 'archive'
  | 'restore'
  | 'rename'
  | 'openSession'
  | 'engine'
  | 'externalModel'
  | 'search'
  | 'persona'
  | 'corpusMeta'
  | 'openLink'
  | 'cancelDownload'
  | 'vaultFolder'
  | 'copy';

export function reportFailure(t: TFunction, action: FailedAction, e: unknown): void {
  const reason = errorText(e).trim();
  pushToast({
    variant: 'error',
    title: t(`toasts.failed.${action}`),
    message: reason !== '' ? reason : t('toasts.failed.no_reason'),
  });
}

// Runs the action and reports its failure; resolves either way, to true when
// it succeeded, so a handler can go on only after the core took the change.
export async function attempt(t: TFunction, action: FailedAction, run: () => Promise<unknown>): Promise<boolean> {
  try {
    await run();
    return true;
  } catch (e) {
    reportFailure(t, action, e);
    return false;
  }
}
