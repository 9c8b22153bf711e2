import { createStore } from '../lib/store';

export type ToastVariant = 'info' | 'success' | 'warn' | 'error' | 'actionRequired';

export interface ToastAction {
  labelI18nKey: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  variant: ToastVariant;
  title?: string;
  message: string;
  action?: ToastAction;
  createdAt: number;
  dismissAt: number | null;
}

export interface ToastInput {
  variant: ToastVariant;
  message: string;
  title?: string;
  action?: ToastAction;
  durationMs?: number | null;
}

export const MAX_TOASTS = 3;
export const SWEEP_INTERVAL_MS = 250;

const DURATIONS: Record<ToastVariant, number | null> = {
  info: 6000,
  success: 6000,
  warn: 8000,
  error: 10000,
  actionRequired: null,
};

export const toastStore = createStore<{ toasts: Toast[] }>({ toasts: [] });

function newId(now: number): string {
  const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
  let suffix = '';
  for (let i = 0; i < 6; i++) suffix += alphabet[Math.floor(Math.random() * 36)];
  return `t_${now.toString(36)}_${suffix}`;
}

export function pushToast(input: ToastInput): string {
  const now = Date.now();
  const duration = input.durationMs !== undefined ? input.durationMs : DURATIONS[input.variant];
  const toast: Toast = {
    id: newId(now),
    variant: input.variant,
    message: input.message,
    createdAt: now,
    dismissAt: duration === null ? null : now + duration,
    ...(input.title !== undefined ? { title: input.title } : {}),
    ...(input.action !== undefined ? { action: input.action } : {}),
  };
  toastStore.update((s) => ({ toasts: [toast, ...s.toasts].slice(0, MAX_TOASTS) }));
  return toast.id;
}

export function dismissToast(id: string): void {
  const { toasts } = toastStore.get();
  if (!toasts.some((t) => t.id === id)) return;
  toastStore.set({ toasts: toasts.filter((t) => t.id !== id) });
}

export function sweepExpiredToasts(now = Date.now()): void {
  const { toasts } = toastStore.get();
  const kept = toasts.filter((t) => t.dismissAt === null || t.dismissAt > now);
  if (kept.length !== toasts.length) toastStore.set({ toasts: kept });
}
