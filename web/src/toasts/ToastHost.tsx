import { useEffect, useState } from 'react';
import { CircleCheck, CircleX, Info, OctagonExclamationPoint, TriangleExclamationPoint, X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { dismissToast, SWEEP_INTERVAL_MS, sweepExpiredToasts, toastStore, type Toast } from './toastStore';

const ICONS = {
  info: Info,
  success: CircleCheck,
  warn: TriangleExclamationPoint,
  error: CircleX,
  actionRequired: OctagonExclamationPoint,
};

function remainingShare(t: Toast, now: number): number {
  if (t.dismissAt === null) return 100;
  const span = t.dismissAt - t.createdAt;
  if (span <= 0) return 0;
  return Math.min(100, Math.max(0, ((t.dismissAt - now) / span) * 100));
}

function ToastItem({ toast, t }: { toast: Toast; t: TFunction }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (toast.dismissAt === null) return;
    const timer = window.setInterval(() => setNow(Date.now()), SWEEP_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [toast.dismissAt]);
  const Icon = ICONS[toast.variant];
  const isError = toast.variant === 'error';
  return (
    <div
      className={`toast toast--${toast.variant}`}
      role={isError ? 'alert' : 'status'}
      aria-live={isError ? 'assertive' : 'polite'}
    >
      <Icon className="toast__icon" size={16} aria-hidden="true" />
      <div className="toast__body">
        {toast.title !== undefined && <div className="toast__title" dir="auto">{toast.title}</div>}
        <div className="toast__message" dir="auto">{toast.message}</div>
        {toast.action && (
          <button
            type="button"
            className="toast__action"
            onClick={() => {
              toast.action!.onClick();
              dismissToast(toast.id);
            }}
          >
            {t(toast.action.labelI18nKey)}
          </button>
        )}
      </div>
      <button type="button" className="toast__dismiss" aria-label={t('toasts.dismiss')} onClick={() => dismissToast(toast.id)}>
        <X size={14} aria-hidden="true" />
      </button>
      {toast.dismissAt !== null && (
        <div className="toast__progress" style={{ width: `${remainingShare(toast, now)}%` }} />
      )}
    </div>
  );
}

export function ToastHost({ t }: { t: TFunction }) {
  const toasts = useStore(toastStore, (s) => s.toasts);
  // Only while a toast is up: an idle window has no timer ticking.
  const any = toasts.length > 0;
  useEffect(() => {
    if (!any) return;
    const timer = window.setInterval(() => sweepExpiredToasts(), SWEEP_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [any]);
  if (toasts.length === 0) return null;
  // Newest first in the store; the newest sits at the bottom of the stack.
  return (
    <section className="toast-host" role="region" aria-label="Notifications">
      {[...toasts].reverse().map((toast) => (
        <ToastItem key={toast.id} toast={toast} t={t} />
      ))}
    </section>
  );
}
