// State and actions of the External Providers tab: saved keys, the active key
// per provider and the profile's defaults. Secrets pass through here only on
// their way to the core and are never kept, shown or written to the console.
import { call, type ValidationStatus, type KeyEntry, type DefaultsEntry } from '../coreCommands';
import type { TFunction } from '../i18n/translate';
import { createStore } from '../lib/store';
import { pushToast } from '../toasts/toastStore';
import { CHAT_PROVIDERS, providerById, type ExternalProvider } from './catalog';
import type { ActiveKey } from './resolve';
export type { ValidationStatus, KeyEntry, DefaultsEntry } from '../coreCommands';

export const MAX_KEYS_PER_PROVIDER = 4;
export const KEY_NAME_MAX = 64;

export interface Removal {
  providerId: string;
  keyName: string;
  stage: 'confirm' | 'in_progress';
}

export interface ProvidersView {
  entries: KeyEntry[];
  active: ActiveKey[];
  defaults: DefaultsEntry | null;
  validating: string[]; // "providerId/keyName"
  saving: string[]; // provider ids
  removal: Removal | null;
  additive: { providerId: string; keyName: string; existing: number } | null;
}

export const providersView = createStore<ProvidersView>({
  entries: [],
  active: [],
  defaults: null,
  validating: [],
  saving: [],
  removal: null,
  additive: null,
});

const KNOWN_CODES = new Set([
  'identifier_empty', 'identifier_contains_colon', 'identifier_too_long', 'key_name_unprintable', 'key_value_empty',
  'max_keys_reached', 'duplicate_key_name', 'entry_not_found', 'secret_entry_failed', 'secret_set_failed',
  'secret_get_failed', 'manifest_lock_poisoned', 'manifest_read_failed', 'manifest_parse_failed',
  'manifest_serialize_failed', 'manifest_tmp_write_failed', 'manifest_rename_failed', 'appdata_env_var_missing',
  'vault_dir_create_failed',
]);

export function errorText(e: unknown): string {
  const v = (e as { value?: unknown } | null)?.value;
  if (typeof v === 'string') return v;
  if (v !== undefined) return JSON.stringify(v);
  return e instanceof Error ? e.message : String(e);
}

// The core answers "code: detail"; codes outside the known table read as unknown.
export function keyErrorMessage(t: TFunction, e: unknown): string {
  const text = errorText(e);
  const head = text.split(':', 1)[0]!.trim();
  const code = KNOWN_CODES.has(head) ? head : 'unknown';
  return t(`aiRuntimeProviders.errors.${code}`, { code: text });
}

const keyId = (providerId: string, keyName: string) => `${providerId}/${keyName}`;
const nameOf = (id: string) => providerById(id)?.displayName ?? id;
const P = 'aiRuntimeProviders';

export function activeKeyOf(view: ProvidersView, providerId: string): string | null {
  return view.active.find((a) => a.providerId === providerId)?.keyName ?? null;
}

export async function refreshKeys(profileId: string): Promise<void> {
  try {
    const r = await call('provider_key_list_status', { request: { profileId } });
    providersView.update((s) => ({
      ...s,
      entries: Array.isArray(r?.entries) ? r.entries : s.entries,
      active: Array.isArray(r?.activeKeys) ? r.activeKeys : s.active,
    }));
  } catch {
    // An unreadable list keeps what is shown.
  }
}

export async function refreshDefaults(profileId: string): Promise<void> {
  try {
    const r = await call('provider_defaults_read', { request: { profileId } });
    if (r && typeof r === 'object') {
      providersView.update((s) => ({
        ...s,
        defaults: { globalDefault: r.globalDefault ?? {}, perProvider: Array.isArray(r.perProvider) ? r.perProvider : [] },
      }));
    }
  } catch {
    // Keeps the previous defaults.
  }
}

export async function pruneOrphans(profileId: string): Promise<void> {
  try {
    const r = await call('provider_key_prune_orphans', { request: { profileId } });
    const pruned = Array.isArray(r?.pruned) ? r.pruned : [];
    if (pruned.length > 0) console.info(`[provider-keys] pruned ${pruned.length} orphan(s):`, pruned);
  } catch (e) {
    console.warn('[provider-keys] prune failed:', errorText(e));
  }
}

export function canAdd(view: ProvidersView, providerId: string, keyName: string, secret: string): boolean {
  return (
    keyName.trim() !== '' &&
    keyName.length <= KEY_NAME_MAX &&
    secret !== '' &&
    view.entries.filter((e) => e.providerId === providerId).length < MAX_KEYS_PER_PROVIDER &&
    !view.saving.includes(providerId)
  );
}

// Resolves true when the key was saved (the form then clears its fields).
export async function addKey(t: TFunction, profileId: string, providerId: string, keyName: string, secret: string): Promise<boolean> {
  const name = keyName.trim();
  providersView.update((s) => ({ ...s, saving: [...s.saving, providerId] }));
  try {
    await call('provider_key_set', { request: { profileId, providerId, keyName: name, secret } });
    pushToast({ variant: 'success', message: t(`${P}.toasts.saveSuccess`, { provider: nameOf(providerId), keyName: name }) });
    await refreshKeys(profileId);
    return true;
  } catch (e) {
    pushToast({ variant: 'error', title: t(`${P}.toasts.saveFailed`), message: keyErrorMessage(t, e) });
    return false;
  } finally {
    providersView.update((s) => ({ ...s, saving: s.saving.filter((p) => p !== providerId) }));
  }
}

function validationToast(t: TFunction, status: ValidationStatus, keyName: string, providerId: string, probe: string) {
  pushToast({
    variant: status === 'reachable' ? 'success' : status === 'auth_failed' ? 'error' : 'warn',
    message: t(`${P}.toasts.validate.${status}`, { keyName, provider: nameOf(providerId), status: probe }),
  });
}

async function runValidation(profileId: string, providerId: string, keyName: string) {
  const id = keyId(providerId, keyName);
  providersView.update((s) => ({ ...s, validating: [...s.validating, id] }));
  try {
    return await call('provider_key_validate', {
      request: { profileId, providerId, keyName },
    });
  } finally {
    providersView.update((s) => ({ ...s, validating: s.validating.filter((v) => v !== id) }));
  }
}

const statusOf = (r: { entry?: KeyEntry } | null): ValidationStatus => {
  const s = r?.entry?.lastValidationStatus;
  return s === 'reachable' || s === 'auth_failed' || s === 'unreachable' ? s : 'unknown';
};

export async function validateKey(t: TFunction, profileId: string, providerId: string, keyName: string): Promise<void> {
  try {
    const r = await runValidation(profileId, providerId, keyName);
    const probe = typeof r?.probeStatus === 'number' ? String(r.probeStatus) : '—';
    validationToast(t, statusOf(r), keyName, providerId, probe);
    await refreshKeys(profileId);
  } catch (e) {
    pushToast({ variant: 'error', title: t(`${P}.toasts.validateFailed`), message: keyErrorMessage(t, e) });
  }
}

async function setActive(t: TFunction, profileId: string, providerId: string, keyName: string | null): Promise<boolean> {
  try {
    await call('provider_key_active_set', { request: { profileId, providerId, keyName } });
    await refreshKeys(profileId);
    return true;
  } catch (e) {
    pushToast({ variant: 'error', title: t(`${P}.toasts.activateFailed`), message: keyErrorMessage(t, e) });
    return false;
  }
}

export const disconnect = (t: TFunction, profileId: string, providerId: string) => setActive(t, profileId, providerId, null);

// "Use this key": a chat provider joining others asks first; a key is made
// active only once the provider has answered it as reachable.
export async function activateKey(t: TFunction, profileId: string, providerId: string, keyName: string, confirmed = false): Promise<void> {
  const view = providersView.get();
  const provider = providerById(providerId);
  if (!confirmed && provider?.scope === 'chat' && activeKeyOf(view, providerId) === null) {
    const chatIds = new Set(CHAT_PROVIDERS.map((p) => p.id));
    if (view.active.some((a) => chatIds.has(a.providerId))) {
      const existing = view.active.filter((a) => a.providerId !== providerId).length;
      providersView.update((s) => ({ ...s, additive: { providerId, keyName, existing } }));
      return;
    }
  }
  const entry = view.entries.find((e) => e.providerId === providerId && e.keyName === keyName);
  const status = entry?.lastValidationStatus ?? 'unknown';
  if (status === 'reachable') {
    await setActive(t, profileId, providerId, keyName);
  } else if (status === 'auth_failed' || status === 'unreachable') {
    pushToast({ variant: 'warn', message: t(`${P}.toasts.validate.blockedNeedsValidation`, { keyName }) });
  } else {
    try {
      const r = await runValidation(profileId, providerId, keyName);
      const s = statusOf(r);
      if (s === 'reachable') {
        if (await setActive(t, profileId, providerId, keyName)) {
          pushToast({ variant: 'success', message: t(`${P}.toasts.validate.activatedAfterAutoValidate`, { keyName, provider: nameOf(providerId) }) });
        }
      } else {
        const probe = typeof r?.probeStatus === 'number' ? String(r.probeStatus) : '—';
        validationToast(t, s, keyName, providerId, probe);
        await refreshKeys(profileId);
      }
    } catch (e) {
      pushToast({ variant: 'error', title: t(`${P}.toasts.validateFailed`), message: keyErrorMessage(t, e) });
    }
  }
}

export async function answerAdditive(t: TFunction, profileId: string, confirmed: boolean): Promise<void> {
  const pending = providersView.get().additive;
  providersView.update((s) => ({ ...s, additive: null }));
  if (pending && confirmed) await activateKey(t, profileId, pending.providerId, pending.keyName, true);
}

export function openRemoval(providerId: string, keyName: string): void {
  providersView.update((s) => ({ ...s, removal: { providerId, keyName, stage: 'confirm' } }));
}

export function cancelRemoval(): void {
  providersView.update((s) => (s.removal?.stage === 'in_progress' ? s : { ...s, removal: null }));
}

export async function confirmRemoval(t: TFunction, profileId: string): Promise<void> {
  const r = providersView.get().removal;
  if (!r || r.stage !== 'confirm') return;
  providersView.update((s) => ({ ...s, removal: { ...r, stage: 'in_progress' } }));
  try {
    await call('provider_key_remove', { request: { profileId, providerId: r.providerId, keyName: r.keyName } });
    pushToast({ variant: 'success', message: t(`${P}.toasts.removeSuccess`, { keyName: r.keyName }) });
    providersView.update((s) => ({ ...s, removal: null }));
    await refreshKeys(profileId);
  } catch (e) {
    pushToast({ variant: 'error', title: t(`${P}.toasts.removeFailed`), message: keyErrorMessage(t, e) });
    providersView.update((s) => ({ ...s, removal: s.removal ? { ...s.removal, stage: 'confirm' } : null }));
  }
}

// The model a chat card's select shows before the user changes it.
export function savedProviderModel(view: ProvidersView, provider: ExternalProvider): string | null {
  return view.defaults?.perProvider.find((d) => d.providerId === provider.id)?.modelId ?? null;
}

export async function saveProviderDefault(t: TFunction, profileId: string, providerId: string, modelId: string): Promise<boolean> {
  try {
    await call('provider_defaults_set_per_provider', { request: { profileId, providerId, modelId } });
    await refreshDefaults(profileId);
    pushToast({ variant: 'success', message: t(`${P}.toasts.defaultSaved`, { provider: nameOf(providerId) }) });
    return true;
  } catch (e) {
    pushToast({ variant: 'error', title: t(`${P}.toasts.defaultSaveFailed`), message: keyErrorMessage(t, e) });
    return false;
  }
}

export const composite = (providerId: string, modelId: string) => `${providerId}::${modelId}`;

export function splitComposite(v: string): { providerId: string; modelId: string } | null {
  const at = v.indexOf('::');
  return at < 0 ? null : { providerId: v.slice(0, at), modelId: v.slice(at + 2) };
}

export async function saveGlobalDefault(
  t: TFunction,
  profileId: string,
  scope: 'chat' | 'search',
  selection: { providerId: string; modelId?: string } | null,
): Promise<boolean> {
  const ns = scope === 'chat' ? `${P}.globalDefault` : `${P}.searchDefault`;
  try {
    await call('provider_defaults_set_global', { request: { profileId, scope, selection } });
    if (selection === null) {
      pushToast({ variant: 'success', message: t(`${ns}.toasts.cleared`) });
    } else {
      const provider = providerById(selection.providerId);
      const model = provider?.models.find((m) => m.modelId === selection.modelId);
      pushToast({
        variant: 'success',
        message: t(`${ns}.toasts.saved`, { provider: provider?.displayName ?? selection.providerId, model: model?.displayName ?? selection.modelId ?? '' }),
      });
    }
    await refreshDefaults(profileId);
    return true;
  } catch (e) {
    pushToast({ variant: 'error', title: t(`${ns}.toasts.saveFailed`), message: errorText(e) });
    return false;
  }
}
