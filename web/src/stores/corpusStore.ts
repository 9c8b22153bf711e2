// The corpus store: the user's document corpora, the active one and whether
// answers use it ("Use docs"), and the progress of running re-indexes. The
// core keeps each meta text verbatim; its fields are decided here.
import { listen } from '../ipc';
import { call, type ReindexSummary } from '../coreCommands';
import { createStore } from '../lib/store';
import { digestJson, digestText, sealAhead, sealAheadFailed, sealWithPayload, type AuditSealResult } from './appCommands';
import type { RiskTier } from './appCommands';
export type { ReindexSummary } from '../coreCommands';

export interface EmbedModel {
  id: string;
  displayName: string;
  embedDim: number;
  approximateDownload: string;
  multilingual: boolean;
}

export const EMBED_MODELS: readonly EmbedModel[] = [
  { id: 'nomic-embed-text', displayName: 'nomic-embed-text', embedDim: 768, approximateDownload: '~274 MB', multilingual: false },
  {
    id: 'nomic-embed-text-v2-moe',
    displayName: 'nomic-embed-text-v2-moe',
    embedDim: 768,
    approximateDownload: '~1.9 GB',
    multilingual: true,
  },
];

export function embedModel(id: string): EmbedModel {
  const m = EMBED_MODELS.find((x) => x.id === id);
  if (!m) throw new Error(`unknown_embed_model:${id}`);
  return m;
}

export const MULTILINGUAL_SUBTAGS = new Set(
  (
    'th vi id ko zh ja ar hi es fr de it pt pl nl tr ru cs ro sv el uk hu da no fi bg sk he ca lt fa ms sl lv mr bn cy ' +
    'ml kn mk ur te eu sw so ta tl gl et hr gu pa sn su jv la km my mn si am ig lo mi yo af tn ug az ba bs eo ny ps ku ' +
    'ne sm st xh zu tg ky'
  ).split(' '),
);

export function primarySubtag(locale: string): string {
  const i = locale.indexOf('-');
  return (i < 0 ? locale : locale.slice(0, i)).toLowerCase();
}

export function defaultEmbedModel(locale: string): string {
  const tag = primarySubtag(locale);
  if (tag === 'en' || tag === '') return 'nomic-embed-text';
  return MULTILINGUAL_SUBTAGS.has(tag) ? 'nomic-embed-text-v2-moe' : 'nomic-embed-text';
}

export interface CorpusMeta {
  id: string;
  title: string;
  embedModel: string;
  embedDim: number;
  createdAt: string;
  updatedAt: string;
  docCount: number;
  chunkCount: number;
  lastIndexedAt: string | null;
  // Where the user puts its documents, as the core lists it; never stored in the meta.
  docsPath?: string;
}

export interface ReindexProgress {
  docIndex: number;
  docCount: number;
  chunksEmbedded: number;
}

export interface CorpusStoreState {
  isHydrating: boolean;
  corpora: CorpusMeta[];
  activeCorpusId: string | null;
  ragEnabledForActiveSession: boolean;
  reindexingIds: string[];
  reindexProgress: Record<string, ReindexProgress | null>;
}

export const corpusStore = createStore<CorpusStoreState>({
  isHydrating: false,
  corpora: [],
  activeCorpusId: null,
  ragEnabledForActiveSession: false,
  reindexingIds: [],
  reindexProgress: {},
});

const ID_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';
const ID_RULE = /^[a-z0-9_]+$/;

export function newCorpusId(now = Date.now()): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return `${now}_${[...bytes].map((b) => ID_ALPHABET[b % ID_ALPHABET.length]).join('')}`;
}

export function isValidCorpusId(id: string): boolean {
  return id.length >= 12 && id.length <= 48 && ID_RULE.test(id) && !id.includes('..');
}

// The meta's keys in their stored order.
export function metaText(m: CorpusMeta): string {
  return JSON.stringify({
    id: m.id,
    title: m.title,
    embedModel: m.embedModel,
    embedDim: m.embedDim,
    createdAt: m.createdAt,
    updatedAt: m.updatedAt,
    docCount: m.docCount,
    chunkCount: m.chunkCount,
    lastIndexedAt: m.lastIndexedAt,
  });
}

export function readMeta(text: string): CorpusMeta | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  for (const k of ['id', 'title', 'embedModel', 'createdAt', 'updatedAt']) if (typeof o[k] !== 'string') return null;
  for (const k of ['embedDim', 'docCount', 'chunkCount']) if (typeof o[k] !== 'number') return null;
  if (!EMBED_MODELS.some((m) => m.id === o.embedModel)) return null;
  return {
    id: o.id as string,
    title: o.title as string,
    embedModel: o.embedModel as string,
    embedDim: o.embedDim as number,
    createdAt: o.createdAt as string,
    updatedAt: o.updatedAt as string,
    docCount: o.docCount as number,
    chunkCount: o.chunkCount as number,
    lastIndexedAt: typeof o.lastIndexedAt === 'string' ? o.lastIndexedAt : null,
  };
}

function sorted(list: CorpusMeta[]): CorpusMeta[] {
  return [...list].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

async function listCorpora(): Promise<CorpusMeta[]> {
  const entries = await call('rag_list_corpora');
  const metas = entries.map((e) => {
    const m = readMeta(e.metaRaw);
    return m !== null && typeof e.docsPath === 'string' ? { ...m, docsPath: e.docsPath } : m;
  });
  return sorted(metas.filter((m): m is CorpusMeta => m !== null));
}

// Corpus seals go out one after the other: a short re-index must not seal its
// end before its start.
let sealing: Promise<void> = Promise.resolve();

function queued(write: () => Promise<AuditSealResult | null>): Promise<AuditSealResult | null> {
  // Ignored: audit records of corpus steps are not shown; the step itself already happened.
  const written = sealing.then(write).catch(() => null);
  sealing = written.then(() => {});
  return written;
}

function seal(eventType: string, payload: unknown, risk: RiskTier): Promise<AuditSealResult | null> {
  return queued(() => sealWithPayload(eventType, payload, risk));
}

// In the same order, the record of a step that runs only once it is written:
// rejects with the vault's failure.
function sealFirst(eventType: string, payload: unknown, risk: RiskTier): Promise<AuditSealResult> {
  const written = sealing.then(async () =>
    sealAhead({ eventType, payloadHash: await digestJson(payload), riskTier: risk, approved: true }),
  );
  sealing = written.then(
    () => {},
    () => {},
  );
  return written;
}

export function corpusById(id: string | null): CorpusMeta | undefined {
  return id === null ? undefined : corpusStore.get().corpora.find((c) => c.id === id);
}

export function activeCorpus(): CorpusMeta | undefined {
  return corpusById(corpusStore.get().activeCorpusId);
}

export async function hydrateCorpora(activeCorpusId: string | null, ragEnabled: boolean): Promise<void> {
  corpusStore.update((s) => ({ ...s, isHydrating: true }));
  try {
    await call('rag_init_dir');
    const corpora = await listCorpora();
    const stays = activeCorpusId !== null && corpora.some((c) => c.id === activeCorpusId);
    corpusStore.update((s) => ({
      ...s,
      isHydrating: false,
      corpora,
      activeCorpusId: stays ? activeCorpusId : null,
      ragEnabledForActiveSession: stays && ragEnabled,
    }));
  } catch {
    corpusStore.update((s) => ({ ...s, isHydrating: false }));
  }
}

export async function refreshCorpora(): Promise<void> {
  const corpora = await listCorpora();
  corpusStore.update((s) => {
    const stays = s.activeCorpusId !== null && corpora.some((c) => c.id === s.activeCorpusId);
    return {
      ...s,
      corpora,
      activeCorpusId: stays ? s.activeCorpusId : null,
      ragEnabledForActiveSession: stays && s.ragEnabledForActiveSession,
    };
  });
}

export function selectCorpus(id: string | null): void {
  if (id !== null && (!isValidCorpusId(id) || !corpusById(id))) return;
  corpusStore.update((s) => ({ ...s, activeCorpusId: id, ragEnabledForActiveSession: false }));
}

export function setUseDocs(on: boolean): void {
  if (on && !activeCorpus()) return;
  corpusStore.update((s) => ({ ...s, ragEnabledForActiveSession: on }));
}

export async function createCorpus(title: string, embedModelId: string, now = new Date()): Promise<string> {
  const model = embedModel(embedModelId);
  const id = newCorpusId(now.getTime());
  const at = now.toISOString();
  const meta: CorpusMeta = {
    id,
    title: title === '' ? 'Untitled corpus' : title,
    embedModel: model.id,
    embedDim: model.embedDim,
    createdAt: at,
    updatedAt: at,
    docCount: 0,
    chunkCount: 0,
    lastIndexedAt: null,
  };
  await call('rag_create_corpus', { id, metaRaw: metaText(meta) });
  // Ignored: the corpus exists either way; the drawer lists it at its next reading.
  await refreshCorpora().catch(() => {});
  const titleHash = await digestText(meta.title);
  seal('audit.rag.corpus_created', { corpus_id: id, embed_model: model.id, embed_dim: model.embedDim, title_hash: titleHash }, 'low');
  return id;
}

function replaceMeta(meta: CorpusMeta): void {
  corpusStore.update((s) => ({ ...s, corpora: sorted(s.corpora.map((c) => (c.id === meta.id ? meta : c))) }));
}

export async function renameCorpus(id: string, title: string): Promise<void> {
  const old = corpusById(id);
  if (!old) return;
  const trimmed = title.trim();
  const meta = { ...old, title: trimmed === '' ? old.title : trimmed, updatedAt: new Date().toISOString() };
  await call('rag_update_meta', { id, metaRaw: metaText(meta) });
  replaceMeta(meta);
}

export async function deleteCorpus(id: string): Promise<void> {
  await call('rag_delete_corpus', { id });
  corpusStore.update((s) => {
    const wasActive = s.activeCorpusId === id;
    return {
      ...s,
      corpora: s.corpora.filter((c) => c.id !== id),
      activeCorpusId: wasActive ? null : s.activeCorpusId,
      ragEnabledForActiveSession: wasActive ? false : s.ragEnabledForActiveSession,
    };
  });
  seal('audit.rag.corpus_deleted', { corpus_id: id }, 'medium');
}

export async function revealCorpus(id: string): Promise<void> {
  await call('rag_reveal_in_explorer', { id });
}

function leaveReindex(id: string): void {
  corpusStore.update((s) => ({
    ...s,
    reindexingIds: s.reindexingIds.filter((x) => x !== id),
    reindexProgress: { ...s.reindexProgress, [id]: null },
  }));
}

export async function reindexCorpus(id: string): Promise<ReindexSummary & { metaSaveError?: unknown }> {
  const base = corpusById(id);
  if (!base) throw new Error('corpus_not_found');
  corpusStore.update((s) => ({
    ...s,
    reindexingIds: [...s.reindexingIds.filter((x) => x !== id), id],
    reindexProgress: { ...s.reindexProgress, [id]: null },
  }));
  // The start is sealed ahead of the run, which does not begin when it
  // cannot be; a run that fails (or is refused) is recorded as failed after
  // it.
  const facts = { corpus_id: id, embed_model: base.embedModel };
  const ahead = { eventType: 'audit.rag.reindex_started', riskTier: 'low' } as const;
  let started: AuditSealResult | null = null;
  let unlisten: (() => void) | null = null;
  let asked = false;
  try {
    started = await sealFirst(ahead.eventType, facts, ahead.riskTier);
    unlisten = await listen<ReindexProgress>(`rag://reindex/${id}`, (e) => {
      corpusStore.update((s) =>
        s.reindexingIds.includes(id) ? { ...s, reindexProgress: { ...s.reindexProgress, [id]: e.payload } } : s,
      );
    });
    asked = true;
    const summary = await call('rag_reindex', { id });
    // The counts are the store's as the run left it, as the core reads them,
    // never the last ones shown plus this run's figures: a run that failed
    // part-way changed the store too.
    const now = new Date().toISOString();
    const meta: CorpusMeta = {
      ...(corpusById(id) ?? base),
      docCount: summary.docCount,
      chunkCount: summary.chunkCount,
      lastIndexedAt: now,
      updatedAt: now,
    };
    // The index is rebuilt either way; the drawer shows the counts the core
    // kept, and the caller tells the user that the new ones were not saved.
    let metaSaveError: unknown = null;
    try {
      await call('rag_update_meta', { id, metaRaw: metaText(meta) });
      replaceMeta(meta);
    } catch (e) {
      metaSaveError = e;
    }
    leaveReindex(id);
    seal(
      'audit.rag.reindex_completed',
      {
        corpus_id: id,
        docs_scanned: summary.docsScanned,
        docs_changed: summary.docsChanged,
        docs_removed: summary.docsRemoved,
        chunks_added: summary.chunksAdded,
        chunks_removed: summary.chunksRemoved,
        embed_failures: summary.embedFailures,
        duration_ms: summary.durationMs,
      },
      'low',
    );
    return metaSaveError === null ? summary : { ...summary, metaSaveError };
  } catch (e) {
    leaveReindex(id);
    // A failed run kept the documents it finished: the core wrote the
    // store's counts into the meta, which the drawer reads again.
    // Ignored: the drawer keeps the counts it showed until its next reading.
    if (asked) await refreshCorpora().catch(() => {});
    if (started !== null) {
      const followed = started;
      void queued(() => sealAheadFailed(ahead, followed, facts, e));
    }
    throw e;
  } finally {
    unlisten?.();
  }
}
