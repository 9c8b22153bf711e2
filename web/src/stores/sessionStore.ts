// Saved chat sessions: the two lists, the current session and the shadow
// session of a new chat (in memory until its first message). The core stores
// meta and transcript verbatim; their fields and key order are decided here.
import { call } from '../coreCommands';
import { localDay, pad2 } from '../lib/dates';
import { askSavePath } from '../lib/saveDialog';
import { createStore } from '../lib/store';
import { tracePhase } from '../lib/phaseTrace';
import { wellFormed } from '../lib/messageText';
import { digestText, sealWithPayload } from './appCommands';

export type EngineChoice = 'local_only' | 'external_only' | 'pipeline';
export type SessionScope = 'active' | 'archive';

export interface SessionMeta {
  id: string;
  title: string;
  personaId: string | null;
  model: string | null;
  createdAt: string;
  updatedAt: string;
  messageCount: number;
  archived: boolean;
  archivedAt: string | null;
  engineChoice: EngineChoice | null;
  externalSelection: { providerId: string; modelId: string } | null;
  searchSelection: { providerId: string } | null;
}

export interface SessionStoreState {
  active: SessionMeta[];
  archive: SessionMeta[];
  activeSessionId: string | null;
  shadow: SessionMeta | null;
  isHydrating: boolean;
  isLoadingSession: boolean;
  inconsistentIds: string[];
}

export const sessionStore = createStore<SessionStoreState>({
  active: [],
  archive: [],
  activeSessionId: null,
  shadow: null,
  isHydrating: false,
  isLoadingSession: false,
  inconsistentIds: [],
});

export const SESSION_LOADED_EVENT = 'loquenta:session-loaded';
export const ARCHIVE_PREVIEW_EVENT = 'loquenta:archive-preview';
export const SEARCH_OFF = '__search_off__';

const ID_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';

export function newSessionId(now = Date.now()): string {
  let s = '';
  for (let i = 0; i < 6; i++) s += ID_ALPHABET[Math.floor(Math.random() * ID_ALPHABET.length)];
  return `${now}_${s}`;
}

export function isValidSessionId(id: string): boolean {
  return id.length >= 12 && id.length <= 48 && /^[a-z0-9_]+$/.test(id);
}

export function sessionTitle(firstMessage: string, now = new Date()): string {
  const trimmed = firstMessage.trim();
  if (trimmed === '') {
    return `New session · ${localDay(now)} ${pad2(now.getHours())}:${pad2(now.getMinutes())}`;
  }
  const title = trimmed.split(/\s+/).slice(0, 6).join(' ');
  return title.length > 80 ? `${title.slice(0, 79).trimEnd()}…` : title;
}

// Compact JSON in the record's declared key order. A title holding half of
// a surrogate pair would be stored as an escape no call could carry back to
// the core (an export names the title): it is stored whole.
export function metaToRaw(m: SessionMeta): string {
  return JSON.stringify({
    id: m.id,
    title: wellFormed(m.title),
    personaId: m.personaId,
    model: m.model,
    createdAt: m.createdAt,
    updatedAt: m.updatedAt,
    messageCount: m.messageCount,
    archived: m.archived,
    archivedAt: m.archivedAt,
    engineChoice: m.engineChoice,
    externalSelection: m.externalSelection,
    searchSelection: m.searchSelection,
  });
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);

export function readMeta(raw: string): SessionMeta | null {
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!isObject(v)) return null;
  if (typeof v.id !== 'string' || !isValidSessionId(v.id)) return null;
  if (typeof v.title !== 'string' || typeof v.createdAt !== 'string' || typeof v.updatedAt !== 'string') return null;
  if (typeof v.messageCount !== 'number' || !Number.isFinite(v.messageCount)) return null;
  if (typeof v.archived !== 'boolean') return null;
  const ext = v.externalSelection;
  const search = v.searchSelection;
  return {
    id: v.id,
    // An older build may have stored half of a surrogate pair.
    title: wellFormed(v.title),
    personaId: textOrNull(v.personaId),
    model: textOrNull(v.model),
    createdAt: v.createdAt,
    updatedAt: v.updatedAt,
    messageCount: Math.max(0, Math.floor(v.messageCount)),
    archived: v.archived,
    archivedAt: textOrNull(v.archivedAt),
    engineChoice:
      v.engineChoice === 'local_only' || v.engineChoice === 'external_only' || v.engineChoice === 'pipeline'
        ? v.engineChoice
        : null,
    externalSelection:
      isObject(ext) && typeof ext.providerId === 'string' && typeof ext.modelId === 'string'
        ? { providerId: ext.providerId, modelId: ext.modelId }
        : null,
    searchSelection: isObject(search) && typeof search.providerId === 'string' ? { providerId: search.providerId } : null,
  };
}

function finiteCounts(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isObject(v)) return out;
  for (const [k, n] of Object.entries(v)) if (typeof n === 'number' && Number.isFinite(n)) out[k] = n;
  return out;
}

const layers = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : undefined);

// Each stage's provider and model, for the stages that name both.
function authors(v: Record<string, unknown>): Record<string, { provider: string; model: string }> {
  const out: Record<string, { provider: string; model: string }> = {};
  for (const [k, a] of Object.entries(v)) {
    if (isObject(a) && typeof a.provider === 'string' && typeof a.model === 'string') out[k] = { provider: a.provider, model: a.model };
  }
  return out;
}

function textValues(v: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
  return out;
}

// One transcript line as stored; null for a line that cannot be used.
export function readLine(line: string): Record<string, unknown> | null {
  const trimmed = line.trim();
  if (trimmed === '') return null;
  let v: unknown;
  try {
    v = JSON.parse(trimmed);
  } catch {
    return null;
  }
  if (!isObject(v)) return null;
  if (typeof v.id !== 'string' || typeof v.content !== 'string' || typeof v.createdAt !== 'string') return null;
  if (v.role !== 'user' && v.role !== 'assistant' && v.role !== 'system') return null;
  const out: Record<string, unknown> = { id: v.id, role: v.role, content: v.content, createdAt: v.createdAt };
  for (const k of ['personaId', 'personaLabel', 'provider', 'model', 'errorMessage']) if (typeof v[k] === 'string') out[k] = v[k];
  const pii = v.pii;
  if (isObject(pii) && typeof pii.count === 'number' && typeof pii.bypassed === 'boolean' && isObject(pii.categories)) {
    const p: Record<string, unknown> = { count: pii.count, bypassed: pii.bypassed, categories: finiteCounts(pii.categories) };
    const l = layers(pii.activeLayers);
    if (l) p.activeLayers = l;
    for (const k of ['hadHallucinatedPlaceholder', 'hadParaphrasedAway']) if (typeof pii[k] === 'boolean') p[k] = pii[k];
    out.pii = p;
  }
  const st = v.pipelineStages;
  if (isObject(st) && isObject(st.status) && isObject(st.outputs)) {
    const p: Record<string, unknown> = { status: textValues(st.status), outputs: textValues(st.outputs) };
    if (st.webSearchPayload !== undefined) p.webSearchPayload = st.webSearchPayload;
    if (st.auditSealPayload !== undefined) p.auditSealPayload = st.auditSealPayload;
    if (typeof st.auditSealStatus === 'string') p.auditSealStatus = st.auditSealStatus;
    if (isObject(st.modelLabels)) p.modelLabels = textValues(st.modelLabels);
    if (isObject(st.models)) p.models = authors(st.models);
    out.pipelineStages = p;
  }
  if (isObject(v.webSearchPayload)) out.webSearchPayload = v.webSearchPayload;
  const sd = v.scrubDisclosure;
  if (
    isObject(sd) &&
    typeof sd.scrubbedText === 'string' &&
    isObject(sd.rawCategoryCounts) &&
    Array.isArray(sd.activeLayers) &&
    typeof sd.piiCount === 'number' &&
    Number.isFinite(sd.piiCount)
  ) {
    out.scrubDisclosure = {
      scrubbedText: sd.scrubbedText,
      rawCategoryCounts: finiteCounts(sd.rawCategoryCounts),
      activeLayers: layers(sd.activeLayers) ?? [],
      piiCount: Math.max(0, Math.floor(sd.piiCount)),
    };
  }
  return out;
}

export function readLines(lines: string[]): Record<string, unknown>[] {
  const out: Record<string, unknown>[] = [];
  for (const l of lines) {
    const r = readLine(l);
    if (r) out.push(r);
  }
  return out;
}

// Descending by the ISO text; a stable sort keeps equal keys in place.
const byUpdated = (list: SessionMeta[]) => [...list].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
const archiveKey = (m: SessionMeta) => m.archivedAt ?? m.updatedAt;
const byArchived = (list: SessionMeta[]) =>
  [...list].sort((a, b) => (archiveKey(a) < archiveKey(b) ? 1 : archiveKey(a) > archiveKey(b) ? -1 : 0));

const nowIso = () => new Date().toISOString();

function dispatchLoaded(sessionId: string, messages: unknown[], clearInput?: boolean): void {
  const detail: Record<string, unknown> = { sessionId, messages };
  if (clearInput) detail.clearInput = true;
  window.dispatchEvent(new CustomEvent(SESSION_LOADED_EVENT, { detail }));
}

export function locateSession(id: string): { meta: SessionMeta; scope: SessionScope | 'shadow' } | null {
  const s = sessionStore.get();
  const a = s.active.find((m) => m.id === id);
  if (a) return { meta: a, scope: 'active' };
  const r = s.archive.find((m) => m.id === id);
  if (r) return { meta: r, scope: 'archive' };
  if (s.shadow && s.shadow.id === id) return { meta: s.shadow, scope: 'shadow' };
  return null;
}

export async function hydrate(): Promise<void> {
  sessionStore.update((s) => ({ ...s, isHydrating: true }));
  let activeEntries: { id: string; metaRaw: string }[];
  let archiveEntries: { id: string; metaRaw: string }[];
  try {
    [activeEntries, archiveEntries] = await Promise.all([
      call('sessions_list_active'),
      call('sessions_list_archive'),
    ]);
  } catch {
    sessionStore.update((s) => ({ ...s, isHydrating: false }));
    return;
  }
  const inconsistentIds: string[] = [];
  const read = (entries: { id: string; metaRaw: string }[], archived: boolean) => {
    const out: SessionMeta[] = [];
    for (const e of entries) {
      const m = readMeta(e.metaRaw);
      if (!m || m.id !== e.id) continue;
      if (m.archived !== archived) inconsistentIds.push(m.id);
      else out.push(m);
    }
    return out;
  };
  const active = byUpdated(read(activeEntries, false));
  const archive = byArchived(read(archiveEntries, true));
  sessionStore.update((s) => {
    const keep =
      s.activeSessionId !== null && (active.some((m) => m.id === s.activeSessionId) || s.shadow?.id === s.activeSessionId);
    return { ...s, active, archive, inconsistentIds, isHydrating: false, activeSessionId: keep ? s.activeSessionId : null };
  });
}

// Start-up: the lists, then the persisted session when it is still listed.
export async function hydrateSessions(persistedId: string | null): Promise<void> {
  sessionStore.update((s) => ({ ...s, activeSessionId: persistedId }));
  try {
    await call('sessions_init_dir');
  } catch {
    // The listing below reports what is there either way.
  }
  await hydrate();
  const id = sessionStore.get().activeSessionId;
  if (id !== null && sessionStore.get().active.some((m) => m.id === id)) {
    try {
      await loadSession(id);
    } catch {
      // The session stays listed; the chat view opens empty.
    }
  }
}

function blankMeta(id: string, title: string, personaId: string | null, model: string | null): SessionMeta {
  const now = nowIso();
  return {
    id,
    title,
    personaId,
    model,
    createdAt: now,
    updatedAt: now,
    messageCount: 0,
    archived: false,
    archivedAt: null,
    engineChoice: null,
    externalSelection: null,
    searchSelection: null,
  };
}

// The session the composer works on; without one, a new chat not yet saved
// (the shadow) that starts with `personaId`, the persona chosen before its
// first message, so that persona answers it and is saved with it.
export function ensureCurrentSession(personaId: string | null = null): string {
  const s = sessionStore.get();
  if (s.activeSessionId !== null) return s.activeSessionId;
  if (s.shadow) {
    // Without a current session the pills showed the store's persona; the
    // new chat takes that one.
    const shadow = personaId !== null ? { ...s.shadow, personaId } : s.shadow;
    sessionStore.set({ ...s, shadow, activeSessionId: shadow.id });
    return shadow.id;
  }
  const shadow = blankMeta(newSessionId(), '', personaId, null);
  sessionStore.set({ ...s, shadow, activeSessionId: shadow.id });
  return shadow.id;
}

export function isShadow(id: string | null): boolean {
  const shadow = sessionStore.get().shadow;
  return id !== null && shadow !== null && shadow.id === id;
}

export async function createFromFirstMessage(args: {
  firstUserMessage: string;
  personaId: string | null;
  model: string | null;
  // The unsaved new chat the message was sent in; none: a session of its own.
  from: SessionMeta | null;
  // Asked once the session exists: whether it becomes the current session.
  stillShown: () => boolean;
}): Promise<string> {
  const title = sessionTitle(args.firstUserMessage);
  const shadow = args.from;
  let meta: SessionMeta;
  if (shadow) {
    meta = { ...shadow, title, personaId: args.personaId, model: args.model, updatedAt: nowIso() };
  } else {
    const id = newSessionId();
    if (!isValidSessionId(id)) throw 'invalid_generated_id';
    meta = blankMeta(id, title, args.personaId, args.model);
  }
  await call('sessions_create_meta', { id: meta.id, metaRaw: metaToRaw(meta) });
  sessionStore.update((s) => ({
    ...s,
    active: byUpdated([meta, ...s.active.filter((m) => m.id !== meta.id)]),
    shadow: s.shadow && s.shadow.id === meta.id ? null : s.shadow,
    activeSessionId: args.stillShown() ? meta.id : s.activeSessionId,
  }));
  // The chat is saved as its first turn goes out: its creation is sealed
  // before the caller seals the send, so the trail reads in that order.
  try {
    const title_hash = await digestText(JSON.stringify(title));
    await sealWithPayload(
      'audit.session.created',
      { session_id: meta.id, persona_id: meta.personaId, model: meta.model, title_hash },
      'low',
    );
  } catch {
    // A seal that failed is reported by the vault's own status; the chat stays saved.
  }
  return meta.id;
}

export async function loadSession(id: string): Promise<void> {
  const found = locateSession(id);
  if (!found) throw 'session_not_found';
  if (found.scope === 'shadow') throw 'cannot_load_shadow_session';
  sessionStore.update((s) => ({ ...s, isLoadingSession: true, activeSessionId: id }));
  let lines: string[];
  try {
    lines = await call('sessions_load', { id, scope: found.scope });
  } catch (e) {
    sessionStore.update((s) => ({ ...s, isLoadingSession: false }));
    throw e;
  }
  sessionStore.update((s) => ({ ...s, isLoadingSession: false }));
  tracePhase('session-lines-in');
  const records = readLines(lines);
  tracePhase('session-lines-parsed');
  dispatchLoaded(id, records);
}

export function startNewChat(): void {
  sessionStore.update((s) => ({ ...s, shadow: null, activeSessionId: null }));
  dispatchLoaded('', [], true);
}

function replaceIn(scope: SessionScope, meta: SessionMeta): void {
  sessionStore.update((s) =>
    scope === 'active'
      ? { ...s, active: byUpdated(s.active.map((m) => (m.id === meta.id ? meta : m))) }
      : { ...s, archive: byArchived(s.archive.map((m) => (m.id === meta.id ? meta : m))) },
  );
}

// The lines go out together, in order, and the session's count moves once
// for all of them; a failed line leaves the count as it was and is what the
// call rejects with. Once the lines are stored the call holds: a count that
// could not be written is written with the next line's.
export async function appendLines(id: string, lines: Record<string, unknown>[]): Promise<void> {
  const s = sessionStore.get();
  if (lines.length === 0) return;
  const meta = s.active.find((m) => m.id === id);
  if (!meta) throw 'session_not_found';
  await Promise.all(lines.map((line) => call('sessions_append', { id, line: JSON.stringify(line) })));
  // Re-read: another append may have counted meanwhile.
  const current = sessionStore.get().active.find((m) => m.id === id) ?? meta;
  const next = { ...current, updatedAt: nowIso(), messageCount: current.messageCount + lines.length };
  await call('sessions_update_meta', { id, scope: 'active', metaRaw: metaToRaw(next) }).catch(() => {
    // The page keeps the count; the next line's meta carries it.
  });
  replaceIn('active', next);
}

async function setField<K extends keyof SessionMeta>(id: string, key: K, value: SessionMeta[K]): Promise<void> {
  const found = locateSession(id);
  if (!found) return;
  const next = { ...found.meta, [key]: value, updatedAt: nowIso() };
  if (found.scope === 'shadow') {
    sessionStore.update((s) => ({ ...s, shadow: next }));
    return;
  }
  await call('sessions_update_meta', { id, scope: found.scope, metaRaw: metaToRaw(next) });
  replaceIn(found.scope, next);
}

export const setEngineChoice = (id: string, v: EngineChoice | null) => setField(id, 'engineChoice', v);
export const setPersona = (id: string, v: string | null) => setField(id, 'personaId', v);

// A persona that no longer exists lets go of the open chat: its meta names
// `replacement` instead, so the pills, the next turn and the stored session agree.
export async function releasePersona(deletedId: string, replacement: string): Promise<void> {
  const sid = sessionStore.get().activeSessionId;
  if (sid === null || locateSession(sid)?.meta.personaId !== deletedId) return;
  await setPersona(sid, replacement);
}
export const setExternalSelection = (id: string, v: SessionMeta['externalSelection']) => setField(id, 'externalSelection', v);
export const setSearchSelection = (id: string, v: SessionMeta['searchSelection']) => setField(id, 'searchSelection', v);

export async function renameSession(id: string, scope: SessionScope, title: string): Promise<void> {
  const t = title.trim();
  if (t === '') return;
  const list = scope === 'active' ? sessionStore.get().active : sessionStore.get().archive;
  const meta = list.find((m) => m.id === id);
  if (!meta) return;
  const next = { ...meta, title: t, updatedAt: nowIso() };
  await call('sessions_update_meta', { id, scope, metaRaw: metaToRaw(next) });
  replaceIn(scope, next);
}

// The meta says which scope a session is in; a move the core refuses puts the
// meta back, so the session stays listed where it is instead of being read as
// inconsistent at the next start.
async function moveWithMeta(id: string, scope: SessionScope, was: SessionMeta, next: SessionMeta, move: () => Promise<unknown>): Promise<void> {
  await call('sessions_update_meta', { id, scope, metaRaw: metaToRaw(next) });
  try {
    await move();
  } catch (e) {
    await call('sessions_update_meta', { id, scope, metaRaw: metaToRaw(was) }).catch(() => {
      // The refusal below is what the user is told; the next listing shows what stayed.
    });
    throw e;
  }
}

export async function archiveSession(id: string): Promise<void> {
  const meta = sessionStore.get().active.find((m) => m.id === id);
  if (!meta) return;
  const now = nowIso();
  const next = { ...meta, archived: true, archivedAt: now, updatedAt: now };
  await moveWithMeta(id, 'active', meta, next, () => call('sessions_archive', { id }));
  const wasCurrent = sessionStore.get().activeSessionId === id;
  sessionStore.update((s) => ({
    ...s,
    active: s.active.filter((m) => m.id !== id),
    archive: byArchived([next, ...s.archive.filter((m) => m.id !== id)]),
    activeSessionId: wasCurrent ? null : s.activeSessionId,
  }));
  if (wasCurrent) dispatchLoaded('', [], true);
  void sealWithPayload('audit.session.archived', { session_id: id }, 'low');
}

export async function restoreSession(id: string): Promise<void> {
  const meta = sessionStore.get().archive.find((m) => m.id === id);
  if (!meta) return;
  const next = { ...meta, archived: false, archivedAt: null, updatedAt: nowIso() };
  await moveWithMeta(id, 'archive', meta, next, () => call('sessions_restore_from_archive', { id }));
  sessionStore.update((s) => ({
    ...s,
    archive: s.archive.filter((m) => m.id !== id),
    active: byUpdated([next, ...s.active.filter((m) => m.id !== id)]),
  }));
  void sealWithPayload('audit.session.restored', { session_id: id }, 'low');
}

export async function deleteSession(id: string, scope: SessionScope): Promise<void> {
  await call('sessions_delete', { id, scope });
  const wasCurrent = sessionStore.get().activeSessionId === id;
  sessionStore.update((s) => ({
    ...s,
    active: scope === 'active' ? s.active.filter((m) => m.id !== id) : s.active,
    archive: scope === 'archive' ? s.archive.filter((m) => m.id !== id) : s.archive,
    activeSessionId: wasCurrent ? null : s.activeSessionId,
  }));
  if (wasCurrent) dispatchLoaded('', [], true);
  void sealWithPayload('audit.session.deleted', { session_id: id, scope }, 'medium');
}

function located(id: string): { meta: SessionMeta; scope: SessionScope | 'shadow' } {
  const found = locateSession(id);
  if (!found) throw 'session_not_found';
  return found;
}

// `title` names the export in the save dialog.
export async function exportJsonl(id: string, scope: SessionScope, title: string): Promise<string | null> {
  located(id);
  const destPath = await askSavePath({
    title,
    defaultPath: `${id}.jsonl`,
    filters: [{ name: 'Session Transcript (JSONL)', extensions: ['jsonl'] }],
  });
  if (!destPath) return null;
  await call('sessions_export_to_path', { id, scope, destPath });
  void sealWithPayload('audit.session.exported', { session_id: id, format: 'jsonl', scope }, 'low');
  return destPath;
}

export async function exportDocument(
  id: string,
  scope: SessionScope,
  format: 'txt' | 'pdf',
  locale: string,
  exporterName: string,
  title: string,
): Promise<string | null> {
  const { meta } = located(id);
  const destPath = await askSavePath({
    title,
    defaultPath: `${id}.${format}`,
    filters: [{ name: format === 'pdf' ? 'PDF Document' : 'Text Transcript', extensions: [format] }],
  });
  if (!destPath) return null;
  const created = Date.parse(meta.createdAt);
  const request = {
    id,
    scope,
    format,
    locale,
    exporterName,
    sessionTitle: meta.title,
    sessionCreatedMs: Number.isNaN(created) ? Date.now() : created,
    destPath,
  };
  await (format === 'pdf' ? call('sessions_export_pdf', { request }) : call('sessions_export_txt', { request }));
  void sealWithPayload('audit.session.exported', { session_id: id, format, scope }, 'low');
  return destPath;
}

export async function loadArchivePreview(id: string): Promise<void> {
  const meta = sessionStore.get().archive.find((m) => m.id === id);
  if (!meta) throw 'session_not_found';
  const lines = await call('sessions_load', { id, scope: 'archive' });
  window.dispatchEvent(
    new CustomEvent(ARCHIVE_PREVIEW_EVENT, { detail: { sessionId: id, title: meta.title, messages: readLines(lines) } }),
  );
}
