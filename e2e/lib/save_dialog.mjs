// Answers the desktop's save dialog (a GTK file chooser on the virtual
// display) the way a user would: type a path, press Enter. The page cannot
// answer this dialog itself.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, waitFor } from './harness.mjs';

// Each call has a deadline of its own: `windowactivate --sync` waits for the
// window manager, and a call that never returns would stall the whole journey.
const xdo = (...args) =>
  execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 15000, killSignal: 'SIGKILL' });

function visibleWindows() {
  try {
    return xdo('search', '--onlyvisible', '--name', '').split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

function isFileChooser(win) {
  try {
    return execFileSync('xprop', ['-id', win, 'WM_WINDOW_ROLE'], { encoding: 'utf8', timeout: 15000, killSignal: 'SIGKILL' })
      .includes('GtkFileChooserDialog');
  } catch {
    return false; // gone meanwhile
  }
}

const fileChooser = () => visibleWindows().find(isFileChooser) ?? null;

// The whole virtual display, dialogs and all, as a PNG under e2e/artifacts/
// (the driver's screenshots hold the page only). The system's Python, whose
// GTK bindings read the screen.
const SCREEN_SHOT = `import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], 'png', [], [])`;

export function saveScreen(name) {
  execFileSync('/usr/bin/python3', ['-c', SCREEN_SHOT, join(ARTIFACTS, name)], { stdio: 'ignore', timeout: 15000, killSignal: 'SIGKILL' });
}

// Every save dialog on the display (there should never be more than one).
export const fileChoosers = () => visibleWindows().filter(isFileChooser);

// Every dialog on the display (a message or the save dialog), by the type the
// window manager reads.
export function dialogWindows() {
  return visibleWindows().filter((win) => {
    try {
      return execFileSync('xprop', ['-id', win, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8', timeout: 15000, killSignal: 'SIGKILL' })
        .includes('_NET_WM_WINDOW_TYPE_DIALOG');
    } catch {
      return false; // gone meanwhile
    }
  });
}

// Waits for the save dialog and answers its window id.
export async function waitForSaveDialog(timeoutMs = 30000) {
  let dialog = null;
  await waitFor(async () => (dialog = fileChooser()) !== null, timeoutMs, 'the save dialog');
  return dialog;
}

// Answers the dialog `win` with `path` as a user would, once, whether or not
// it is still there: a dialog that was closed meanwhile takes nothing.
export function tryAnswerSaveDialog(win, path) {
  try {
    xdo('windowactivate', '--sync', win);
    xdo('key', '--clearmodifiers', 'ctrl+a');
    xdo('type', '--delay', '5', path);
    xdo('key', 'Return');
    return true;
  } catch {
    return false; // the window is gone
  }
}

// Asks the window manager to close `win` as a taskbar does
// (_NET_CLOSE_WINDOW), through the display's own library. A window that is
// gone meanwhile takes nothing, and no other window does.
const NET_CLOSE = `import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x.XFlush.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
ev = XEvent()
ev.xclient.type = 33
ev.xclient.window = int(sys.argv[1])
ev.xclient.message_type = x.XInternAtom(d, b'_NET_CLOSE_WINDOW', 0)
ev.xclient.format = 32
ev.xclient.data[1] = 2
x.XSendEvent(d, x.XDefaultRootWindow(d), 0, (1 << 19) | (1 << 20), ctypes.byref(ev))
x.XFlush(d)`;

export function closeByWindowManager(win) {
  execFileSync('/usr/bin/python3', ['-c', NET_CLOSE, win], { stdio: 'ignore', timeout: 15000, killSignal: 'SIGKILL' });
}

// Cancels the save dialog `win` with Escape, as a user would, and waits for
// it to close. Escape is pressed once: a busy app may take seconds to close
// the dialog, and a second Escape pressed meanwhile lands in the window
// beneath once the dialog is gone (where it closes the page's viewer). A
// dialog still there after a while (the key pressed the moment it mapped is
// lost) is closed by the window manager, which reaches that dialog or
// nothing.
export async function cancelSaveDialog(win, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  try {
    xdo('windowactivate', '--sync', win);
    xdo('key', 'Escape');
  } catch {
    // The dialog went away meanwhile, or the display was slow to answer.
  }
  let wait = 2000;
  while (Date.now() < deadline) {
    try {
      await waitFor(async () => !visibleWindows().includes(win), Math.min(wait, Math.max(0, deadline - Date.now())), 'the save dialog to close');
      return;
    } catch {
      wait = Math.min(wait * 2, 10000);
    }
    try {
      closeByWindowManager(win);
    } catch {
      // The display was slow to answer: asked again after the next wait.
    }
  }
  throw new Error('the save dialog did not close');
}

// The title the dialog `win` shows, as the window manager reads it (its
// first 64 KiB).
export function saveDialogTitle(win) {
  const line = execFileSync('xprop', ['-len', '65536', '-id', win, '_NET_WM_NAME'], { encoding: 'utf8', timeout: 15000, killSignal: 'SIGKILL' });
  const m = /= "(.*)"\s*$/.exec(line);
  return m ? m[1].replace(/\\(["\\])/g, '$1') : null;
}

// Waits for the save dialog and saves to `path` (a new file in an existing
// folder), then for the file to be written. Call it while the click that
// opens the dialog is pending. With `typed`, that is typed instead (a bare
// name saves in the folder the dialog shows).
export async function answerSaveDialog(path, timeoutMs = 30000, { typed = path } = {}) {
  let dialog = null;
  await waitFor(async () => (dialog = fileChooser()) !== null, timeoutMs, 'the save dialog');
  await typeIntoSaveDialog(dialog, typed, () => visibleWindows().includes(dialog), timeoutMs);
  try {
    await waitFor(async () => existsSync(path), timeoutMs, `the file ${path}`);
  } catch (e) {
    try { saveScreen('save-dialog-failure.png'); } catch { /* no capture */ }
    throw e;
  }
}

// Types `path` into the save dialog `win` and accepts it, until `open()`
// says the dialog is gone. The name field may not take keys the moment the
// window maps, and under load the dialog may take a while to close: the path
// is typed again only while the dialog is still there.
async function typeIntoSaveDialog(win, path, open, timeoutMs) {
  const deadline = Date.now() + Math.max(timeoutMs, 60000);
  let wait = 5000;
  while (Date.now() < deadline) {
    try {
      // Real (XTEST) key presses to the focused dialog: toolkits ignore
      // events sent to a window directly.
      xdo('windowactivate', '--sync', win);
      xdo('key', '--clearmodifiers', 'ctrl+a');
      xdo('type', '--delay', '5', path);
      xdo('key', 'Return');
    } catch {
      // The dialog went away meanwhile, or the display was slow to answer.
    }
    try {
      await waitFor(async () => !open(), Math.min(wait, Math.max(0, deadline - Date.now())), 'the save dialog to close');
      return;
    } catch {
      wait = Math.min(wait * 2, 15000); // still open: typed too early, or slow to close
    }
  }
  throw new Error('the save dialog did not take the path');
}
