import { useSyncExternalStore } from 'react';

// A module-level store: an immutable snapshot replaced whole on every change,
// with listeners called synchronously inside the setter.
export interface Store<S> {
  get(): S;
  set(next: S): void;
  update(fn: (prev: S) => S): void;
  subscribe(listener: () => void): () => void;
  reset(): void;
}

// Every store made here, so a test can put them all back to how the page starts.
const everyStore: Store<unknown>[] = [];

export function resetAllStores(): void {
  for (const s of everyStore) s.reset();
}

export function createStore<S>(initial: S): Store<S> {
  let snapshot = initial;
  const listeners = new Set<() => void>();
  const set = (next: S) => {
    snapshot = next;
    for (const l of [...listeners]) l();
  };
  const store: Store<S> = {
    get: () => snapshot,
    set,
    update: (fn) => set(fn(snapshot)),
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    reset: () => set(initial),
  };
  everyStore.push(store as Store<unknown>);
  return store;
}

export function useStore<S, T>(store: Store<S>, select: (s: S) => T): T {
  return useSyncExternalStore(
    store.subscribe,
    () => select(store.get()),
    () => select(store.get()),
  );
}
