import { fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { App } from '../App';
import type { FakeCore } from './fakeCore';
import { until } from './until';

type Json = Record<string, unknown>;

// The frame is built behind the first gate, and its module's panel, whose code
// is fetched as the gate is passed, comes after: the page is ready for a test
// once the frame and the panel's content exist and nothing covers them, not
// when the lock text disappears. Under load that has taken seconds, so the
// wait is as long as the library's.
export const untilFrameOpen = () =>
  until(() => {
    const body = document.querySelector('.shell-frame__body');
    return (
      body !== null &&
      !body.hasAttribute('inert') &&
      !body.hasAttribute('data-covered') &&
      body.querySelector('.menu-bar') !== null &&
      body.querySelector('.main-panel') !== null &&
      body.querySelector('.panel-body > *') !== null
    );
  }, 'the unlocked frame', 10000);

// Starts the app on an existing profile and unlocks it.
export async function openShell(core: FakeCore, preferences: Json = {}) {
  core.withProfile('correct horse', { preferences });
  render(createElement(App));
  const input = await screen.findByLabelText('Password / Auth ID');
  fireEvent.change(input, { target: { value: 'correct horse' } });
  fireEvent.submit((input as HTMLInputElement).form!);
  await untilFrameOpen();
}

export const frame = () => document.querySelector('.shell-frame') as HTMLElement;
export const savedPrefs = (core: FakeCore) => (core.saves.at(-1) as { preferences: Json }).preferences;
