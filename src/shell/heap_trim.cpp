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

// A large message is parsed and copied on several threads, each of which
// allocates from an arena of its own, and glibc keeps what they free. Capping
// the arenas would make the idle pools' threads share and contend for few;
// trimming after the rare large message instead returns the free pages of
// every arena, whichever thread freed them.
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
