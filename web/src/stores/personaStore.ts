import { invoke } from '../ipc';
import { createStore } from '../lib/store';

export const DEFAULT_PERSONA_ID = 'default';
const OVERRIDES_FILE = 'builtin-overrides.json';

export interface PersonaStoreState {
  isHydrating: boolean;
  overridesRaw: string | null;
  customPersonaPaths: string[];
  activePersonaId: string | null;
}

export const personaStore = createStore<PersonaStoreState>({
  isHydrating: false,
  overridesRaw: null,
  customPersonaPaths: [],
  activePersonaId: null,
});

interface PersonaListEntry {
  path: string;
  raw: string;
}

function isCustomPersona(entry: PersonaListEntry): boolean {
  if (entry.path.endsWith(`/${OVERRIDES_FILE}`) || entry.path === OVERRIDES_FILE) return false;
  try {
    const v = JSON.parse(entry.raw) as { id?: unknown };
    return typeof v.id === 'string' && v.id !== '';
  } catch {
    return false;
  }
}

// Starts from the stored values so that a listing that cannot be read loses
// nothing; a listing that works drops custom personas that no longer exist.
export async function hydratePersonas(activePersonaId: string | null, customPersonaPaths: string[]): Promise<void> {
  personaStore.set({ isHydrating: true, overridesRaw: null, customPersonaPaths, activePersonaId });
  let overridesRaw: string | null = null;
  try {
    overridesRaw = await invoke<string>('personas_overrides_read');
  } catch {
    // Built-in personas work without overrides.
  }
  try {
    const list = await invoke<PersonaListEntry[]>('personas_list');
    const paths = list.filter(isCustomPersona).map((e) => e.path);
    const ids = new Set(
      list.filter(isCustomPersona).map((e) => (JSON.parse(e.raw) as { id: string }).id),
    );
    // Built-in persona ids are always valid; a custom one must still be listed.
    const wasCustom =
      activePersonaId !== null && customPersonaPaths.some((p) => p.endsWith(`/${activePersonaId}.json`));
    const stillThere = activePersonaId === null || !wasCustom || ids.has(activePersonaId);
    personaStore.set({
      isHydrating: false,
      overridesRaw,
      customPersonaPaths: paths,
      activePersonaId: stillThere ? activePersonaId : DEFAULT_PERSONA_ID,
    });
  } catch {
    personaStore.update((s) => ({ ...s, isHydrating: false, overridesRaw }));
  }
}
