// A corpus re-index that does not end well: one whose start cannot be
// sealed does not run and leaves the corpus's counts as they were, and one
// whose embedding failed ends as failed, in the runtime's words, on the
// record after its start, with the counts the store holds after it (the
// documents it finished before it failed are in the store). A run that ends
// well shows the store's counts too, never a sum of the runs' figures.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { corpusStore, refreshCorpora } from '../stores/corpusStore';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
import { toastStore } from '../toasts/toastStore';
import { runReindex } from './CorpusDrawer';

const t = makeT(tables, 'en');
const CORPUS_ID = '1718000000002_cccccc';
const meta = (docCount: number, chunkCount: number) => JSON.stringify({
  id: CORPUS_ID,
  title: 'Papers',
  embedModel: 'nomic-embed-text',
  embedDim: 768,
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  docCount,
  chunkCount,
  lastIndexedAt: '2026-01-01T00:00:00.000Z',
});
const EMBED_FAILED =
  'embed_failed: Ollama at 127.0.0.1:11434 failed to embed "notes.md": ollama embed status 500 Internal Server Error: boom. ' +
  'That document and those not yet reached keep their previous index; try again once Ollama works.';
const VAULT = 'Failed to open audit chain: Read-only file system';

interface Case {
  name: string;
  sealRefused: boolean;
  reindexAsked: boolean;
  message: string;
  chain: unknown[];
  counts: [number, number];
}

const cases: Case[] = [
  {
    name: 'whose start cannot be sealed does not run',
    sealRefused: true,
    reindexAsked: false,
    message: `"Papers" — The audit vault could not be written, so nothing was done: ${VAULT}`,
    chain: [{ eventType: 'audit.rag.reindex_started' }],
    counts: [1, 4],
  },
  {
    name: 'whose embedding failed ends as failed',
    sealRefused: false,
    reindexAsked: true,
    message: `"Papers" — ${EMBED_FAILED}`,
    chain: [
      { eventType: 'audit.rag.reindex_started' },
      {
        eventType: 'audit.rag.reindex_started.failed',
        payload: { corpus_id: CORPUS_ID, embed_model: 'nomic-embed-text', followsSeal: 'seal1', reason: EMBED_FAILED },
        riskTier: 'low',
        approved: false,
      },
    ],
    counts: [2, 7],
  },
];

describe('a re-index', () => {
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore().install();
    corpusStore.reset();
    toastStore.reset();
  });
  afterEach(() => {
    delete window.__ipc;
  });

  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const chain: Record<string, unknown>[] = [];
    // The meta on disk: the failed run wrote the store's counts into it.
    let onDisk = meta(1, 4);
    Object.assign(core.extra, {
      rag_list_corpora: () => [{ id: CORPUS_ID, metaRaw: onDisk }],
      seal_audit_event: (a: Record<string, unknown>) => {
        const request = a.request as Record<string, unknown>;
        chain.push(request);
        if (c.sealRefused) throw Object.assign(new Error('x'), { value: VAULT });
        return { eventType: request.eventType, timestampMs: 1, sealHash: `seal${chain.length}`, chainPosition: 1, bytesWritten: 1 };
      },
      rag_reindex: () => {
        onDisk = meta(2, 7);
        throw Object.assign(new Error('x'), { value: EMBED_FAILED });
      },
    });
    await refreshCorpora();
    await runReindex(t, corpusStore.get().corpora[0]);
    // The corpus's title sits between isolate marks (its direction is its own).
    expect(toastStore.get().toasts.map((x) => [x.variant, x.title, x.message.replace(/[\u2068\u2069]/g, '')])).toEqual([['error', 'Reindex failed', c.message]]);
    await until(() => chain.length === c.chain.length, 'the records of the run');
    chain.forEach((r, i) => expect(r).toMatchObject(c.chain[i] as Record<string, unknown>));
    const asked = core.calls.map((x) => x.name);
    expect(asked.includes('rag_reindex')).toBe(c.reindexAsked);
    expect(asked).not.toContain('rag_update_meta');
    expect(corpusStore.get().reindexingIds).toEqual([]);
    expect(corpusStore.get().corpora[0]).toMatchObject({ docCount: c.counts[0], chunkCount: c.counts[1], lastIndexedAt: '2026-01-01T00:00:00.000Z' });
  });

  it('that ends well shows the counts the store holds after it', async () => {
    const written: string[] = [];
    Object.assign(core.extra, {
      rag_list_corpora: () => [{ id: CORPUS_ID, metaRaw: meta(1, 4) }],
      // The store held 52 chunks after runs that failed part-way; this one
      // added 4 and removed 1.
      rag_reindex: () => ({
        docsScanned: 3, docsChanged: 1, docsRemoved: 0, chunksAdded: 4, chunksRemoved: 1, embedFailures: 0, durationMs: 5, fileErrors: [],
        docCount: 3, chunkCount: 55,
      }),
      rag_update_meta: (a: Record<string, unknown>) => {
        written.push(String(a.metaRaw));
        return null;
      },
    });
    await refreshCorpora();
    await runReindex(t, corpusStore.get().corpora[0]);
    expect(corpusStore.get().corpora[0]).toMatchObject({ docCount: 3, chunkCount: 55 });
    expect(JSON.parse(written[0])).toMatchObject({ docCount: 3, chunkCount: 55 });
  });

  // The files it could not read are named in a notice of the interface's
  // language, each path and the core's reason in its own direction.
  it('that could not read some files names each in its own direction', async () => {
    Object.assign(core.extra, {
      rag_list_corpora: () => [{ id: CORPUS_ID, metaRaw: meta(1, 4) }],
      rag_reindex: () => ({
        docsScanned: 3, docsChanged: 1, docsRemoved: 0, chunksAdded: 4, chunksRemoved: 1, embedFailures: 0, durationMs: 5,
        fileErrors: [{ relPath: 'notes/a.pdf', reason: 'not UTF-8 (byte 7)' }, { relPath: '/b.md', reason: 'Permission denied' }],
        docCount: 3, chunkCount: 55,
      }),
      rag_update_meta: () => null,
    });
    await refreshCorpora();
    await runReindex(makeT(tables, 'ar'), corpusStore.get().corpora[0]);
    const warned = toastStore.get().toasts.find((x) => x.variant === 'warn')!;
    expect([warned.title, warned.message]).toEqual([
      'تعذّرت فهرسة ملفين',
      '\u2068notes/a.pdf\u2069: \u2068not UTF-8 (byte 7)\u2069\n\u2068/b.md\u2069: \u2068Permission denied\u2069',
    ]);
  });
});
