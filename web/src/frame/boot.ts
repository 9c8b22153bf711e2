import type { RezeZadadoState } from '../stores/appState';
import { loadAppState, runSelfHealing, type SelfHealingReport } from '../stores/appCommands';

// The requests the page's start makes of the core. This module comes with the
// page's first, small script: the questions leave before the rest of the
// page's code is read, and the answers wait for it.
export interface BootRequests {
  healing: Promise<SelfHealingReport | null>;
  state: Promise<RezeZadadoState>;
  // The stored state once it is in and the stores have been readied from it.
  loaded: RezeZadadoState | null;
}

let early: BootRequests | null = null;

const askCore = (): BootRequests => ({ healing: runSelfHealing(), state: loadAppState(), loaded: null });

// The first screen waits for the stored state: the page asks for it (and for
// the repair before it) as soon as its script runs, so the core answers while
// the rest of the page and the translation tables arrive. The shell takes
// these answers once; a later shell asks again.
export function startBoot(): BootRequests {
  return (early ??= askCore());
}

export function takeBoot(): BootRequests {
  const requests = early ?? askCore();
  early = null;
  return requests;
}
