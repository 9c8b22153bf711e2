// The bridge the window shell injects into the page (top frame only, before
// any page script runs).
//
// invoke(name, args): one command, one JSON argument object. Resolves with the
// command's JSON value (null when it has none). Rejects with an Error whose
// message is the error text, or the `msg`/`message` of an error record, or its
// JSON; the core's error value itself, unchanged, is in `error.value`. An
// unknown name rejects with "Command {name} not found".
//
// The shell's own commands are called as "plugin:<plugin>|<command>" and are
// limited by the window's capability (anything else is refused):
//   plugin:window|minimize, toggle_maximize, close, center, is_fullscreen,
//     set_fullscreen {value}, set_size {width, height}, set_position {x, y}
//     (logical pixels; {type: "Physical"} for physical), inner_size,
//     outer_position, scale_factor ({width, height} and {x, y} answers are in
//     physical pixels), and the other window queries;
//   plugin:dialog|save {title?, defaultPath?, filters?: [{name, extensions}]}
//     -> chosen path or null; plugin:dialog|message {title?, message,
//     okButtonLabel?, cancelButtonLabel?} -> whether OK was chosen;
//     plugin:dialog|dismiss: the open dialog (one at most; a second request
//     answers as dismissed) closes as dismissed;
//   plugin:updater|check -> null or {rid, currentVersion, version, date, body};
//     plugin:updater|download {rid} (progress as "updater://download-progress"
//     events {rid, event: "Started"|"Progress"|"Finished", data}),
//     plugin:updater|install {rid}; plugin:process|restart.
//
// on(name, fn): listens to an event of the core; returns the function that
// stops listening. Window events: WINDOW_RESIZED_EVENT {width, height} and
// WINDOW_MOVED_EVENT {x, y}, in physical pixels. Events are held back until
// the page calls ready().
//
// ready(): the page has attached its listeners; queued events follow.
//
// Elements marked data-app-drag-region move the frameless window when
// dragged (a double click toggles maximize); controls inside them do not.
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

// A benchmark that sets window.__ipcTrace to an array reads each command's
// round trip from it: [name, start, end] in page milliseconds.
type TraceWindow = Window & { __ipcTrace?: [string, number, number][] };

export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new Error('IPC bridge is not available');
  const trace = (window as TraceWindow).__ipcTrace;
  const start = trace ? performance.now() : 0;
  try {
    return (await b.invoke(name, args)) as T;
  } catch (e) {
    throw coreErrorValue(e);
  } finally {
    if (Array.isArray(trace)) trace.push([name, start, performance.now()]);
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

// The address under which the shell serves a file of its asset scope (the
// legal documents among the resources); other files are never served.
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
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
// A link the shell was asked to open in a new window and the core's opener
// refused: {reason}.
export const LINK_NOT_OPENED_EVENT = 'zarn://link-not-opened';
export const SHUTDOWN_STAGE_EVENT = 'zarn://shutdown-stage';
