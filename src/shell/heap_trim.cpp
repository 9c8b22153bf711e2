#include "shell/heap_trim.h"

#include <glib.h>
#include <malloc.h>

#include <algorithm>

namespace zv::shell {

namespace {

// Long enough for the command a message started on a worker to have finished
// with its copies of it.
constexpr guint kTrimDelayMs = 1500;

// The page goes on drawing what a burst brought for a while after its
// messages end (a chat's later parts, the lock screen's dimmer), and frees as
// it goes: one more trim of both once that is done.
constexpr guint kFollowUpMs = 3000;

// Once neither the page's messages nor the user's input have come for this
// long, the page lets go of what it keeps only to be quicker next time (see
// page_memory.h): never in the middle of a stream, of typing or of a burst.
constexpr gint64 kQuietUs = gint64{kQuietBeforeReleaseMs} * 1000;

// Twice, this far apart: what the first lets go of (compiled script no longer
// kept) is garbage only the second collects. With a chat open the second gave
// back about 2 MB more.
constexpr guint kSecondReleaseMs = 1500;

// At most one such pair in this long: someone at work pauses often, and each
// pair costs the page some 50 ms, and the next moment its compiled script.
constexpr gint64 kReleaseEveryUs = 15'000'000;

bool pending = false;
TrimTally tally;
std::function<void(PageTrim)> page_trim;
guint follow_up = 0;

gint64 last_activity = 0;
gint64 last_release = 0;
guint idle = 0;
bool second_due = false;

void trim_both(PageTrim how = PageTrim::kHeap) {
  malloc_trim(0);
  if (page_trim) page_trim(how);
}

gboolean run_idle(gpointer) {
  idle = 0;
  gint64 now = g_get_monotonic_time();
  gint64 wait = std::max(last_activity + kQuietUs, second_due ? 0 : last_release + kReleaseEveryUs) - now;
  if (wait > 0) {
    idle = g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(wait / 1000) + 1, run_idle, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }
  trim_both(PageTrim::kLetGoOfCaches);
  if (second_due) {
    second_due = false;
  } else {
    last_release = now;
    second_due = true;
    idle = g_timeout_add_full(G_PRIORITY_LOW, kSecondReleaseMs, run_idle, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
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
  if (bytes >= kBusyMessageBytes) note_activity();
  if (tally.add(bytes)) schedule_trim();
}

void trim_heap_soon() {
  note_activity();
  schedule_trim();
}

// Activity arms the release, once; the timer itself waits out any activity
// that comes meanwhile, so a stream of messages costs no more than a store.
// Activity between the two releases of a pair drops the second: the next
// quiet brings a pair of its own.
void note_activity() {
  last_activity = g_get_monotonic_time();
  if (second_due) {
    second_due = false;
    if (idle != 0) g_source_remove(idle);
    idle = 0;
  }
  if (idle == 0) idle = g_timeout_add_full(G_PRIORITY_LOW, kQuietBeforeReleaseMs, run_idle, nullptr, nullptr);
}

void set_page_trim(std::function<void(PageTrim)> trim_page) { page_trim = std::move(trim_page); }

}  // namespace zv::shell
