// The dialogs a turn may raise: the routing gate, the confirmations and the
// review before a web search.
import { AlertTriangle, CloudOff, ShieldAlert, XCircle } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { PII_CATEGORIES } from '../stores/privacyStore';
import type { ConfirmRequest, SearchReviewRequest, SendPreview } from './turn/controller';
import type { GateAnswer, GateOutcome } from './turn/gate';
import { Dialog } from '../frame/Dialog';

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
  if (outcome.status === 'proceed') return null;
  const card = GATE_CARDS[outcome.status];
  const Icon = card.icon;
  const values: Record<string, unknown> = { intended: outcome.intended };
  if (outcome.status === 'block_mismatch') values.loaded = outcome.loaded;
  const probe = outcome.status === 'block_probe_failed';
  return (
    <Dialog
      backdropClassName="dialog-backdrop"
      backdropCloses={false}
      className="routing-gate"
      aria-live="polite"
      aria-labelledby="routing-gate-title"
      onClose={() => onAnswer('cancel')}
      escape={!syncing}
    >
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
    </Dialog>
  );
}

export function ConfirmDialog({ t, req }: { t: TFunction; req: ConfirmRequest }) {
  return (
    <Dialog
      backdropClassName="dialog-backdrop"
      backdropCloses={false}
      className="confirm-dialog"
      aria-labelledby="confirm-dialog-title"
      onClose={req.onCancel}
    >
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
    </Dialog>
  );
}

const PREVIEW_CHARS = 600;

function categoryText(t: TFunction, label: string, count: number): string {
  const name = (PII_CATEGORIES as readonly string[]).includes(label)
    ? t(`privacyFilter.categories.${label}`)
    : label.replace(/_/g, ' ');
  return count > 1 ? `${name} (${count})` : name;
}

// What skipping the search does: on a route that answers through a provider
// the text still leaves, only without the search.
function skipLabel(t: TFunction, p: SendPreview): string {
  if (p.destination === 'chat') return t('privacyFilter.sendPreview.localChat');
  return p.answersLocally ? t('privacyFilter.sendPreview.localSearch') : t('privacyFilter.sendPreview.withoutSearch');
}

// The review before a query that held personal data leaves the device: the
// scrubbed text exactly as the provider will receive it, and three answers.
export function ScrubbedPreviewModal({ t, req }: { t: TFunction; req: SearchReviewRequest }) {
  const p = req.preview;
  const provider = { provider: p.providerName };
  const search = p.destination === 'search';
  const text = p.scrubbedText;
  const shown = text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)} …` : text;
  const categories = Object.entries(p.categories).filter(([, n]) => n > 0);
  return (
    <Dialog
      backdropClassName="dialog-backdrop"
      backdropCloses={false}
      className="scrubbed-preview-modal"
      aria-labelledby="scrubbed-preview-title"
      onClose={req.onAbort}
    >
        <p className="eyebrow">{t('privacyFilter.sendPreview.eyebrow')}</p>
        <h2 id="scrubbed-preview-title">{t('privacyFilter.sendPreview.title')}</h2>
        <span className="badge badge--warning" aria-label={t('privacyFilter.sendPreview.riskLabel')}>
          {t('privacyFilter.sendPreview.risk')}
        </span>
        <div className="scrubbed-preview-modal__strip">
          <strong>{t('privacyFilter.sendPreview.redacted', { count: p.piiCount })}</strong>
          {categories.map(([label, n]) => (
            <span key={label} className="scrubbed-preview-modal__category">
              {categoryText(t, label, n)}
            </span>
          ))}
        </div>
        <p className="scrubbed-preview-modal__label">{t('privacyFilter.sendPreview.previewLabel', provider)}</p>
        <pre className="scrubbed-preview-modal__text">{shown}</pre>
        {text.length > PREVIEW_CHARS && (
          <p className="muted">{t('privacyFilter.sendPreview.hidden', { count: text.length - PREVIEW_CHARS })}</p>
        )}
        <p className="muted">{t('privacyFilter.sendPreview.note')}</p>
        <p className="scrubbed-preview-modal__destination">
          {t(search ? 'privacyFilter.sendPreview.destinationSearch' : 'privacyFilter.sendPreview.destinationChat', provider)}
        </p>
        <div className="dialog-actions">
          <button type="button" className="btn btn--danger" onClick={req.onAbort}>
            {t('privacyFilter.sendPreview.cancel')}
          </button>
          <button type="button" className="btn" onClick={req.onLocal}>
            {skipLabel(t, p)}
          </button>
          <button type="button" className="btn btn--primary" onClick={req.onProceed}>
            {t(search ? 'privacyFilter.sendPreview.proceedSearch' : 'privacyFilter.sendPreview.proceedChat', provider)}
          </button>
        </div>
    </Dialog>
  );
}
