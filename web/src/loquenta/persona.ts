// The persona a turn answers with. The persona registry plugs its lookup in
// here; until it does, every id answers as the default persona, which adds no
// system prompt.
import type { TFunction } from '../i18n/translate';

export interface TurnPersona {
  id: string;
  label: string;
  answererPrompt: string;
  // The pipeline route's other two roles of the same persona.
  plannerPrompt?: string;
  revoicerPrompt?: string;
}

export type PersonaResolver = (id: string | null, t: TFunction) => TurnPersona;

const defaultResolver: PersonaResolver = (_id, t) => {
  const label = t('personas.default.name');
  return { id: 'default', label: label === 'personas.default.name' ? 'Default' : label, answererPrompt: '' };
};

let resolver: PersonaResolver = defaultResolver;

export function setPersonaResolver(r: PersonaResolver | null): void {
  resolver = r ?? defaultResolver;
}

export function resolvePersona(id: string | null, t: TFunction): TurnPersona {
  return resolver(id, t);
}
