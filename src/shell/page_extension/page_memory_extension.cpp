// Runs in the page's process, loaded by WebKit from the folder the window
// names. Laying out and painting allocate and free through glibc, which keeps
// what was freed: after the start and after opening a chat the page's process
// held 3-5 MB of free pages. The window asks for them back after such a burst
// (it trims its own heap at the same moment), never on a timer of this
// process's own, so an idle page is not woken for it.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/page_memory.h"

namespace {

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), zv::shell::kTrimPageHeapMessage) != 0) return FALSE;
  malloc_trim(0);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}
