// The core's vault commands as the two viewers use them, in one place.
import { call, type AuditEntry, type SessionExportRequest } from '../coreCommands';
import type { TFunction } from '../i18n/translate';
import { openerFailure } from '../lib/folderOpener';
export type { AuditEntry, SessionExportRequest } from '../coreCommands';

export type VaultKind = 'audit' | 'interaction';

// Today's newest entries, or a day's, before a time.
export const readAuditPage = (date: string | null) => (beforeTimestampMs: number | null, limit: number) =>
  date === null
    ? call('audit_vault_read_tail', { limit, beforeTimestampMs })
    : call('vault_read_audit_tail_for_date', { date, limit, beforeTimestampMs });

export const readAuditMeta = (date: string) => call('vault_read_meta_for_date', { date });
// Each shows the save dialog itself, titled `dialogTitle`.
export const exportAuditPdf = (dialogTitle: string) => call('export_audit_vault_pdf', { dialogTitle });
export const exportAuditMonth = (monthKey: string, dialogTitle: string) => call('export_audit_vault_batch_pdf', { monthKey, dialogTitle });
export const exportVaultZip = (monthKey: string, dialogTitle: string) => call('export_vault_zip', { monthKey, dialogTitle });

export const listVaultDates = (kind: VaultKind) => (kind === 'audit' ? call('vault_list_audit_dates') : call('vault_list_interaction_dates'));

export const readInteractionDay = (date: string, limit: number) =>
  call('vault_read_interaction_tail_for_date', { date, limit, beforeTimestampMs: null });

export const readInteractionTail = (limit: number, beforeTimestampMs: number | null) =>
  call('interaction_log_read_tail', { limit, beforeTimestampMs });

export const readInteractionSession = (sessionId: string) =>
  call('interaction_log_read_session', { sessionId, limit: null });

export const exportInteractionSession = (request: SessionExportRequest) =>
  call('interaction_log_export_session', { request });

export const deleteInteractionSession = (sessionId: string) => call('interaction_log_delete_session', { sessionId });

export interface UnopenedFolder {
  reason: string;
  // Null when the core could not say where the folder is either.
  path: string | null;
}

// Opens the vault folder in the file manager; when none opens it, why, in
// words, and where the folder is, for the user to go there themselves.
export async function revealVaultDir(t: TFunction): Promise<UnopenedFolder | null> {
  try {
    await call('reveal_audit_vault_dir');
    return null;
  } catch (e) {
    const path = await call('vault_folder_path').catch(() => null);
    return { reason: openerFailure(t, e), path };
  }
}
