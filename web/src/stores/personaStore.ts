import { errorText } from '../lib/errors';
import { call, type NewPersona } from '../coreCommands';
import { askSavePath } from '../lib/saveDialog';
import { createStore } from '../lib/store';
import { setPersonaResolver } from '../loquenta/persona';
import { BUILTIN_CATALOG } from '../personas/catalog';
import {
  applyOverrides,
  checkPrompt,
  emptyOverrides,
  hasOverrides as entryHasOverrides,
  MAX_PERSONAS,
  parseOverrides,
  readPersonaFile,
  removeOverride,
  serializeOverrides,
  setOverride,
  validateCustomPersona,
  type OverridesFile,
  type Persona,
  type PromptCheck,
  type PromptRole,
  type ValidationCode,
} from '../personas/rules';
export type { NewPersona } from '../coreCommands';

export const DEFAULT_PERSONA_ID = 'default';

export interface PersonaStoreState {
  registry: Persona[];
  activePersonaId: string;
  isReloading: boolean;
  overrides: OverridesFile;
}

export const personaStore = createStore<PersonaStoreState>({
  registry: [...BUILTIN_CATALOG],
  activePersonaId: DEFAULT_PERSONA_ID,
  isReloading: false,
  overrides: emptyOverrides(),
});

interface PersonaListEntry {
  path: string;
  raw: string;
}

// The custom persona files the state remembers.
export function customPersonaPaths(s: PersonaStoreState): string[] {
  return s.registry.filter((p) => p.source === 'custom' && p.filePath).map((p) => p.filePath as string);
}

function fallback(registry: readonly Persona[]): Persona {
  return registry.find((p) => p.id === DEFAULT_PERSONA_ID) ?? registry[0] ?? BUILTIN_CATALOG[0];
}

export function activePersona(s: PersonaStoreState = personaStore.get()): Persona {
  return s.registry.find((p) => p.id === s.activePersonaId) ?? fallback(s.registry);
}

export function personaById(id: string | null | undefined, s: PersonaStoreState = personaStore.get()): Persona {
  return (id ? s.registry.find((p) => p.id === id) : undefined) ?? fallback(s.registry);
}

export function setActivePersona(id: string): void {
  const s = personaStore.get();
  if (id === s.activePersonaId || !s.registry.some((p) => p.id === id)) return;
  personaStore.set({ ...s, activePersonaId: id });
}

export function hasOverrides(id: string, s: PersonaStoreState = personaStore.get()): boolean {
  return entryHasOverrides(s.overrides, id);
}

async function readOverrides(): Promise<OverridesFile> {
  try {
    return parseOverrides(await call('personas_overrides_read'));
  } catch {
    return emptyOverrides();
  }
}

export async function reloadPersonas(): Promise<{ added: number; skipped: number }> {
  personaStore.update((s) => ({ ...s, isReloading: true }));
  let list: PersonaListEntry[];
  try {
    list = await call('personas_list');
  } catch {
    personaStore.update((s) => ({ ...s, isReloading: false }));
    return { added: 0, skipped: 0 };
  }
  const taken = new Set<string>();
  const customs: Persona[] = [];
  let added = 0;
  let skipped = 0;
  for (const entry of Array.isArray(list) ? list : []) {
    // The overrides file is listed too; it never reads as a persona.
    const r = readPersonaFile(entry.raw, entry.path, taken);
    if (!r.ok) {
      skipped += 1;
      continue;
    }
    for (const p of r.personas) {
      taken.add(p.id);
      customs.push(p);
    }
    added += r.personas.length;
  }
  personaStore.update((s) => {
    const registry = [...applyOverrides(BUILTIN_CATALOG, s.overrides), ...customs];
    const activePersonaId = registry.some((p) => p.id === s.activePersonaId) ? s.activePersonaId : DEFAULT_PERSONA_ID;
    return { ...s, registry, activePersonaId, isReloading: false };
  });
  return { added, skipped };
}

export async function hydratePersonas(storedActiveId: string | null): Promise<void> {
  const overrides = await readOverrides();
  personaStore.update((s) => ({ ...s, overrides, registry: [...applyOverrides(BUILTIN_CATALOG, overrides), ...s.registry.filter((p) => p.source === 'custom')] }));
  await reloadPersonas();
  personaStore.update((s) => ({
    ...s,
    activePersonaId: storedActiveId && s.registry.some((p) => p.id === storedActiveId) ? storedActiveId : DEFAULT_PERSONA_ID,
  }));
}

export function addPersona(p: Persona): void {
  personaStore.update((s) => (s.registry.some((x) => x.id === p.id) ? s : { ...s, registry: [...s.registry, p] }));
}

export function removePersona(id: string): void {
  personaStore.update((s) => {
    const target = s.registry.find((p) => p.id === id);
    if (!target || target.source !== 'custom') return s;
    return {
      ...s,
      registry: s.registry.filter((p) => p.id !== id),
      activePersonaId: s.activePersonaId === id ? DEFAULT_PERSONA_ID : s.activePersonaId,
    };
  });
}

export type CreateResult =
  | { ok: true; persona: Persona }
  | { ok: false; code: ValidationCode | 'too_many'; field?: string; missing?: string[] };

export async function createPersona(record: NewPersona): Promise<CreateResult> {
  const s = personaStore.get();
  const v = validateCustomPersona(record, new Set(s.registry.map((p) => p.id)));
  if (!v.ok) return v;
  if (s.registry.length >= MAX_PERSONAS) return { ok: false, code: 'too_many' };
  const { id, displayName, icon, colorAccent, description, shortDescriptor, prompts } = v.persona;
  try {
    const r = await call('personas_create', {
      persona: { id, displayName, icon, colorAccent, description, shortDescriptor, prompts },
    });
    const persona = { ...v.persona, filePath: r.path };
    addPersona(persona);
    return { ok: true, persona };
  } catch (e) {
    return errorText(e).includes('id_collision')
      ? { ok: false, code: 'id_collision', field: 'id' }
      : { ok: false, code: 'invalid_shape' };
  }
}

export type SaveResult = { ok: true } | (PromptCheck & { ok: false }) | { ok: false; code: 'persist_failed'; message: string };

async function writeOverrides(next: OverridesFile): Promise<void> {
  await call('personas_overrides_write', { raw: serializeOverrides(next) });
  personaStore.update((s) => ({ ...s, overrides: next }));
}

export async function savePrompt(persona: Persona, role: PromptRole, text: string): Promise<SaveResult> {
  const check = checkPrompt(role, text);
  if (!check.ok) return check;
  try {
    if (persona.source === 'custom') {
      const { id, displayName, icon, colorAccent, description, shortDescriptor } = persona;
      await call('personas_update', {
        persona: { id, displayName, icon, colorAccent, description, shortDescriptor, prompts: { ...persona.prompts, [role]: text } },
      });
    } else {
      await writeOverrides(setOverride(personaStore.get().overrides, persona.id, role, text, new Date().toISOString()));
    }
  } catch (e) {
    return { ok: false, code: 'persist_failed', message: errorText(e) };
  }
  await reloadPersonas();
  return { ok: true };
}

export async function resetPrompt(persona: Persona, role: PromptRole): Promise<SaveResult> {
  if (persona.source !== 'builtin') return { ok: true };
  try {
    await writeOverrides(removeOverride(personaStore.get().overrides, persona.id, role, new Date().toISOString()));
  } catch (e) {
    return { ok: false, code: 'persist_failed', message: errorText(e) };
  }
  await reloadPersonas();
  return { ok: true };
}

// Deletes a custom persona. With `exportTitle` the save dialog, so titled,
// first asks where a copy of its file goes and the core writes it there
// before the delete; a cancelled dialog deletes nothing, and neither does a
// copy that cannot be written ('export_failed'). Any other failure throws.
export async function deletePersona(id: string, exportTitle: string | null = null): Promise<'deleted' | 'cancelled' | 'export_failed'> {
  let exportPath: string | null = null;
  if (exportTitle !== null) {
    exportPath = await askSavePath({
      title: exportTitle,
      defaultPath: `${id}.json`,
      filters: [{ name: 'Persona (JSON)', extensions: ['json'] }],
    });
    if (!exportPath) return 'cancelled';
  }
  try {
    await call('personas_delete', exportPath !== null ? { id, exportPath } : { id });
  } catch (e) {
    // The core copies before it deletes and stops at the first failure, so
    // only its own delete failure means the copy was written.
    if (exportPath !== null && !errorText(e).startsWith(DELETE_FAILURE)) return 'export_failed';
    throw e;
  }
  removePersona(id);
  return 'deleted';
}

const DELETE_FAILURE = 'Failed to delete persona file';

// The chat turn answers with the session's persona: its answerer prompt is
// the system message, its shown name labels the answer.
setPersonaResolver((id, t) => {
  const p = personaById(id);
  return {
    id: p.id,
    label: p.source === 'builtin' ? t(p.displayName) : p.displayName,
    answererPrompt: p.prompts.answerer,
    plannerPrompt: p.prompts.planner,
    revoicerPrompt: p.prompts.revoicer,
  };
});

export async function revealPersonaFile(path: string): Promise<void> {
  await call('personas_reveal_in_explorer', { path });
}
