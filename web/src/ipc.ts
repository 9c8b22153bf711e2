// The bridge the window shell injects into the page (top frame only, before
// any page script runs).
//
// invoke(name, args): one command, one JSON argument object. Resolves with the
// command's JSON value (null when it has none). Rejects with an Error whose
// message is the error text, or the `msg`/`message` of an error record, or its
// JSON; the core's error value itself, unchanged, is in `error.value` (see
// errorValue below). An unknown name rejects with "Command {name} not found".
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
//   plugin:updater|check -> null or {rid, currentVersion, version, date, body};
//     plugin:updater|download {rid} (progress as "updater://download-progress"
//     events {rid, event: "Started"|"Progress"|"Finished", data}),
//     plugin:updater|install {rid}; plugin:process|restart.
//
// on(name, fn): listens to an event of the core; returns the function that
// stops listening. Window events: "window://resized" {width, height} and
// "window://moved" {x, y}. Events are held back until the page calls ready().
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

// The core's error value of a rejected invoke (a text or a record).
export function errorValue(e: unknown): unknown {
  if (e && typeof e === 'object' && 'value' in e) return (e as { value: unknown }).value;
  return e instanceof Error ? e.message : e;
}

export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) throw new Error('IPC bridge is not available');
  return (await b.invoke(name, args)) as T;
}
