#pragma once
// Gives the memory of the page's messages back to the system once they are
// handled, the window's and the page process's.
#include <cstddef>
#include <functional>

namespace zv::shell {

// Messages from or to the page adding up to this size since the last trim
// lead to one: a single large message, or the smaller ones of a stretch of
// use such as opening a saved chat (start-up to the lock screen, unlocking
// and opening a chat with its history are about 110 KB in all).
inline constexpr size_t kTrimAfterBytes = size_t{32} << 10;

// Counts the bytes of messages handled; true once they add up to
// kTrimAfterBytes since the last trim, and a trim is due.
class TrimTally {
 public:
  bool add(size_t bytes);
  // The trim ran: counting starts again.
  void trimmed() { since_ = 0; }

 private:
  size_t since_ = 0;
};

// Called on the main thread with the size of a message just handled; once the
// messages since the last trim add up to kTrimAfterBytes, one trim of the
// allocator's free memory runs a moment later (the messages that come
// meanwhile share it), and one more a few seconds after that.
void trim_heap_after(size_t bytes);

// A trim is due now, whatever was counted: the page has come up, and the
// start's work in both processes is about to end. Runs a moment later, as
// one due after messages does.
void trim_heap_soon();

// The page's messages and the user's input mark the window busy. Once
// neither has come for this long, the page's process is asked to let go of
// its caches as well (PageTrim::kLetGoOfCaches, twice, at most one pair in
// fifteen seconds). Main thread.
inline constexpr int kQuietBeforeReleaseMs = 2000;
void note_activity();
// Messages smaller than this do not mark the window busy: the page's light,
// regular ones (the runtime's status, checked every few seconds while a chat
// or the dashboard is shown) would otherwise bring a release, and the work
// of compiling again after it, every fifteen seconds of an idle window.
inline constexpr size_t kBusyMessageBytes = 1024;

// What a trim asks of the page's process.
enum class PageTrim {
  // Give its allocator's free memory back.
  kHeap,
  // That, after letting go of what it keeps only to be quicker next time,
  // once all is quiet.
  kLetGoOfCaches,
};

// Also run at each trim: the window asks the page's process to trim (set once
// the webview exists).
void set_page_trim(std::function<void(PageTrim)> trim_page);

}  // namespace zv::shell
