// The bridge the window shell injects into the page.
export interface IpcBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  on(name: string, fn: (payload: unknown) => void): () => void;
  ready(): void;
}

declare global {
  interface Window {
    __ipc?: IpcBridge;
  }
}

export function bridge(): IpcBridge | undefined {
  return window.__ipc;
}

// The bridge rejects with an Error whose message is the error text and whose
// `value` (when present) is the core's raw error value. Callers expect the raw
// value: a string, a {code, msg} record or an adapter error, unchanged.
function coreErrorValue(e: unknown): unknown {
  if (e !== null && typeof e === 'object' && 'value' in e && (e as { value: unknown }).value !== undefined) {
    return (e as { value: unknown }).value;
  }
  if (e instanceof Error) return e.message;
  return e;
}

export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new Error('IPC bridge is not available');
  try {
    return (await b.invoke(name, args)) as T;
  } catch (e) {
    throw coreErrorValue(e);
  }
}

export interface IpcEvent<P> {
  event: string;
  payload: P;
}

// Registers a listener for a core or shell event; resolves with the function
// that removes it. Without a bridge the listener is simply never called.
export async function listen<P>(name: string, handler: (event: IpcEvent<P>) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return () => {};
  return b.on(name, (payload) => handler({ event: name, payload: payload as P }));
}

// The shell's own window commands, restricted by the window's capability.
export const windowCommands = {
  minimize: 'plugin:window|minimize',
  toggleMaximize: 'plugin:window|toggle_maximize',
  close: 'plugin:window|close',
  isFullscreen: 'plugin:window|is_fullscreen',
  setFullscreen: 'plugin:window|set_fullscreen',
  setSize: 'plugin:window|set_size',
  setPosition: 'plugin:window|set_position',
  center: 'plugin:window|center',
  innerSize: 'plugin:window|inner_size',
  outerPosition: 'plugin:window|outer_position',
  scaleFactor: 'plugin:window|scale_factor',
} as const;

// Window events the shell emits when the window is resized or moved.
export const WINDOW_RESIZED_EVENT = 'zarn://window-resized';
export const WINDOW_MOVED_EVENT = 'zarn://window-moved';
export const SHUTDOWN_STARTED_EVENT = 'zarn://shutdown-started';
export const SHUTDOWN_STAGE_EVENT = 'zarn://shutdown-stage';
