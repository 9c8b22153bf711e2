import { useEffect, type RefObject } from 'react';
import { invoke, listen, WINDOW_MOVED_EVENT, WINDOW_RESIZED_EVENT, windowCommands } from '../ipc';
import type { RezeZadadoState, ShellPreferences } from '../stores/appState';

export const GEOMETRY_DEBOUNCE_MS = 500;

// Window geometry: restored once at hydration, then tracked.
export function useWindowGeometry(
  hydrated: boolean,
  latest: RefObject<RezeZadadoState>,
  setPrefs: (patch: Partial<ShellPreferences>) => void,
) {
  useEffect(() => {
    if (!hydrated) return;
    const { windowWidth: w, windowHeight: h, windowX: x, windowY: y } = latest.current.preferences;
    void (async () => {
      try {
        if (w !== null && h !== null) await invoke(windowCommands.setSize, { width: w, height: h });
        if (x !== null && y !== null) await invoke(windowCommands.setPosition, { x, y });
      } catch {
        // Outside the desktop shell there is no window to restore.
      }
    })();
    let timer: number | undefined;
    const capture = async () => {
      try {
        const [size, pos, scale] = await Promise.all([
          invoke<{ width: number; height: number }>(windowCommands.innerSize),
          invoke<{ x: number; y: number }>(windowCommands.outerPosition),
          invoke<number>(windowCommands.scaleFactor),
        ]);
        const f = typeof scale === 'number' && scale > 0 ? scale : 1;
        // Whole logical pixels: the stored record holds integers.
        setPrefs({
          windowWidth: Math.round(size.width / f),
          windowHeight: Math.round(size.height / f),
          windowX: Math.round(pos.x / f),
          windowY: Math.round(pos.y / f),
        });
      } catch {
        // Geometry is a convenience; a failed reading keeps the stored one.
      }
    };
    const onChange = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => void capture(), GEOMETRY_DEBOUNCE_MS);
    };
    const offs: Promise<() => void>[] = [listen(WINDOW_RESIZED_EVENT, onChange), listen(WINDOW_MOVED_EVENT, onChange)];
    window.addEventListener('resize', onChange);
    return () => {
      window.clearTimeout(timer);
      window.removeEventListener('resize', onChange);
      for (const o of offs) void o.then((u) => u());
    };
  }, [hydrated, latest, setPrefs]);
}
