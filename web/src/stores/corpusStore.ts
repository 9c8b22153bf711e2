import { invoke } from '../ipc';
import { createStore } from '../lib/store';

export interface CorpusStoreState {
  isHydrating: boolean;
  corpora: unknown[];
  activeCorpusId: string | null;
  ragEnabledForActiveSession: boolean;
}

export const corpusStore = createStore<CorpusStoreState>({
  isHydrating: false,
  corpora: [],
  activeCorpusId: null,
  ragEnabledForActiveSession: false,
});

function corpusId(c: unknown): string | null {
  if (c === null || typeof c !== 'object') return null;
  const v = c as { id?: unknown; meta?: { id?: unknown } };
  if (typeof v.id === 'string') return v.id;
  if (v.meta && typeof v.meta.id === 'string') return v.meta.id;
  return null;
}

export async function hydrateCorpora(activeCorpusId: string | null, ragEnabled: boolean): Promise<void> {
  corpusStore.set({ isHydrating: true, corpora: [], activeCorpusId, ragEnabledForActiveSession: ragEnabled });
  try {
    await invoke('rag_init_dir');
    const corpora = await invoke<unknown[]>('rag_list_corpora');
    const stays = activeCorpusId !== null && corpora.some((c) => corpusId(c) === activeCorpusId);
    corpusStore.set({
      isHydrating: false,
      corpora,
      activeCorpusId: stays ? activeCorpusId : null,
      ragEnabledForActiveSession: stays && ragEnabled,
    });
  } catch {
    corpusStore.update((s) => ({ ...s, isHydrating: false }));
  }
}
