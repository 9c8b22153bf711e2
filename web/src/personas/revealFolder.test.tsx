// A persona's "Open in folder" without a file manager: the panel names the
// folder it was to open and why, in words; the file's path stays shown with
// its copy button.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { FakeCore } from '../test/fakeCore';
import { EditPanel } from './PersonaModals';
import type { Persona } from './rules';

const t = makeT(tables, 'en');
const FILE = '/home/ada/.local/share/zv/personas/scout.json';

afterEach(() => {
  cleanup();
  delete window.__ipc;
});

it('names the folder and why it did not open', async () => {
  const core = new FakeCore().install();
  core.extra.personas_reveal_in_explorer = () => {
    throw new Error('Failed to open file manager: No such file or directory (os error 2)');
  };
  const persona = { id: 'scout', source: 'custom', displayName: 'Scout', filePath: FILE } as Persona;
  render(<EditPanel t={t} persona={persona} onClose={() => {}} />);
  fireEvent.click(screen.getByRole('button', { name: 'Open in folder' }));
  const alert = await screen.findByRole('alert');
  expect(alert.textContent).toBe('The folder \u2068/home/ada/.local/share/zv/personas\u2069 could not be opened: \u2068no file manager opener (xdg-open) is installed\u2069.');
  expect(screen.getByText(FILE)).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Copy path' })).toBeTruthy();
});
