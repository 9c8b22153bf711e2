// What the chat header's external-model pill and the composer's model menu
// show for the current session, and which models the menu lists for a query.
import { CHAT_PROVIDERS, type ExternalModel, type ExternalProvider } from '../providers/catalog';
import type { ActiveKey, ChatChoice } from '../providers/resolve';
import type { EngineChoice } from '../stores/sessionStore';

export type PillState =
  | { kind: 'model'; choice: ChatChoice }
  | { kind: 'off' }
  | { kind: 'choose' }
  | { kind: 'noKeys' };

// Whether the chat's turns are answered by an external model.
export const routesExternally = (c: EngineChoice | null) => c === 'external_only' || c === 'pipeline';
const isExternal = routesExternally;

// `resolved` is the chat resolution for the session (pin, defaults, keys).
export function externalPillState(choice: EngineChoice | null, keys: readonly ActiveKey[], resolved: ChatChoice | null): PillState {
  if (keys.length === 0) return { kind: 'noKeys' };
  if (!isExternal(choice)) return { kind: 'off' };
  return resolved ? { kind: 'model', choice: resolved } : { kind: 'choose' };
}

export type MenuButtonState =
  | { kind: 'model'; choice: ChatChoice }
  | { kind: 'disabled' }
  | { kind: 'choose' }
  | { kind: 'off' };

// The menu names a model only where one answers, as the header's pill does:
// none on a Local only chat, nor on a chat not routed yet.
export function menuCurrentChoice(choice: EngineChoice | null, resolved: ChatChoice | null): ChatChoice | null {
  return isExternal(choice) ? resolved : null;
}

export function menuButtonState(choice: EngineChoice | null, keys: readonly ActiveKey[], current: ChatChoice | null): MenuButtonState {
  if (current) return { kind: 'model', choice: current };
  if (keys.length === 0) return { kind: 'disabled' };
  return isExternal(choice) ? { kind: 'choose' } : { kind: 'off' };
}

export interface ModelGroup {
  provider: ExternalProvider;
  models: ExternalModel[];
}

// The chat providers with an active key, in catalog order, narrowed by the
// search text: a provider whose name or id matches keeps all its models,
// otherwise only the models whose name or id match; empty groups go.
export function modelGroups(
  query: string,
  keys: readonly ActiveKey[],
  locale?: string,
  providers: readonly ExternalProvider[] = CHAT_PROVIDERS,
): ModelGroup[] {
  const q = query.trim().toLocaleLowerCase(locale);
  const has = (text: string) => text.toLocaleLowerCase(locale).includes(q);
  const out: ModelGroup[] = [];
  for (const provider of providers) {
    if (provider.scope !== 'chat' || !keys.some((k) => k.providerId === provider.id)) continue;
    const models =
      q === '' || has(provider.displayName) || has(provider.id)
        ? provider.models
        : provider.models.filter((m) => has(m.displayName) || has(m.modelId));
    if (models.length > 0) out.push({ provider, models });
  }
  return out;
}
