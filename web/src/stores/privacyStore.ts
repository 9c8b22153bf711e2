import { call } from '../coreCommands';
import { createStore } from '../lib/store';
import { errorText } from '../lib/errors';
import {
  BUILTIN_SCRUBBER,
  defaultPrivacyFilter,
  type CustomPattern,
  INJECTION_GUARD_OFF,
  normalizeLayers,
  normalizePatterns,
  type PrivacyFilterPreferences,
} from './appState';
import { sealWithPayload, type AuditSealResult } from './appCommands';

export interface PrivacyStoreState {
  privacyFilter: PrivacyFilterPreferences;
  isHydrated: boolean;
  warmupStatus: 'idle' | 'warming' | 'ready' | 'failed';
  warmupError: string | null;
}

export const privacyStore = createStore<PrivacyStoreState>({
  privacyFilter: defaultPrivacyFilter,
  isHydrated: false,
  warmupStatus: 'idle',
  warmupError: null,
});

interface CacheStatus {
  deberta?: boolean;
}

export async function warmUpInjectionGuard(requestId?: string): Promise<void> {
  if (privacyStore.get().warmupStatus === 'warming') return;
  privacyStore.update((s) => ({ ...s, warmupStatus: 'warming', warmupError: null }));
  try {
    await call('privacy_filter_warmup_injection_guard', {
      request: { target: 'injection_guard', requestId: requestId ?? `warmup-injection-guard-${Date.now()}` },
    });
    privacyStore.update((s) => ({ ...s, warmupStatus: 'ready' }));
  } catch (e) {
    privacyStore.update((s) => ({ ...s, warmupStatus: 'failed', warmupError: e instanceof Error ? e.message : String(e) }));
  }
}

type WindowSeal = readonly [eventType: string, riskTier: 'medium' | 'low'];

const CLOSED_CONFIRM = { confirmBypassEnabled: false, confirmBypassExpiresAt: null, confirmBypassDurationDays: null };

// The stored windows as they stand at `now`, with the seals that records:
// elapsed windows close (sealed as expired), and since the two windows
// exclude each other, a file written before that was enforced that holds
// both keeps the PII-off window only (the confirm bypass sealed as revoked).
// Settling an already settled record changes and seals nothing, so once the
// settled state is saved nothing is sealed twice.
export function settleStoredWindows(
  stored: PrivacyFilterPreferences,
  now: number,
): { prefs: PrivacyFilterPreferences; seals: WindowSeal[] } {
  let prefs: PrivacyFilterPreferences = {
    ...defaultPrivacyFilter,
    ...stored,
    activeLayers: normalizeLayers(stored.activeLayers),
    customPatterns: normalizePatterns(stored.customPatterns),
  };
  const seals: WindowSeal[] = [];
  if (prefs.piiBypassEnabled && prefs.piiBypassExpiresAt !== null && now >= prefs.piiBypassExpiresAt) {
    prefs = { ...prefs, piiBypassEnabled: false, piiBypassExpiresAt: null, piiBypassDurationDays: null, scrubberModel: BUILTIN_SCRUBBER };
    seals.push(['audit.privacy_filter.bypass_expired', 'medium']);
  }
  if (prefs.confirmBypassEnabled && prefs.confirmBypassExpiresAt !== null && now >= prefs.confirmBypassExpiresAt) {
    prefs = { ...prefs, ...CLOSED_CONFIRM };
    seals.push(['audit.privacy_filter.confirm_bypass_expired', 'low']);
  }
  if (isPiiOffActive(prefs, now) && isConfirmBypassActive(prefs, now)) {
    prefs = { ...prefs, ...CLOSED_CONFIRM };
    seals.push(['audit.privacy_filter.confirm_bypass_revoked', 'low']);
  }
  return { prefs, seals };
}

// Settles the stored windows and warms the injection guard when one is
// chosen and its model is already cached.
export async function hydratePrivacyFilter(stored: PrivacyFilterPreferences, now = Date.now()): Promise<void> {
  const { prefs, seals } = settleStoredWindows(stored, now);
  privacyStore.update((s) => ({ ...s, privacyFilter: prefs, isHydrated: true }));
  for (const [eventType, risk] of seals) void sealWithPayload(eventType, {}, risk);
  if (prefs.injectionGuardModel === INJECTION_GUARD_OFF) return;
  try {
    const status = (await getSidecarCacheStatus()) as CacheStatus;
    if (status?.deberta === true) await warmUpInjectionGuard(`at-boot-warmup-${Date.now()}`);
  } catch {
    // Without a cache status the guard warms up on its first use instead.
  }
}

export const PII_OFF = 'PII_OFF';
export const ONE_DAY_MS = 86_400_000;
export const BYPASS_WINDOWS = [7, 14, 30, 90] as const;
export const GLOBAL_LAYER = 'global';
const CUSTOM_PREFIX = `${BUILTIN_SCRUBBER}+custom@`;

export function isPiiOffActive(p: PrivacyFilterPreferences, now = Date.now()): boolean {
  return p.piiBypassEnabled && !!p.piiBypassExpiresAt && now < p.piiBypassExpiresAt;
}

export function isConfirmBypassActive(p: PrivacyFilterPreferences, now = Date.now()): boolean {
  return p.confirmBypassEnabled && !!p.confirmBypassExpiresAt && now < p.confirmBypassExpiresAt;
}

export function daysRemaining(end: number | null, now = Date.now()): number | null {
  if (end === null || end === 0) return null;
  const d = end - now;
  return d <= 0 ? 0 : Math.ceil(d / ONE_DAY_MS);
}

// How long until the days remaining of a window next drop by one, the last
// drop being its end; null with no end, or once it has ended.
export function untilDaysChange(end: number | null, now = Date.now()): number | null {
  if (end === null || end === 0 || end <= now) return null;
  return (end - now) % ONE_DAY_MS || ONE_DAY_MS;
}

// The scrubber the next turn runs under at `now`, the one answer every place
// that names the filter's state gives: off only while the off window runs. A
// window that ended while the app runs leaves "PII_OFF" stored until the next
// start (expiry is settled only then); meanwhile turns are scrubbed by the
// built-in filter, as with no choice at all, and "PII_OFF" never reaches the
// core as a scrubber model.
export function scrubberInForce(p: PrivacyFilterPreferences, now = Date.now()): string {
  if (isPiiOffActive(p, now)) return PII_OFF;
  return p.scrubberModel === '' || p.scrubberModel === PII_OFF ? BUILTIN_SCRUBBER : p.scrubberModel;
}

// The off window ended while the app runs and nothing was chosen since: the
// scrubber is still stored as off, with an end that has passed.
export function offWindowEnded(p: PrivacyFilterPreferences, now = Date.now()): boolean {
  return p.scrubberModel === PII_OFF && daysRemaining(p.piiBypassExpiresAt, now) === 0;
}

export type PillVariant = 'zarn_pii' | 'custom_pii' | 'pulled_pii' | 'pii_off';
export interface PrivacyPill {
  variant: PillVariant;
  daysRemaining: number | null;
  scrubberLabel: string | null;
}

// The filter the next turn runs, as its pill names it.
export function privacyPill(p: PrivacyFilterPreferences, now = Date.now()): PrivacyPill {
  const scrubber = scrubberInForce(p, now);
  if (scrubber === PII_OFF) return { variant: 'pii_off', daysRemaining: daysRemaining(p.piiBypassExpiresAt, now), scrubberLabel: null };
  if (scrubber === BUILTIN_SCRUBBER) return { variant: 'zarn_pii', daysRemaining: null, scrubberLabel: 'ZARN PII' };
  if (scrubber.startsWith(CUSTOM_PREFIX)) return { variant: 'custom_pii', daysRemaining: null, scrubberLabel: 'Custom PII' };
  return { variant: 'pulled_pii', daysRemaining: null, scrubberLabel: scrubber };
}

// The scrubber a turn sends: custom-pattern ids run as the built-in layers.
export function scrubberForWire(model: string): string {
  return model.includes('+custom@') ? BUILTIN_SCRUBBER : model;
}

const CATEGORY_OF: Record<string, string> = {};
for (const [category, names] of Object.entries({
  api_key: ['OPENAI_API_KEY', 'ANTHROPIC_API_KEY', 'GENERIC_API_KEY', 'AWS_SECRET_ACCESS_KEY', 'JWT_TOKEN', 'PRIVATE_KEY_BLOCK', 'AWS_ACCESS_KEY_ID'],
  github_token: ['GITHUB_TOKEN'],
  aws_account_id: ['AWS_ACCOUNT_ID'],
  env_value: ['ENV_VAR_VALUE'],
  private_url: ['URL_WITH_CREDS'],
  ip_address: ['IPV4_PRIVATE', 'IPV4_PUBLIC', 'MAC_ADDRESS'],
  hostname: ['HOSTNAME_INTERNAL'],
  repo_path: ['REPO_PATH_ABSOLUTE'],
  private_email: ['EMAIL'],
  private_phone: ['PHONE_E164', 'NO_PHONE_LOCAL', 'TH_PHONE_LOCAL', 'AE_PHONE_LOCAL', 'AE_PHONE_FIXED_WORKPLACE', 'SG_PHONE_LOCAL'],
  custom_identifier: ['CUSTOM_IDENTIFIER'],
  custom_other: ['CUSTOM_OTHER'],
  custom_secret: [
    'CUSTOM_SECRET',
    'CREDIT_CARD', 'SSN_US', 'IBAN', 'PASSPORT_GENERIC', 'NO_NATIONAL_IDENTITY_NUMBER', 'NO_ORGANIZATION_NUMBER',
    'NO_BANK_ACCOUNT', 'TH_NATIONAL_ID', 'TH_TAX_ID', 'TH_TAX_ID_WITH_SUFFIX', 'TH_HEALTH_HRN', 'AE_EMIRATES_ID', 'AE_TRN',
    'AE_TIN', 'SG_NRIC_FIN', 'SG_UEN', 'SG_HEALTH_HRN',
  ],
})) {
  for (const n of names) CATEGORY_OF[n] = category;
}

export const PII_CATEGORIES = [
  'api_key', 'aws_account_id', 'github_token', 'repo_path', 'env_value', 'ip_address', 'hostname', 'private_email',
  'private_phone', 'private_url', 'custom_secret', 'custom_identifier', 'custom_other',
] as const;

export function categoryOf(label: string): string {
  return Object.prototype.hasOwnProperty.call(CATEGORY_OF, label) ? CATEGORY_OF[label] : 'custom_other';
}

export function foldCategories(counts: Record<string, number>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [label, n] of Object.entries(counts)) {
    const c = categoryOf(label);
    out[c] = (out[c] ?? 0) + n;
  }
  return out;
}

function setPrefs(next: PrivacyFilterPreferences): void {
  privacyStore.update((s) => ({ ...s, privacyFilter: next }));
}

export function setScrubberModel(id: string): void {
  const prev = privacyStore.get().privacyFilter;
  if (prev.scrubberModel === id) return;
  setPrefs({ ...prev, scrubberModel: id });
  void sealWithPayload('audit.privacy_filter.scrubber_changed', { previousScrubberModel: prev.scrubberModel, nextScrubberModel: id }, 'medium');
}

// Opening a window is refused (false, nothing stored or sealed) while the
// other one is active: whichever control asked, the two never run together.
export function openPiiOffWindow(days: number, now = Date.now()): boolean {
  const prev = privacyStore.get().privacyFilter;
  if (isConfirmBypassActive(prev, now)) return false;
  const expiresAtMs = now + days * ONE_DAY_MS;
  setPrefs({ ...prev, piiBypassEnabled: true, piiBypassExpiresAt: expiresAtMs, piiBypassDurationDays: days, scrubberModel: PII_OFF });
  void sealWithPayload('audit.privacy_filter.bypass_enabled', { durationDays: days, expiresAtMs }, 'high');
  return true;
}

export function closePiiOffWindow(): void {
  const prev = privacyStore.get().privacyFilter;
  setPrefs({ ...prev, piiBypassEnabled: false, piiBypassExpiresAt: null, piiBypassDurationDays: null, scrubberModel: BUILTIN_SCRUBBER });
  void sealWithPayload('audit.privacy_filter.bypass_revoked', {}, 'medium');
}

export function openConfirmBypassWindow(days: number, now = Date.now()): boolean {
  const prev = privacyStore.get().privacyFilter;
  if (isPiiOffActive(prev, now)) return false;
  const expiresAtMs = now + days * ONE_DAY_MS;
  setPrefs({ ...prev, confirmBypassEnabled: true, confirmBypassExpiresAt: expiresAtMs, confirmBypassDurationDays: days });
  void sealWithPayload('audit.privacy_filter.confirm_bypass_enabled', { durationDays: days, expiresAtMs }, 'medium');
  return true;
}

export function closeConfirmBypassWindow(): void {
  const prev = privacyStore.get().privacyFilter;
  setPrefs({ ...prev, ...CLOSED_CONFIRM });
  void sealWithPayload('audit.privacy_filter.confirm_bypass_revoked', {}, 'low');
}

export function setInjectionGuard(id: string): void {
  const prev = privacyStore.get().privacyFilter;
  if (prev.injectionGuardModel === id) return;
  setPrefs({ ...prev, injectionGuardModel: id });
  void sealWithPayload(
    'audit.privacy_filter.injection_guard_changed',
    { previousInjectionGuardModel: prev.injectionGuardModel, nextInjectionGuardModel: id },
    'medium',
  );
}

export function setActiveLayers(layers: unknown): void {
  const prev = privacyStore.get().privacyFilter;
  const next = normalizeLayers(layers);
  if (next.length === prev.activeLayers.length && next.every((l, i) => l === prev.activeLayers[i])) return;
  setPrefs({ ...prev, activeLayers: next });
  void sealWithPayload('audit.privacy_filter.active_layers_changed', { previousActiveLayers: prev.activeLayers, nextActiveLayers: next }, 'medium');
}

// The user's own patterns: kept with the preferences (so they are saved with
// the state and every outbound scrub in the core runs the enabled ones) and
// counted as the enabled ones.
export function setCustomPatterns(patterns: CustomPattern[]): void {
  const prev = privacyStore.get().privacyFilter;
  setPrefs({ ...prev, customPatterns: patterns, customPatternCount: patterns.filter((p) => p.enabled).length });
}

export function recordCustomPattern(
  kind: 'added' | 'modified' | 'removed',
  record: Record<string, unknown>,
): void {
  void sealWithPayload(`audit.privacy_filter.custom_pattern_${kind}`, record, 'medium');
}

// Command wrappers of the privacy-filter commands the chat turn calls.
export interface LayerManifest {
  activeLayers: string[];
  disabledCategories?: string[];
  enabledParserOverlays?: string[];
  layerHash?: string;
}

export interface ScrubResponse {
  cleanText: string;
  piiCount: number;
  categoryCounts: Record<string, number>;
  rawCategoryCounts: Record<string, number>;
  roundtripMapHash: string;
  cleanQueryHash: string;
  queryHash: string;
  activeLayerManifest: LayerManifest | null;
}

// Both forms of the scrub: the core's counts by label are kept as they came
// and folded into the interface's categories.
async function scrubCall<T extends { categoryCounts: Record<string, number>; activeLayerManifest: LayerManifest | null }>(
  request: Record<string, unknown>,
): Promise<T> {
  // The answer's form follows the request's.
  const r = (await call('privacy_filter_scrub', { request })) as Omit<T, 'rawCategoryCounts'> & { categoryCounts?: Record<string, number> };
  const raw = r.categoryCounts ?? {};
  return { ...r, categoryCounts: foldCategories(raw), rawCategoryCounts: raw, activeLayerManifest: r.activeLayerManifest ?? null } as unknown as T;
}

export function scrub(request: Record<string, unknown>): Promise<ScrubResponse> {
  return scrubCall<ScrubResponse>(request);
}

// The scrub of a chat's conversation kept in the core: only what changed since
// the conversation under `baseTag` is sent, and the whole clean text stays in
// the core for the turn's runtime request.
export interface ConversationScrubResponse extends Omit<ScrubResponse, 'cleanText'> {
  cleanLast: string;
  merged: boolean;
  messageCount: number;
  conversationTag: string;
}

export function scrubConversation(request: Record<string, unknown>): Promise<ConversationScrubResponse> {
  return scrubCall<ConversationScrubResponse>(request);
}

// Texts a turn sends beside its scrubbed conversation, scrubbed under the
// turn's map: a value the turn already replaced keeps its placeholder, a new
// one gets the next, and each text comes back in its place.
export interface TextsScrubResponse extends Omit<ScrubResponse, 'cleanText'> {
  cleanTexts: string[];
}

export function scrubTexts(request: Record<string, unknown>): Promise<TextsScrubResponse> {
  return scrubCall<TextsScrubResponse>(request);
}

// Scrubs a conversation ahead of its next turn: the core keeps it under the
// tag it answers, and stores nothing for any turn.
export function prepareConversation(prepare: {
  sessionId: string;
  activeLayers: string[];
  messages: { role: string; content: string }[];
}): Promise<{ conversationTag: string; messageCount: number }> {
  return call('privacy_filter_scrub', { request: { prepare } }) as Promise<{ conversationTag: string; messageCount: number }>;
}

export function scrubbedMessages(sessionId: string, turnId: string): Promise<{ role: 'system' | 'user' | 'assistant'; content: string }[]> {
  return call('privacy_filter_scrub', { request: { scrubbedOf: { sessionId, turnId } } }) as Promise<{ role: 'system' | 'user' | 'assistant'; content: string }[]>;
}

// The app locked: the core drops the key of the round-trip maps it held for
// the profile (wiped); the first turn after the unlock derives it again.
export function forgetMapKey(): Promise<unknown> {
  return call('privacy_filter_scrub', { request: { forgetKey: true } }).catch(() => null);
}

// Why the privacy filter cannot run a pattern: too long, not compiled by
// the scrubber's dialect, using a feature no scan can keep within its time
// limit (callouts, \C, (*NO_JIT)), or giving up on texts with long repeats.
export interface PatternRefusal {
  reason: 'too_long' | 'does_not_compile' | 'unsupported' | 'too_slow';
  detail: string;
  maxChars: number;
}

// Asks the core to compile and try a pattern as a scrub would; null when it
// runs. A check that cannot be made refuses too: a pattern kept unchecked
// could fail every later turn.
export async function checkCustomPattern(source: string): Promise<PatternRefusal | null> {
  try {
    const r = (await call('privacy_filter_scrub', { request: { checkPattern: source } })) as { ok: boolean } & Partial<PatternRefusal>;
    if (r.ok) return null;
    return { reason: r.reason ?? 'does_not_compile', detail: r.detail ?? '', maxChars: r.maxChars ?? 0 };
  } catch (e) {
    return { reason: 'does_not_compile', detail: errorText(e), maxChars: 0 };
  }
}

// What a scrub's failure says when one of the user's patterns could not run.
const CUSTOM_PATTERN_FAILED = 'custom_pattern_failed: ';

// The failed pattern's name and the reason, or null for any other failure.
// The name is matched against the stored ones, longest first, since a name
// may itself hold ": ".
export function failedCustomPattern(error: string): { name: string; reason: string } | null {
  if (!error.startsWith(CUSTOM_PATTERN_FAILED)) return null;
  const rest = error.slice(CUSTOM_PATTERN_FAILED.length);
  const names = privacyStore
    .get()
    .privacyFilter.customPatterns.map((p) => p.name)
    .sort((a, b) => b.length - a.length);
  const name = names.find((n) => rest.startsWith(`${n}: `)) ?? rest.slice(0, Math.max(0, rest.indexOf(': ')));
  return { name, reason: rest.slice(name.length + 2) };
}

export function reverseSubstitute(request: Record<string, unknown>): Promise<{ revealedText: string; [k: string]: unknown }> {
  return call('privacy_filter_reverse_substitute', { request });
}

export function injectionCheck(request: Record<string, unknown>): Promise<{ verdict?: string; confidence?: number; [k: string]: unknown }> {
  return call('privacy_filter_injection_check', { request });
}

export async function privacySeal(request: Record<string, unknown>): Promise<AuditSealResult | null> {
  try {
    return await call('privacy_filter_seal_event', { request });
  } catch {
    return null;
  }
}

export async function getSidecarCacheStatus(): Promise<Record<string, unknown>> {
  try {
    return await call('privacy_filter_sidecar_cache_status');
  } catch {
    return { gliner: false, presidio: false, deberta: false, regional: { NO: false, TH: false, AE: false, SG: false } };
  }
}

export function deleteSidecarCache(target: string): Promise<unknown> {
  return call('privacy_filter_delete_sidecar_cache', { target });
}
