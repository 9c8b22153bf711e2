// Rules every persona obeys, shared by the built-in catalog loader, the card
// editor, the creator and the reader of custom persona files.

export type PromptRole = 'planner' | 'answerer' | 'revoicer';
export const PROMPT_ROLES: readonly PromptRole[] = ['planner', 'answerer', 'revoicer'];

export interface PersonaPrompts {
  answerer: string;
  planner: string;
  revoicer: string;
}

export interface Persona {
  id: string;
  source: 'builtin' | 'custom';
  displayName: string;
  description: string;
  icon: string;
  colorAccent: string;
  shortDescriptor: string;
  prompts: PersonaPrompts;
  filePath?: string;
}

export const PROMPT_TOKEN_CAP = 200;
export const MAX_PERSONAS = 32;
export const PLAN_MARKER = '<plan>';
export const REVOICER_INVARIANTS = [
  'do not add information',
  'do not remove information',
  'preserve all factual claims',
  'preserve all code blocks verbatim',
  'preserve all numbers, names, URLs, and quoted text verbatim',
] as const;

export const BUILTIN_IDS = ['default', 'office', 'coder', 'researcher', 'analyst', 'creative', 'ops'] as const;

export function estimateTokens(text: string): number {
  return Math.ceil(text.length / 4);
}

export function hasPlanMarker(text: string): boolean {
  return text.toLowerCase().includes(PLAN_MARKER);
}

export function missingInvariants(text: string): string[] {
  const lower = text.toLowerCase();
  return REVOICER_INVARIANTS.filter((inv) => !lower.includes(inv.toLowerCase()));
}

export type PromptCheck =
  | { ok: true }
  | { ok: false; code: 'tokens_cap'; tokens: number; cap: number }
  | { ok: false; code: 'planner_missing_plan' }
  | { ok: false; code: 'revoicer_missing_invariants'; missing: string[] };

// The editor's check of one prompt; an empty text passes (only creation and
// file reading insist on all three prompts).
export function checkPrompt(role: PromptRole, text: string): PromptCheck {
  const tokens = estimateTokens(text);
  if (tokens > PROMPT_TOKEN_CAP) return { ok: false, code: 'tokens_cap', tokens, cap: PROMPT_TOKEN_CAP };
  if (text === '') return { ok: true };
  if (role === 'planner' && !hasPlanMarker(text)) return { ok: false, code: 'planner_missing_plan' };
  if (role === 'revoicer') {
    const missing = missingInvariants(text);
    if (missing.length > 0) return { ok: false, code: 'revoicer_missing_invariants', missing };
  }
  return { ok: true };
}

const ID_RE = /^[a-z0-9_-]{2,32}$/;
// Anchored on both ends: the value ends up inside a CSS custom property.
const HEX_RE = /^#[0-9a-fA-F]{3,8}$/;
const RGB_RE = /^rgba?\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*(,\s*\d*\.?\d+\s*)?\)$/;

export function isValidColor(value: string): boolean {
  return HEX_RE.test(value) || RGB_RE.test(value);
}

export type ValidationCode =
  | 'invalid_shape'
  | 'field_required'
  | 'id_format'
  | 'id_collision'
  | 'field_too_long'
  | 'invalid_color'
  | 'prompt_required'
  | 'prompt_tokens_exceeded'
  | 'planner_missing_structure'
  | 'revoicer_missing_invariants';

export type Validation =
  | { ok: true; persona: Persona }
  | { ok: false; code: ValidationCode; field?: string; missing?: string[] };

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);

// One custom persona record against the ids already taken; first failure wins.
export function validateCustomPersona(value: unknown, taken: ReadonlySet<string>, filePath?: string): Validation {
  if (!isPlainObject(value)) return { ok: false, code: 'invalid_shape' };
  const text = (key: string) => (typeof value[key] === 'string' ? (value[key] as string) : '');

  const id = text('id');
  if (id === '') return { ok: false, code: 'field_required', field: 'id' };
  if (!ID_RE.test(id)) return { ok: false, code: 'id_format', field: 'id' };
  if ((BUILTIN_IDS as readonly string[]).includes(id) || taken.has(id)) return { ok: false, code: 'id_collision', field: 'id' };

  const limited: [string, number][] = [
    ['displayName', 12],
    ['icon', 4],
    ['colorAccent', 32],
  ];
  for (const [field, max] of limited) {
    const v = text(field);
    if (v === '') return { ok: false, code: 'field_required', field };
    if ([...v].length > max) return { ok: false, code: 'field_too_long', field };
  }
  if (!isValidColor(text('colorAccent'))) return { ok: false, code: 'invalid_color', field: 'colorAccent' };

  const optional: Record<string, string> = {};
  for (const [field, max] of [
    ['description', 200],
    ['shortDescriptor', 64],
  ] as const) {
    const v = value[field];
    if (v === undefined) optional[field] = '';
    else if (typeof v !== 'string') return { ok: false, code: 'invalid_shape', field };
    else if ([...v].length > max) return { ok: false, code: 'field_too_long', field };
    else optional[field] = v;
  }

  const prompts = value.prompts;
  if (!isPlainObject(prompts)) return { ok: false, code: 'invalid_shape', field: 'prompts' };
  const out: Record<string, string> = {};
  for (const role of ['answerer', 'planner', 'revoicer'] as const) {
    const p = prompts[role];
    const field = `prompts.${role}`;
    if (typeof p !== 'string' || p === '') return { ok: false, code: 'prompt_required', field };
    if (estimateTokens(p) > PROMPT_TOKEN_CAP) return { ok: false, code: 'prompt_tokens_exceeded', field };
    if (role === 'planner' && !hasPlanMarker(p)) return { ok: false, code: 'planner_missing_structure', field };
    if (role === 'revoicer') {
      const missing = missingInvariants(p);
      if (missing.length > 0) return { ok: false, code: 'revoicer_missing_invariants', field, missing };
    }
    out[role] = p;
  }
  const persona: Persona = {
    id,
    source: 'custom',
    displayName: text('displayName'),
    description: optional.description,
    icon: text('icon'),
    colorAccent: text('colorAccent'),
    shortDescriptor: optional.shortDescriptor,
    prompts: { answerer: out.answerer, planner: out.planner, revoicer: out.revoicer },
  };
  if (filePath !== undefined) persona.filePath = filePath;
  return { ok: true, persona };
}

// One listed file: an object or a list of them; a single bad element rejects
// the whole file, so a half-written list never loads partly.
export function readPersonaFile(
  raw: string,
  path: string,
  taken: ReadonlySet<string>,
): { ok: true; personas: Persona[] } | { ok: false; code: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { ok: false, code: 'invalid_json' };
  }
  const items = Array.isArray(parsed) ? parsed : [parsed];
  if (items.length === 0) return { ok: false, code: 'invalid_shape' };
  const seen = new Set(taken);
  const personas: Persona[] = [];
  for (const item of items) {
    const v = validateCustomPersona(item, seen, path);
    if (!v.ok) return { ok: false, code: v.code };
    seen.add(v.persona.id);
    personas.push(v.persona);
  }
  return { ok: true, personas };
}

// The creator's technical id from a display name.
export function slugify(name: string): string {
  return name
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '')
    .slice(0, 32);
}

// ---------------------------------------------------------------------------
// Prompt overrides of the built-in personas.

export interface OverrideEntry {
  updatedAt: string;
  planner?: string;
  answerer?: string;
  revoicer?: string;
}

export interface OverridesFile {
  version: 1;
  overrides: Record<string, OverrideEntry>;
}

export const emptyOverrides = (): OverridesFile => ({ version: 1, overrides: {} });

export function normalizeOverrides(value: unknown): OverridesFile {
  if (!isPlainObject(value) || value.version !== 1 || !isPlainObject(value.overrides)) return emptyOverrides();
  const overrides: Record<string, OverrideEntry> = {};
  for (const [id, entry] of Object.entries(value.overrides)) {
    if (!isPlainObject(entry) || typeof entry.updatedAt !== 'string') continue;
    const clean: OverrideEntry = { updatedAt: entry.updatedAt };
    for (const role of PROMPT_ROLES) if (typeof entry[role] === 'string') clean[role] = entry[role] as string;
    overrides[id] = clean;
  }
  return { version: 1, overrides };
}

export function parseOverrides(raw: string): OverridesFile {
  try {
    return normalizeOverrides(JSON.parse(raw));
  } catch {
    return emptyOverrides();
  }
}

export function serializeOverrides(file: OverridesFile): string {
  return JSON.stringify(file, null, 2);
}

export function setOverride(file: OverridesFile, id: string, role: PromptRole, text: string, now: string): OverridesFile {
  const prev = file.overrides[id] ?? { updatedAt: now };
  return { version: 1, overrides: { ...file.overrides, [id]: { ...prev, [role]: text, updatedAt: now } } };
}

export function removeOverride(file: OverridesFile, id: string, role: PromptRole, now: string): OverridesFile {
  const prev = file.overrides[id];
  if (!prev) return file;
  const next: OverrideEntry = { ...prev, updatedAt: now };
  delete next[role];
  const overrides = { ...file.overrides };
  if (PROMPT_ROLES.some((r) => next[r] !== undefined)) overrides[id] = next;
  else delete overrides[id];
  return { version: 1, overrides };
}

export function hasOverrides(file: OverridesFile, id: string): boolean {
  const e = file.overrides[id];
  return !!e && PROMPT_ROLES.some((r) => typeof e[r] === 'string' && e[r] !== '');
}

export function applyOverrides(builtins: readonly Persona[], file: OverridesFile): Persona[] {
  return builtins.map((p) => {
    const e = file.overrides[p.id];
    if (!e) return p;
    const prompts = { ...p.prompts };
    for (const role of PROMPT_ROLES) if (e[role] !== undefined) prompts[role] = e[role] as string;
    return { ...p, prompts };
  });
}
