#include "shell/heap_trim.h"

#include <glib.h>
#include <malloc.h>

namespace zv::shell {

namespace {

// Long enough for the command a message started on a worker to have finished
// with its copies of it.
constexpr guint kTrimDelayMs = 1500;

bool pending = false;
TrimTally tally;

}  // namespace

bool TrimTally::add(size_t bytes) {
  since_ = bytes > kTrimAfterBytes - since_ ? kTrimAfterBytes : since_ + bytes;
  return since_ >= kTrimAfterBytes;
}

// A message is parsed and copied on the main thread and a worker, and glibc
// keeps what they free at the top of the heap and in free chunks between live
// ones. A large message leaves megabytes so, and so does the work behind the
// smaller ones: opening a saved chat left about 2 MB free but kept. Trimming
// after traffic, never on a timer of its own, costs an idle window nothing,
// and returns the free pages of every arena (the arenas themselves are capped
// at start).
void trim_heap_after(size_t bytes) {
  if (!tally.add(bytes) || pending) return;
  pending = true;
  g_timeout_add_full(G_PRIORITY_LOW, kTrimDelayMs,
                     [](gpointer) -> gboolean {
                       pending = false;
                       tally.trimmed();
                       malloc_trim(0);
                       return G_SOURCE_REMOVE;
                     },
                     nullptr, nullptr);
}

}  // namespace zv::shell
