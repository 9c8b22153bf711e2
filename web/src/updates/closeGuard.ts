import { useEffect } from 'react';
import { invoke } from '../ipc';
import { useStore } from '../lib/store';
import { setCloseInterceptor } from '../frame/shutdown';
import { updateStore } from './updater';

export const UPDATE_READY_TITLE = 'Update Ready';
export const UPDATE_READY_MESSAGE =
  'An update is downloaded and ready to install. Install now and restart, or install on next launch?';

// While a downloaded update waits, the first close asks whether to install it.
// The safe shutdown runs either way; "Install Now" installs (its records
// sealed) before the shutdown begins, and restarts in place of the final
// close; "Later" lets the window close. `install` installs without restarting.
export function useUpdateCloseGuard(install: () => Promise<boolean>): void {
  const ready = useStore(updateStore, (s) => s.phase === 'ready');
  useEffect(() => {
    if (!ready) return;
    setCloseInterceptor(async () => {
      setCloseInterceptor(null);
      let installNow = false;
      try {
        installNow = await invoke<boolean>('plugin:dialog|message', {
          title: UPDATE_READY_TITLE,
          message: UPDATE_READY_MESSAGE,
          okButtonLabel: 'Install Now',
          cancelButtonLabel: 'Later',
        });
      } catch {
        return null;
      }
      if (!installNow || !(await install())) return null;
      return async () => {
        await invoke('plugin:process|restart');
      };
    });
    return () => setCloseInterceptor(null);
  }, [ready, install]);
}
