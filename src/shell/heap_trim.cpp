#include "shell/heap_trim.h"

#include <glib.h>
#include <malloc.h>

namespace zv::shell {

namespace {

// Long enough for the command a message started on a worker to have finished
// with its copies of it.
constexpr guint kTrimDelayMs = 1500;

// The page goes on drawing what a burst brought for a while after its
// messages end (a chat's later parts, the lock screen's dimmer), and frees as
// it goes: one more trim of both once that is done.
constexpr guint kFollowUpMs = 3000;

bool pending = false;
TrimTally tally;
std::function<void()> page_trim;
guint follow_up = 0;

void trim_both() {
  malloc_trim(0);
  if (page_trim) page_trim();
}

gboolean run_trim(gpointer) {
  pending = false;
  tally.trimmed();
  trim_both();
  if (follow_up != 0) g_source_remove(follow_up);
  follow_up = g_timeout_add_full(G_PRIORITY_LOW, kFollowUpMs,
                                 [](gpointer) -> gboolean {
                                   follow_up = 0;
                                   // A burst that came meanwhile brings its own.
                                   if (!pending) trim_both();
                                   return G_SOURCE_REMOVE;
                                 },
                                 nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void schedule_trim() {
  if (pending) return;
  pending = true;
  g_timeout_add_full(G_PRIORITY_LOW, kTrimDelayMs, run_trim, nullptr, nullptr);
}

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
// at start). The page's process is asked at the same moments: its traffic
// with the window marks a burst of its own work too (the start, a chat
// opened, a turn), and what it freed meanwhile would stay with it.
void trim_heap_after(size_t bytes) {
  if (tally.add(bytes)) schedule_trim();
}

void trim_heap_soon() { schedule_trim(); }

void set_page_trim(std::function<void()> trim_page) { page_trim = std::move(trim_page); }

}  // namespace zv::shell
