// Runs in the page's process, loaded by WebKit from the folder the window
// names. Laying out and painting allocate and free through glibc, which keeps
// what was freed: after the start and after opening a chat the page's process
// held 3-5 MB of free pages. The window asks for them back after such a burst
// (it trims its own heap at the same moment), never on a timer of this
// process's own, so an idle page is not woken for it.
//
// Once all has been quiet after a burst, the window asks for more: WebKit
// keeps caches, compiled script and garbage not yet collected so that the
// next moment is quicker, and lets go of them itself only when the system
// runs short of memory. With a chat open that is 6-8 MB the page holds while
// nobody uses it. The routine WebKit runs then is looked up by name (see
// page_memory.h); with a WebKit without it the page keeps those caches.
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/page_memory.h"

namespace {

using HandlerSingleton = void* (*)();
using ReleaseMemory = void (*)(void* handler, bool critical, bool synchronous);

struct WebKitRelease {
  HandlerSingleton singleton = nullptr;
  ReleaseMemory release = nullptr;
};

const WebKitRelease& webkit_release() {
  static const WebKitRelease found = [] {
    WebKitRelease r;
    r.singleton = reinterpret_cast<HandlerSingleton>(dlsym(RTLD_DEFAULT, zv::shell::kWebKitPressureHandler));
    r.release = reinterpret_cast<ReleaseMemory>(dlsym(RTLD_DEFAULT, zv::shell::kWebKitReleaseMemory));
    return r;
  }();
  return found;
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, zv::shell::kReleasePageMemoryMessage) == 0) {
    const auto& w = webkit_release();
    // Critical: everything that can be rebuilt; synchronous: done before the trim.
    if (w.singleton && w.release) w.release(w.singleton(), true, true);
  } else if (std::strcmp(name, zv::shell::kTrimPageHeapMessage) != 0) {
    return FALSE;
  }
  malloc_trim(0);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}
