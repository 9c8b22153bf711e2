import { useCallback, useEffect, useState } from 'react';

// The frame (menus, side rails, panels, viewers, toasts, the telemetry HUD)
// and everything only it uses are a part of the page of their own: the lock
// screen at start neither parses nor builds what it hides. The part is
// fetched as the first gate is being passed (the password is checked for a
// while) and the frame is built once it is.
export type FrameModule = typeof import('./FrameBody');

let frameModule: FrameModule | null = null;

// The frame's part when it is already in.
export const loadedFrame = (): FrameModule | null => frameModule;

export const loadFrame = (): Promise<FrameModule> => import('./FrameBody').then((m) => (frameModule = m));

// Fetches the frame's part ahead, and the panel of the module named once it is in.
export function preloadFrame(module: () => string): Promise<FrameModule | null> {
  return loadFrame().then(
    (frame) => {
      void frame.preloadModule(module());
      return frame;
    },
    () => null,
  );
}

// The frame's part for the shell: fetched once the frame is first let out
// (at once when no gate is shown), and kept across a later lock, its panel and
// viewers as they are. `setLoaded` takes a part fetched ahead by a gate.
export function useFrameModule(frameInert: boolean) {
  const [frame, setFrame] = useState<FrameModule | null>(loadedFrame);
  const [frameOpened, setFrameOpened] = useState(false);
  if (!frameInert && !frameOpened) setFrameOpened(true);
  useEffect(() => {
    if (frameOpened && frame === null) void loadFrame().then((m) => setFrame(() => m));
  }, [frameOpened, frame]);
  const setLoaded = useCallback((m: FrameModule) => setFrame(() => m), []);
  return { FrameBody: frameOpened ? frame?.default : undefined, setLoaded };
}
