import { invoke } from '../ipc';
import { createStore } from '../lib/store';
import {
  BUILTIN_SCRUBBER,
  defaultPrivacyFilter,
  INJECTION_GUARD_OFF,
  normalizeLayers,
  type PrivacyFilterPreferences,
} from '../state/appState';
import { sealWithPayload } from '../state/commands';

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
    await invoke('privacy_filter_warmup_injection_guard', {
      request: { target: 'injection_guard', requestId: requestId ?? `warmup-injection-guard-${Date.now()}` },
    });
    privacyStore.update((s) => ({ ...s, warmupStatus: 'ready' }));
  } catch (e) {
    privacyStore.update((s) => ({ ...s, warmupStatus: 'failed', warmupError: e instanceof Error ? e.message : String(e) }));
  }
}

// Expires elapsed privacy-degrading windows (sealed as expired) and warms the
// injection guard when one is chosen and its model is already cached.
export async function hydratePrivacyFilter(stored: PrivacyFilterPreferences, now = Date.now()): Promise<void> {
  let prefs: PrivacyFilterPreferences = { ...defaultPrivacyFilter, ...stored, activeLayers: normalizeLayers(stored.activeLayers) };
  const piiExpired = prefs.piiBypassEnabled && prefs.piiBypassExpiresAt !== null && now >= prefs.piiBypassExpiresAt;
  const confirmExpired =
    prefs.confirmBypassEnabled && prefs.confirmBypassExpiresAt !== null && now >= prefs.confirmBypassExpiresAt;
  if (piiExpired) {
    prefs = { ...prefs, piiBypassEnabled: false, piiBypassExpiresAt: null, piiBypassDurationDays: null, scrubberModel: BUILTIN_SCRUBBER };
  }
  if (confirmExpired) {
    prefs = { ...prefs, confirmBypassEnabled: false, confirmBypassExpiresAt: null, confirmBypassDurationDays: null };
  }
  privacyStore.update((s) => ({ ...s, privacyFilter: prefs, isHydrated: true }));
  if (piiExpired) void sealWithPayload('audit.privacy_filter.bypass_expired', {}, 'medium');
  if (confirmExpired) void sealWithPayload('audit.privacy_filter.confirm_bypass_expired', {}, 'low');
  if (prefs.injectionGuardModel === INJECTION_GUARD_OFF) return;
  try {
    const status = await invoke<CacheStatus>('privacy_filter_sidecar_cache_status');
    if (status?.deberta === true) await warmUpInjectionGuard(`at-boot-warmup-${Date.now()}`);
  } catch {
    // Without a cache status the guard warms up on its first use instead.
  }
}
