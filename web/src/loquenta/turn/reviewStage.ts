// The questions a turn may put to the user before anything leaves: sending
// with the filter off, and a prompt the injection guard flagged. Each waits
// for the user's answer; a stop lets it go unanswered.
import { formatNumber } from '../../i18n/format';
import { localeOf, type TFunction } from '../../i18n/translate';
import { errorText } from '../../lib/errors';
import { INJECTION_GUARD_OFF } from '../../stores/appState';
import { injectionCheck, privacySeal } from '../../stores/privacyStore';
import { answerSealRequest, GO, withdrawn, type ConfirmRequest, type StepEnd, type Turn, type TurnHost, type TurnState } from './turnState';

// How sure the guard was, as a share in the chosen language ("91.2 %").
export function injectionDetail(t: TFunction, confidence: number): string {
  const share = formatNumber(localeOf(t), confidence, { style: 'percent', minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return t('privacyFilter.injectionDetected.confidence', { confidence: share });
}

export function confirm(
  host: TurnHost,
  which: 'pendingExternalConfirm' | 'pendingInjectionConfirm',
  req: Omit<ConfirmRequest, 'onConfirm' | 'onCancel'>,
): Promise<boolean> {
  host.reveal();
  host.patch({ phase: 'confirming' });
  return new Promise((resolve) => {
    const answer = (ok: boolean) => () => {
      if (host.store.get()[which] === null) return;
      host.setWake(null);
      host.patch({ [which]: null, phase: 'preparing' } as Partial<TurnState>);
      resolve(ok);
    };
    host.setWake(answer(false));
    host.patch({ [which]: { ...req, onConfirm: answer(true), onCancel: answer(false) } } as Partial<TurnState>);
  });
}

export async function confirmPiiOff(host: TurnHost, turn: Turn): Promise<StepEnd> {
  if (!turn.privacy.userPiiBypass || turn.route.routeDestination === 'local') return GO;
  const ok = await confirm(host, 'pendingExternalConfirm', {
    titleKey: 'privacyFilter.externalSendPiiOff.title',
    eyebrowKey: 'privacyFilter.externalSendPiiOff.eyebrow',
    bodyKey: 'privacyFilter.externalSendPiiOff.body',
    confirmLabelKey: 'privacyFilter.externalSendPiiOff.confirm',
    riskLabelKey: 'privacyFilter.externalSendPiiOff.risk',
  });
  return ok ? GO : withdrawn(turn.inputs.t('loquenta.errors.route_blocked'));
}

export async function injectionStep(host: TurnHost, turn: Turn): Promise<StepEnd> {
  const guard = turn.privacy.injectionGuardModel;
  if (guard === INJECTION_GUARD_OFF) return GO;
  let verdict: string | null = null;
  let confidence: number | null = null;
  turn.ranBeforeStore.push('guard');
  try {
    const r = await injectionCheck({ text: turn.trimmed, injectionGuardModel: guard, requestId: `injchk-${turn.assistantId}` });
    verdict = typeof r?.verdict === 'string' ? r.verdict : null;
    confidence = typeof r?.confidence === 'number' ? r.confidence : null;
  } catch (e) {
    // "Sent without the verdict" holds once the request has left.
    turn.toldOnceSent.push({
      variant: 'warn',
      title: turn.inputs.t('toasts.privacyFilter.injection_check_failed'),
      message: turn.inputs.t('toasts.privacyFilter.injection_check_failed_detail', { reason: errorText(e) }),
    });
    return GO;
  }
  turn.injectionVerdict = verdict;
  turn.injectionConfidence = confidence;
  if (verdict !== 'INJECTION_DETECTED') return GO;
  const ok = await confirm(host, 'pendingInjectionConfirm', {
    titleKey: 'privacyFilter.injectionDetected.title',
    eyebrowKey: 'privacyFilter.injectionDetected.eyebrow',
    bodyKey: 'privacyFilter.injectionDetected.body',
    confirmLabelKey: 'privacyFilter.injectionDetected.confirm',
    riskLabelKey: 'privacyFilter.injectionDetected.risk',
    detail: injectionDetail(turn.inputs.t, confidence ?? 0),
  });
  // A stop is no answer to the warning.
  if (turn.stopped) return GO;
  const event = ok ? 'audit.privacy_filter.injection_allowed' : 'audit.privacy_filter.injection_blocked';
  void privacySeal(answerSealRequest(turn, event, 'high', ok, { injectionVerdict: verdict, injectionConfidence: confidence }));
  return ok ? GO : withdrawn(turn.inputs.t('loquenta.errors.injection_blocked'));
}
