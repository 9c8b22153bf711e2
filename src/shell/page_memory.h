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

}  // namespace zv::shell
