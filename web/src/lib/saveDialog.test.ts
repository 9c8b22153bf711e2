import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { askSavePath, dismissDialogsForLock } from './saveDialog';

afterEach(() => {
  delete window.__ipc;
});

describe('the save dialog and the lock', () => {
  // The path the user picks, and when the window locks relative to the answer.
  it.each([
    { name: 'no lock: the chosen path', lock: 'never', want: '/home/ada/s.txt' },
    { name: 'locked while open: dismissed, even if a path still arrives', lock: 'while open', want: null },
    { name: 'locked after the answer: the answer stands', lock: 'after', want: '/home/ada/s.txt' },
  ])('$name', async ({ lock, want }) => {
    const core = new FakeCore().install();
    let answer = (_: string | null) => {};
    core.extra['plugin:dialog|save'] = () => new Promise<string | null>((r) => (answer = r));
    core.extra['plugin:dialog|dismiss'] = () => null;
    const asked = askSavePath({ title: 'Export chat “Plans” · TXT (branded)', defaultPath: 's.txt' });
    await Promise.resolve();
    if (lock === 'while open') dismissDialogsForLock();
    answer('/home/ada/s.txt');
    const got = await asked;
    if (lock === 'after') dismissDialogsForLock();
    expect(got).toBe(want);
    expect(core.called('plugin:dialog|dismiss')).toBe(lock === 'never' ? 0 : 1);
  });
});
