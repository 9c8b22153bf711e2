// The window's native save dialog, and what a lock does to it. The dialog is
// the shell's and sits above the page: locking asks the shell to close it as
// dismissed, and an answer that still arrives after a lock counts as
// dismissed too, so nothing is written from behind the lock screen.
import { invoke } from '../ipc';

export interface SaveDialogOptions {
  // What is saved, in the user's words: the window's own name says nothing.
  title: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

let locks = 0;

// The chosen path, or null when the dialog was dismissed or the window was
// locked while it was open.
export async function askSavePath(options: SaveDialogOptions): Promise<string | null> {
  const before = locks;
  const chosen = await invoke<string | null>('plugin:dialog|save', { ...options });
  return locks === before ? chosen : null;
}

// Called as the window locks, by whichever way it locks.
export function dismissDialogsForLock(): void {
  locks += 1;
  void invoke('plugin:dialog|dismiss').catch(() => {});
}
