import { fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { App } from '../App';
import type { FakeCore } from './fakeCore';
import { storePreferences } from '../frame/storePreferences';
import { runtimeStore } from '../runtime/aiRuntime';
import { corpusStore } from '../stores/corpusStore';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { until } from './until';

type Json = Record<string, unknown>;

// The frame is built behind the first gate, and its module's panel, whose code
// is fetched as the gate is passed, comes after: the page is ready for a test
// once the frame and the panel's content exist, nothing covers them and the
// stores' values, taken as the frame is built, are saved, not when the lock
// text disappears. The shell saves from an effect that may run well after the
// frame is drawn: a save still on its way would land in the middle of what a
// test then counts or compares. Under load that has taken seconds.
export const untilFrameOpen = (core: FakeCore) =>
  until(() => {
    const body = document.querySelector('.shell-frame__body');
    return (
      body !== null &&
      !body.hasAttribute('inert') &&
      !body.hasAttribute('data-covered') &&
      body.querySelector('.menu-bar') !== null &&
      body.querySelector('.main-panel') !== null &&
      body.querySelector('.panel-body > *') !== null &&
      storesSaved(core)
    );
  }, 'the unlocked frame');

// Whether the last save holds what the stores hold now. A value the core does
// not keep is absent from what it saved and is not compared.
function storesSaved(core: FakeCore): boolean {
  const saved = core.saves.at(-1) as { preferences: Json } | undefined;
  if (!saved) return false;
  const held = storePreferences(runtimeStore.get(), personaStore.get(), sessionStore.get().activeSessionId, corpusStore.get(), privacyStore.get());
  return Object.entries(held).every(([k, v]) => !(k in saved.preferences) || JSON.stringify(saved.preferences[k]) === JSON.stringify(v));
}

// The frame and each module's panel are parts of the page fetched the first
// time they are shown. In a test that first fetch transforms and runs the
// part's whole code: over a second alone, and up to twelve seconds on a
// loaded machine (the chat's panel), longer than a wait for what the part
// draws should take. A test loads the part ahead, under no limit but the
// test's own, so that its waits are for the drawing alone; the page still
// asks for the part as it would, and is answered at once.
export async function loadPanel(module: string): Promise<void> {
  const frame = await import('../frame/FrameBody');
  await frame.preloadModule(module);
}

// Starts the app on an existing profile and unlocks it.
export async function openShell(core: FakeCore, preferences: Json = {}) {
  core.withProfile('correct horse', { preferences });
  const shown = (core.stateFile?.preferences as Json | undefined)?.lastActiveModule;
  await loadPanel(typeof shown === 'string' ? shown : 'command_center');
  render(createElement(App));
  const input = await screen.findByLabelText('Password / Auth ID');
  fireEvent.change(input, { target: { value: 'correct horse' } });
  fireEvent.submit((input as HTMLInputElement).form!);
  await untilFrameOpen(core);
}

export const frame = () => document.querySelector('.shell-frame') as HTMLElement;
export const savedPrefs = (core: FakeCore) => (core.saves.at(-1) as { preferences: Json }).preferences;
