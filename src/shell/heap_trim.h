#pragma once
// Gives the memory of large IPC messages back to the system once they are
// handled.
#include <cstddef>

namespace zv::shell {

// A message from or to the page of at least this size leads to a trim.
inline constexpr size_t kTrimAfterBytes = size_t{1} << 20;

// Called on the main thread with the size of a message just handled; a large
// one schedules one trim of the allocator's free memory a moment later
// (several large messages in a row share it).
void trim_heap_after(size_t bytes);

}  // namespace zv::shell
