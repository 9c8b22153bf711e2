#pragma once
// The window's part in the page's process: a small WebKit extension, loaded
// from beside the executable, that gives the page process's free memory back
// to the system when the window asks.

namespace zv::shell {

// The folder beside the executable WebKit loads the page's extensions from.
inline constexpr const char* kPageExtensionsDir = "page-extensions";
// The extension's file in it.
inline constexpr const char* kPageMemoryExtension = "libzv-page-memory.so";
// The message that asks the page's process to trim its allocator.
inline constexpr const char* kTrimPageHeapMessage = "zv-trim-heap";
// The message that asks it to let go of what WebKit keeps only to be quicker
// next time (caches, compiled script not running, collected garbage), as
// WebKit itself does when the system runs short of memory, then to trim.
inline constexpr const char* kReleasePageMemoryMessage = "zv-release-memory";

// WebKit's own routine for that, in its script engine's library: the memory
// pressure handler's singleton and its releaseMemory(Critical, Synchronous),
// both arguments one-byte enums. Not among WebKit's documented calls, so
// looked up by these names, which carry the argument types: another form of
// it is not found, and the page then only trims.
inline constexpr const char* kWebKitPressureHandler = "_ZN3WTF21MemoryPressureHandler9singletonEv";
inline constexpr const char* kWebKitReleaseMemory =
    "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE";

}  // namespace zv::shell
