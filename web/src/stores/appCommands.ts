import { call, type RiskTier, type AuditSealRequest, type AuditSealResult, type SelfHealingReport, type ProfileCommandResult, type SystemVitalsReport } from '../coreCommands';
import { normalizeAppState, type RezeZadadoState } from './appState';
import { errorText } from '../lib/errors';
import type { TFunction } from '../i18n/translate';

export type { RiskTier, AuditSealRequest, AuditSealResult, SelfHealingReport, ProfileCommandResult, SystemVitalsReport } from '../coreCommands';

export const STATE_COPY_KEY = 'zarn_vantor_reze_zadado_state';

function readCopy(): RezeZadadoState {
  try {
    const raw = window.localStorage.getItem(STATE_COPY_KEY);
    return normalizeAppState(raw === null ? null : JSON.parse(raw));
  } catch {
    return normalizeAppState(null);
  }
}

// The core's state, else the local copy written when a save last failed, else the defaults.
export async function loadAppState(): Promise<RezeZadadoState> {
  try {
    return normalizeAppState(await call('load_reze_zadado_state'));
  } catch {
    return readCopy();
  }
}

export async function saveAppState(state: RezeZadadoState): Promise<RezeZadadoState> {
  const normalized = normalizeAppState(state);
  try {
    return normalizeAppState(await call('save_reze_zadado_state', { state: normalized }));
  } catch {
    try {
      window.localStorage.setItem(STATE_COPY_KEY, JSON.stringify(normalized));
    } catch {
      // A full or unavailable storage only loses the fallback copy.
    }
    return normalized;
  }
}

export async function createLocalProfile(displayName: string, password: string): Promise<ProfileCommandResult> {
  const r = await call('create_local_profile', { request: { displayName, password } });
  return { ...r, state: normalizeAppState(r.state) };
}

export async function verifyLocalProfile(password: string): Promise<ProfileCommandResult> {
  const r = await call('verify_local_profile', { request: { password } });
  return { ...r, state: normalizeAppState(r.state) };
}

export async function sealAuditEvent(request: AuditSealRequest): Promise<AuditSealResult | null> {
  try {
    return await call('seal_audit_event', { request });
  } catch {
    return null;
  }
}

// The error of a step whose record, sealed ahead of it, could not be
// written; the core's pulls answer the same. `msg` is the vault's reason.
export const AUDIT_SEAL_FAILED = 'audit_seal_failed';
export interface AuditSealFailure {
  code: typeof AUDIT_SEAL_FAILED;
  msg: string;
}

// Seals the record of a step before the step runs, and waits for it: a seal
// that fails rejects with an AuditSealFailure, so the step is not taken and
// the chain never lacks a step that happened.
export async function sealAhead(request: AuditSealRequest): Promise<AuditSealResult> {
  try {
    return await call('seal_audit_event', { request });
  } catch (e) {
    throw { code: AUDIT_SEAL_FAILED, msg: errorText(e) } satisfies AuditSealFailure;
  }
}

export function isAuditSealFailure(e: unknown): e is AuditSealFailure {
  return e !== null && typeof e === 'object' && (e as { code?: unknown }).code === AUDIT_SEAL_FAILED;
}

// What the user reads of a step that was not taken because its record could
// not be written: that, then the vault's own reason. Null for other errors.
export function auditSealFailureText(t: TFunction, e: unknown): string | null {
  if (!isAuditSealFailure(e)) return null;
  return t('common.audit_seal_failed', { reason: typeof e.msg === 'string' ? e.msg : '' });
}

// What the vault's check of today's chain found: whole, broken, or nothing,
// as the check could not be made (the vault's reason). A check that could not
// be made says nothing of the chain: it is never read as whole.
export type VaultCheck = 'intact' | 'broken' | { error: string };

export async function verifyVault(): Promise<VaultCheck> {
  try {
    return (await call('verify_audit_vault')) === false ? 'broken' : 'intact';
  } catch (e) {
    return { error: errorText(e) };
  }
}

export async function runSelfHealing(): Promise<SelfHealingReport | null> {
  try {
    return await call('run_self_healing');
  } catch {
    return null;
  }
}

export function readSystemVitals(): Promise<SystemVitalsReport> {
  return call('get_system_vitals');
}

export async function digestText(text: string): Promise<string> {
  try {
    const bytes = new TextEncoder().encode(text);
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return '';
  }
}

export function digestJson(value: unknown): Promise<string> {
  return digestText(JSON.stringify(value));
}

export async function sealWithPayload(
  eventType: string,
  payload: unknown,
  riskTier: RiskTier,
): Promise<AuditSealResult | null> {
  return sealAuditEvent({ eventType, payloadHash: await digestJson(payload), riskTier, approved: true });
}

// The suffix of the record that follows a seal written ahead of what it
// states when that then fails.
export const FAILED_SUFFIX = '.failed';

// A record sealed before the step it states (so that no step goes
// unrecorded) is followed, when the step fails, by the same event type with
// FAILED_SUFFIX: not approved, naming the record it follows and why, so the
// chain never states a step that did not happen. `facts` restates what the
// step was about; the reason stays readable beside the chain.
export function sealAheadFailed(
  ahead: Pick<AuditSealRequest, 'eventType' | 'profileId' | 'riskTier'>,
  aheadSeal: AuditSealResult | null,
  facts: Record<string, unknown>,
  reason: unknown,
): Promise<AuditSealResult | null> {
  return sealAuditEvent({
    eventType: `${ahead.eventType}${FAILED_SUFFIX}`,
    ...(ahead.profileId ? { profileId: ahead.profileId } : {}),
    payload: { ...facts, followsSeal: aheadSeal?.sealHash ?? null, reason: errorText(reason) },
    riskTier: ahead.riskTier,
    approved: false,
  });
}

export function vitalsPlaceholder(kind: 'not_checked' | 'unavailable'): SystemVitalsReport {
  const base: SystemVitalsReport = {
    source: kind,
    provider_key: kind,
    provider_status: kind,
    supported_readings: [],
    unsupported_readings: [],
    install_hint: null,
    cpu_percent: null,
    memory_total_mb: null,
    memory_used_mb: null,
    memory_percent: null,
    disk_total_gb: null,
    disk_free_gb: null,
    disk_percent: null,
    temperature_c: null,
  };
  return kind === 'unavailable' ? { ...base, warnings: ['System vitals are unavailable.'] } : base;
}

// The address the window's asset scheme serves a legal document under.
export const legalAssetUrl = (doc: string) => call('get_legal_asset_url', { doc });
