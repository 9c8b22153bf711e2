import { expect } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createElement } from 'react';
import { App } from '../App';
import type { FakeCore } from './fakeCore';

type Json = Record<string, unknown>;

// Starts the app on an existing profile and unlocks it.
export async function openShell(core: FakeCore, preferences: Json = {}) {
  core.withProfile('correct horse', { preferences });
  render(createElement(App));
  const input = await screen.findByLabelText('Password / Auth ID');
  fireEvent.change(input, { target: { value: 'correct horse' } });
  fireEvent.submit((input as HTMLInputElement).form!);
  await waitFor(() => expect(screen.queryByText('Zarn Vantor Locked')).toBeNull());
}

export const frame = () => document.querySelector('.shell-frame') as HTMLElement;
export const savedPrefs = (core: FakeCore) => (core.saves.at(-1) as { preferences: Json }).preferences;
