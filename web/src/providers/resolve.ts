// Which external chat and search providers serve a turn, from the session's
// pins, the profile's defaults and the keys that are active right now. The
// same resolvers feed the model pill and the composer menus.
import { call, type ActiveKey } from '../coreCommands';
import { locateSession, SEARCH_OFF } from '../stores/sessionStore';
import { fallBackForMissingKey, type RouteRequest, type TurnRoute } from '../loquenta/turn/route';
import { CHAT_PROVIDERS, SEARCH_PROVIDERS, type ExternalModel, type ExternalProvider } from './catalog';
export type { ActiveKey } from '../coreCommands';

export interface ProviderDefaults {
  globalDefault: {
    chat?: { providerId: string; modelId: string };
    search?: { providerId: string };
  };
  perProvider: { providerId: string; modelId: string }[];
}

export const NO_DEFAULTS: ProviderDefaults = { globalDefault: {}, perProvider: [] };

export interface ChatChoice {
  provider: ExternalProvider;
  model: ExternalModel;
}

function hasKey(keys: readonly ActiveKey[], providerId: string): boolean {
  return keys.some((k) => k.providerId === providerId);
}

function pinnedChat(
  pin: { providerId: string; modelId: string } | null | undefined,
  keys: readonly ActiveKey[],
  providers: readonly ExternalProvider[],
): ChatChoice | null {
  if (!pin) return null;
  const provider = providers.find((p) => p.scope === 'chat' && p.id === pin.providerId);
  const model = provider?.models.find((m) => m.modelId === pin.modelId);
  if (!provider || !model || !hasKey(keys, provider.id)) return null;
  return { provider, model };
}

export function resolveChatChoice(
  pin: { providerId: string; modelId: string } | null | undefined,
  defaults: ProviderDefaults,
  keys: readonly ActiveKey[],
  providers: readonly ExternalProvider[] = CHAT_PROVIDERS,
): ChatChoice | null {
  const pinned = pinnedChat(pin, keys, providers);
  if (pinned) return pinned;
  if (keys.length === 0) return null;
  const global = pinnedChat(defaults.globalDefault.chat, keys, providers);
  if (global) return global;
  for (const provider of providers) {
    if (provider.scope !== 'chat' || !hasKey(keys, provider.id) || provider.models.length === 0) continue;
    const preferred = defaults.perProvider.find((d) => d.providerId === provider.id)?.modelId;
    const model = provider.models.find((m) => m.modelId === preferred) ?? provider.models[0]!;
    return { provider, model };
  }
  return null;
}

export function resolveSearchChoice(
  pin: { providerId: string } | null | undefined,
  defaults: ProviderDefaults,
  keys: readonly ActiveKey[],
  providers: readonly ExternalProvider[] = SEARCH_PROVIDERS,
): ExternalProvider | null {
  const usable = (id: string | undefined) =>
    id === undefined ? undefined : providers.find((p) => p.scope === 'search' && p.id === id && hasKey(keys, id));
  if (pin?.providerId === SEARCH_OFF) return null;
  const pinned = usable(pin?.providerId);
  if (pinned) return pinned;
  if (keys.length === 0) return null;
  return usable(defaults.globalDefault.search?.providerId) ?? providers.find((p) => p.scope === 'search' && hasKey(keys, p.id)) ?? null;
}

// Unreadable answers count as "no keys" / "no defaults": the turn then runs
// locally instead of failing.
export async function readActiveKeys(profileId: string): Promise<ActiveKey[]> {
  try {
    const r = await call('provider_key_list_status', { request: { profileId } });
    if (!Array.isArray(r?.activeKeys)) return [];
    return r.activeKeys.filter(
      (k): k is ActiveKey => typeof k === 'object' && k !== null && typeof (k as ActiveKey).providerId === 'string',
    );
  } catch {
    return [];
  }
}

export async function readDefaults(profileId: string): Promise<ProviderDefaults> {
  try {
    const r = await call('provider_defaults_read', { request: { profileId } });
    return {
      globalDefault:
        r?.globalDefault && typeof r.globalDefault === 'object'
          ? { chat: r.globalDefault.chat ?? undefined, search: r.globalDefault.search ?? undefined }
          : {},
      perProvider: Array.isArray(r?.perProvider) ? r.perProvider : [],
    };
  } catch {
    return NO_DEFAULTS;
  }
}

export interface RouteReads {
  keys: ActiveKey[];
  defaults: ProviderDefaults;
}

// Never rejects: both reads answer "none" when they fail.
export async function readRouteInputs(profileId: string): Promise<RouteReads> {
  const [keys, defaults] = await Promise.all([readActiveKeys(profileId), readDefaults(profileId)]);
  return { keys, defaults };
}

// `reads` is what readRouteInputs answered for the request's profile, when
// the turn started the reads early.
export async function resolveExternalRoute(req: RouteRequest, reads?: Promise<unknown>): Promise<TurnRoute> {
  const { keys, defaults } = await ((reads as Promise<RouteReads> | undefined) ?? readRouteInputs(req.profileId));
  const meta = req.sessionId !== null ? locateSession(req.sessionId)?.meta ?? null : null;
  let chat: ChatChoice | null = null;
  if (req.engineChoice !== 'local_only') {
    chat = resolveChatChoice(meta?.externalSelection, defaults, keys);
    if (!chat) await fallBackForMissingKey(req);
  }
  const search = resolveSearchChoice(meta?.searchSelection, defaults, keys);
  const effective = chat ? req.engineChoice : 'local_only';
  return {
    externalProvider: chat
      ? { id: chat.provider.id, displayName: chat.provider.displayName, adapterKind: chat.provider.adapterKind }
      : null,
    externalModelId: chat?.model.modelId ?? null,
    searchProvider: search ? { id: search.id, displayName: search.displayName } : null,
    effectiveEngineChoice: effective,
    routeDestination: effective === 'local_only' ? 'local' : chat!.provider.id,
  };
}
