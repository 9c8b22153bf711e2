// The core's vault commands as the two viewers use them, in one place.
import { invoke } from '../ipc';
import type { TFunction } from '../i18n/translate';
import { attempt } from '../toasts/actionFailed';

export type VaultKind = 'audit' | 'interaction';

export const listVaultDates = (kind: VaultKind) =>
  invoke<string[]>(kind === 'audit' ? 'vault_list_audit_dates' : 'vault_list_interaction_dates');

export const readInteractionDay = (date: string, limit: number) =>
  invoke<string[]>('vault_read_interaction_tail_for_date', { date, limit, beforeTimestampMs: null });

export const readInteractionTail = (limit: number, beforeTimestampMs: number | null) =>
  invoke<string[]>('interaction_log_read_tail', { limit, beforeTimestampMs });

export const readInteractionSession = (sessionId: string) =>
  invoke<string[]>('interaction_log_read_session', { sessionId, limit: null });

export interface SessionExportRequest {
  sessionId: string;
  sessionTitle: string;
  sessionCreatedMs: number;
  format: 'txt' | 'pdf';
  locale: string;
  exporterName: string;
  destPath: string;
}

export const exportInteractionSession = (request: SessionExportRequest) =>
  invoke<{ format: string; bytesWritten: number; rowCount: number }>('interaction_log_export_session', { request });

export const deleteInteractionSession = (sessionId: string) => invoke<number>('interaction_log_delete_session', { sessionId });

export const revealVaultDir = (t: TFunction) => attempt(t, 'vaultFolder', () => invoke('reveal_audit_vault_dir'));
