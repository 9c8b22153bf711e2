// The dialogs a turn may raise: the routing gate and the confirmations.
import { useEffect, useRef } from 'react';
import { AlertTriangle, CloudOff, ShieldAlert, XCircle } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import type { ConfirmRequest } from './turn/controller';
import type { GateAnswer, GateOutcome } from './turn/gate';

// Focus stays inside an open dialog so that Enter in the composer behind it
// cannot start another turn.
function useTrapFocus<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    el?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
    const onFocus = (e: FocusEvent) => {
      if (el && e.target instanceof Node && !el.contains(e.target)) {
        el.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
      }
    };
    document.addEventListener('focusin', onFocus);
    return () => document.removeEventListener('focusin', onFocus);
  }, []);
  return ref;
}

const GATE_CARDS = {
  block_mismatch: { modifier: 'mismatch', group: 'mismatch', icon: AlertTriangle },
  block_not_loaded: { modifier: 'not-loaded', group: 'notLoaded', icon: CloudOff },
  block_probe_failed: { modifier: 'probe-failed', group: 'probeFailed', icon: XCircle },
} as const;

export function RoutingGate({
  t,
  outcome,
  syncing,
  syncError,
  onAnswer,
}: {
  t: TFunction;
  outcome: GateOutcome;
  syncing: boolean;
  syncError: string | null;
  onAnswer: (a: GateAnswer) => void;
}) {
  const ref = useTrapFocus<HTMLDivElement>();
  if (outcome.status === 'proceed') return null;
  const card = GATE_CARDS[outcome.status];
  const Icon = card.icon;
  const values: Record<string, unknown> = { intended: outcome.intended };
  if (outcome.status === 'block_mismatch') values.loaded = outcome.loaded;
  const probe = outcome.status === 'block_probe_failed';
  return (
    <div className="dialog-backdrop">
      <div className="routing-gate" role="dialog" aria-modal="true" aria-live="polite" aria-labelledby="routing-gate-title" ref={ref}>
        <div className={`routing-gate__card routing-gate__card--${card.modifier}`}>
          <Icon size={22} className="routing-gate__icon" />
          <h2 id="routing-gate-title">{t('loquenta.routingGate.title')}</h2>
          <p>{t(`loquenta.routingGate.${card.group}.body`, values)}</p>
          {probe && <p className="muted">{t('loquenta.routingGate.probeFailed.reason', { reason: outcome.reason })}</p>}
          {syncing && !probe && <p className="routing-gate__syncing">{t('loquenta.routingGate.syncing', values)}</p>}
          {syncError !== null && <p className="routing-gate__error">{t('loquenta.routingGate.syncFailed', { message: syncError })}</p>}
          <div className="dialog-actions">
            <button type="button" className="btn" disabled={syncing} onClick={() => onAnswer('cancel')}>
              {t(`loquenta.routingGate.${card.group}.cancel`)}
            </button>
            <button
              type="button"
              className="btn btn--primary routing-gate__primary"
              disabled={syncing}
              onClick={() => onAnswer(probe ? 'retry' : 'sync')}
            >
              {probe ? t('loquenta.routingGate.probeFailed.retry') : t(`loquenta.routingGate.${card.group}.sync`, values)}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

export function ConfirmDialog({ t, req }: { t: TFunction; req: ConfirmRequest }) {
  const ref = useTrapFocus<HTMLDivElement>();
  return (
    <div className="dialog-backdrop">
      <div className="confirm-dialog" role="dialog" aria-modal="true" aria-labelledby="confirm-dialog-title" ref={ref}>
        <ShieldAlert size={22} className="confirm-dialog__icon" />
        <p className="eyebrow">{t(req.eyebrowKey)}</p>
        <h2 id="confirm-dialog-title">{t(req.titleKey)}</h2>
        <span className="badge badge--threat">{t(req.riskLabelKey)}</span>
        <p>{t(req.bodyKey)}</p>
        {req.detail && <pre className="confirm-dialog__detail">{req.detail}</pre>}
        <div className="dialog-actions">
          <button type="button" className="btn btn--danger" onClick={req.onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn--primary" onClick={req.onConfirm}>
            {t(req.confirmLabelKey)}
          </button>
        </div>
      </div>
    </div>
  );
}

