#include "shell/heap_trim.h"

#include <glib.h>
#include <malloc.h>

namespace zv::shell {

namespace {

// Long enough for the command a message started on a worker to have finished
// with its copies of it.
constexpr guint kTrimDelayMs = 1500;

bool pending = false;

}  // namespace

// A large message is parsed and copied on the main thread and a worker, and
// glibc keeps what they free at the top of the heap and in free chunks
// between live ones; trimming after the rare large message returns the free
// pages of every arena (the arenas themselves are capped at start).
void trim_heap_after(size_t bytes) {
  if (bytes < kTrimAfterBytes || pending) return;
  pending = true;
  g_timeout_add_full(G_PRIORITY_LOW, kTrimDelayMs,
                     [](gpointer) -> gboolean {
                       pending = false;
                       malloc_trim(0);
                       return G_SOURCE_REMOVE;
                     },
                     nullptr, nullptr);
}

}  // namespace zv::shell
