import { isSupportedLocale } from '../i18n/locales';

export const CONSENT_VERSION = '1.0';
export const SIGNED_OUT_PROFILE_ID = 'local-signed-out';

export type AuthStatus = 'signed_out' | 'signed_in_placeholder' | 'offline' | 'session_expired' | 'consent_required';

export interface AppearanceSettings {
  mode: string;
  accent: string;
  fontFamily: string;
  fontSize: string;
  textScale: number;
  dyslexiaAssist: boolean;
  reducedMotion: boolean;
  lockoutTimeout: number;
  idleLockScreen: boolean;
}

export const defaultAppearance: AppearanceSettings = {
  mode: 'cold_chrome_blood',
  accent: 'blood_red',
  fontFamily: 'atkinson',
  fontSize: 'md',
  textScale: 100,
  dyslexiaAssist: false,
  reducedMotion: false,
  lockoutTimeout: 5,
  idleLockScreen: true,
};

export interface TelemetryVisibility {
  cpu: boolean;
  memory: boolean;
  disk: boolean;
  temperature: boolean;
}

export type PatternCategory = 'custom_secret' | 'custom_identifier' | 'custom_other';
export const PATTERN_CATEGORIES: readonly PatternCategory[] = ['custom_secret', 'custom_identifier', 'custom_other'];

// One of the user's own scrub patterns; its matches leave as
// "[CUSTOM_SECRET_01]" and the like, labelled by the category.
export interface CustomPattern {
  id: string;
  name: string;
  category: PatternCategory;
  regexSource: string;
  regexHash: string;
  enabled: boolean;
}

export interface PrivacyFilterPreferences {
  scrubberModel: string;
  customPatternCount: number;
  piiBypassEnabled: boolean;
  piiBypassExpiresAt: number | null;
  piiBypassDurationDays: number | null;
  confirmBypassEnabled: boolean;
  confirmBypassExpiresAt: number | null;
  confirmBypassDurationDays: number | null;
  injectionGuardModel: string;
  activeLayers: string[];
  customPatterns: CustomPattern[];
}

export const BUILTIN_SCRUBBER = 'ZARN_PII_BUILTIN_v1';
export const INJECTION_GUARD_OFF = 'INJECTION_GUARD_OFF';

export const defaultPrivacyFilter: PrivacyFilterPreferences = {
  scrubberModel: BUILTIN_SCRUBBER,
  customPatternCount: 0,
  piiBypassEnabled: false,
  piiBypassExpiresAt: null,
  piiBypassDurationDays: null,
  confirmBypassEnabled: false,
  confirmBypassExpiresAt: null,
  confirmBypassDurationDays: null,
  injectionGuardModel: INJECTION_GUARD_OFF,
  activeLayers: ['global'],
  customPatterns: [],
};

export interface ShellPreferences {
  locale: string;
  themeMode: string;
  accent: string;
  fontFamily: string;
  fontSize: string;
  textScale: number;
  dyslexiaAssist: boolean;
  reducedMotion: boolean;
  lockoutTimeout: number;
  idleLockScreen: boolean;
  lastActiveModule: string;
  focusDeckVisible: boolean;
  chatMode: 'local' | 'web';
  selectedLocalModel: string | null;
  privacyFilterModel: string | null;
  localModelSyncKeepAlive: 'session' | '10m' | null;
  localModelSyncOnBoot: boolean;
  telemetryVisibility: TelemetryVisibility;
  telemetryHudEnabled: boolean;
  activePersonaId: string | null;
  activeSessionId: string | null;
  activeCorpusId: string | null;
  customPersonaPaths: string[];
  ragEnabledForActiveSession: boolean;
  privacyFilter: PrivacyFilterPreferences;
  defaultRouteDestination: string;
  defaultInferenceMode: 'lens' | 'second_pass';
  updateCheckEnabled: boolean;
  pendingUpdateVersion: string | null;
  inspectorOpen: boolean;
  sidebarOpen: boolean;
  windowWidth: number | null;
  windowHeight: number | null;
  windowX: number | null;
  windowY: number | null;
  firstRunLanguageChosen: boolean;
}

export interface ConsentCheckboxes {
  aiDisclosure: boolean;
  localProcessing: boolean;
  externalApiRedaction: boolean;
  executionRisks: boolean;
  rightsAcknowledged: boolean;
}

export interface ConsentRecord {
  version: string;
  userId: string;
  acceptedAt: string;
  locale: string;
  appVersion: string;
  checkboxes: ConsentCheckboxes;
}

export interface LocalProfileState {
  profileId: string;
  displayName: string;
  authStatus: AuthStatus;
  hasLocalCredential: boolean;
  linkedAccount: null;
}

export interface RezeZadadoState {
  schemaVersion: 1;
  aiConsentVersion: string;
  consent: ConsentRecord | null;
  profile: LocalProfileState;
  preferences: ShellPreferences;
}

export function defaultPreferences(): ShellPreferences {
  return {
    locale: 'en',
    themeMode: defaultAppearance.mode,
    accent: defaultAppearance.accent,
    fontFamily: defaultAppearance.fontFamily,
    fontSize: defaultAppearance.fontSize,
    textScale: defaultAppearance.textScale,
    dyslexiaAssist: defaultAppearance.dyslexiaAssist,
    reducedMotion: defaultAppearance.reducedMotion,
    lockoutTimeout: defaultAppearance.lockoutTimeout,
    idleLockScreen: defaultAppearance.idleLockScreen,
    lastActiveModule: 'command_center',
    focusDeckVisible: true,
    chatMode: 'local',
    selectedLocalModel: null,
    privacyFilterModel: null,
    localModelSyncKeepAlive: null,
    localModelSyncOnBoot: false,
    telemetryVisibility: { cpu: true, memory: true, disk: true, temperature: true },
    telemetryHudEnabled: false,
    activePersonaId: null,
    activeSessionId: null,
    activeCorpusId: null,
    customPersonaPaths: [],
    ragEnabledForActiveSession: false,
    privacyFilter: { ...defaultPrivacyFilter, activeLayers: ['global'] },
    defaultRouteDestination: 'local',
    defaultInferenceMode: 'lens',
    updateCheckEnabled: false,
    pendingUpdateVersion: null,
    inspectorOpen: false,
    sidebarOpen: true,
    windowWidth: null,
    windowHeight: null,
    windowX: null,
    windowY: null,
    firstRunLanguageChosen: false,
  };
}

export function defaultProfile(): LocalProfileState {
  return {
    profileId: SIGNED_OUT_PROFILE_ID,
    displayName: '',
    authStatus: 'signed_out',
    hasLocalCredential: false,
    linkedAccount: null,
  };
}

export function defaultState(): RezeZadadoState {
  return {
    schemaVersion: 1,
    aiConsentVersion: CONSENT_VERSION,
    consent: null,
    profile: defaultProfile(),
    preferences: defaultPreferences(),
  };
}

type Loose = Record<string, unknown>;

const isObject = (v: unknown): v is Loose => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonEmptyOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// The core stores both minute and percent values as unsigned 16-bit whole
// numbers, so a fraction must never reach it: it would refuse the whole state.
function wholeClamped(v: unknown, min: number, max: number, fallback: number, zeroIsMissing = false): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  if (!Number.isFinite(n) || (zeroIsMissing && n === 0)) return fallback;
  return Math.min(max, Math.max(min, Math.floor(n)));
}

// Only non-empty texts, "global" put first when missing, repeats dropped.
export function normalizeLayers(v: unknown): string[] {
  const items = Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : [];
  if (!items.includes('global')) items.unshift('global');
  return [...new Set(items)];
}

function isCustomPattern(v: unknown): v is CustomPattern {
  if (!isObject(v)) return false;
  const texts = ['id', 'name', 'regexSource', 'regexHash'].every((k) => typeof v[k] === 'string');
  return texts && typeof v.enabled === 'boolean' && PATTERN_CATEGORIES.includes(v.category as PatternCategory);
}

// Only well-formed patterns, each with exactly the stored keys (the core
// refuses a state whose patterns are not).
export function normalizePatterns(v: unknown): CustomPattern[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isCustomPattern).map(({ id, name, category, regexSource, regexHash, enabled }) => ({
    id,
    name,
    category,
    regexSource,
    regexHash,
    enabled,
  }));
}

function normalizePrivacyFilter(v: unknown): PrivacyFilterPreferences {
  const input = isObject(v) ? v : {};
  const merged = { ...defaultPrivacyFilter, ...input } as PrivacyFilterPreferences;
  return { ...merged, activeLayers: normalizeLayers(input.activeLayers), customPatterns: normalizePatterns(input.customPatterns) };
}

export function normalizeAppState(input: unknown): RezeZadadoState {
  const src = isObject(input) ? input : {};
  const defaults = defaultPreferences();
  const p = isObject(src.preferences) ? src.preferences : {};
  const merged = { ...defaults, ...p } as Loose;
  const vis = isObject(p.telemetryVisibility) ? p.telemetryVisibility : {};
  const keepAlive = merged.localModelSyncKeepAlive;
  const preferences: ShellPreferences = {
    ...(merged as unknown as ShellPreferences),
    locale: isSupportedLocale(merged.locale) ? merged.locale : 'en',
    chatMode: merged.chatMode === 'web' ? 'web' : 'local',
    selectedLocalModel: nonEmptyOrNull(merged.selectedLocalModel),
    privacyFilterModel: nonEmptyOrNull(merged.privacyFilterModel),
    activePersonaId: nonEmptyOrNull(merged.activePersonaId),
    activeSessionId: nonEmptyOrNull(merged.activeSessionId),
    activeCorpusId: nonEmptyOrNull(merged.activeCorpusId),
    localModelSyncKeepAlive: keepAlive === 'session' || keepAlive === '10m' ? keepAlive : null,
    localModelSyncOnBoot: merged.localModelSyncOnBoot === true,
    ragEnabledForActiveSession: merged.ragEnabledForActiveSession === true,
    updateCheckEnabled: merged.updateCheckEnabled === true,
    inspectorOpen: merged.inspectorOpen === true,
    sidebarOpen: merged.sidebarOpen !== false,
    telemetryHudEnabled: merged.telemetryHudEnabled !== false,
    telemetryVisibility: { ...defaults.telemetryVisibility, ...(vis as Partial<TelemetryVisibility>) },
    lockoutTimeout: wholeClamped(merged.lockoutTimeout, 0, 1440, 0),
    textScale: wholeClamped(merged.textScale, 80, 150, 100, true),
    customPersonaPaths: Array.isArray(merged.customPersonaPaths)
      ? merged.customPersonaPaths.filter((x): x is string => typeof x === 'string' && x !== '')
      : [],
    privacyFilter: normalizePrivacyFilter(p.privacyFilter),
    defaultRouteDestination:
      typeof merged.defaultRouteDestination === 'string' && merged.defaultRouteDestination !== ''
        ? merged.defaultRouteDestination
        : 'local',
    defaultInferenceMode: merged.defaultInferenceMode === 'second_pass' ? 'second_pass' : 'lens',
    pendingUpdateVersion: typeof merged.pendingUpdateVersion === 'string' ? merged.pendingUpdateVersion : null,
    windowWidth: isNumber(merged.windowWidth) && merged.windowWidth > 0 ? merged.windowWidth : null,
    windowHeight: isNumber(merged.windowHeight) && merged.windowHeight > 0 ? merged.windowHeight : null,
    windowX: isNumber(merged.windowX) ? merged.windowX : null,
    windowY: isNumber(merged.windowY) ? merged.windowY : null,
  };
  return {
    schemaVersion: 1,
    aiConsentVersion: CONSENT_VERSION,
    consent: isObject(src.consent) ? (src.consent as unknown as ConsentRecord) : null,
    profile: { ...defaultProfile(), ...(isObject(src.profile) ? (src.profile as Partial<LocalProfileState>) : {}) },
    preferences,
  };
}

export function consentPending(state: RezeZadadoState): boolean {
  return state.consent === null || state.consent.version !== CONSENT_VERSION;
}

export function appearanceFromPreferences(p: ShellPreferences): AppearanceSettings {
  return {
    mode: p.themeMode,
    accent: p.accent,
    fontFamily: p.fontFamily,
    fontSize: p.fontSize,
    textScale: p.textScale,
    dyslexiaAssist: p.dyslexiaAssist,
    reducedMotion: p.reducedMotion,
    lockoutTimeout: p.lockoutTimeout,
    idleLockScreen: p.idleLockScreen,
  };
}

export function appearanceToPreferences(a: AppearanceSettings): Pick<
  ShellPreferences,
  | 'themeMode'
  | 'accent'
  | 'fontFamily'
  | 'fontSize'
  | 'textScale'
  | 'dyslexiaAssist'
  | 'reducedMotion'
  | 'lockoutTimeout'
  | 'idleLockScreen'
> {
  return {
    themeMode: a.mode,
    accent: a.accent,
    fontFamily: a.fontFamily,
    fontSize: a.fontSize,
    textScale: a.textScale,
    dyslexiaAssist: a.dyslexiaAssist,
    reducedMotion: a.reducedMotion,
    lockoutTimeout: a.lockoutTimeout,
    idleLockScreen: a.idleLockScreen,
  };
}
