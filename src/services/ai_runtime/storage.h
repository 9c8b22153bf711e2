#pragma once
// Where the runtime keeps its model files, and the space left there.
#include <cstdint>
#include <optional>
#include <string>

namespace zv::services::ai_runtime {

// OLLAMA_MODELS when set and not blank, else $HOME/.ollama/models, else
// "unknown". Nothing on disk is examined.
std::string storage_path();

// Bytes available to unprivileged users on the file system holding `path`;
// 0 on any failure.
uint64_t free_space(const std::string& path);

// The free space where `path` is, or is to be made: that of `path` itself
// when it exists, else of the nearest folder above it that does (a folder not
// made yet takes its room from the disk of the one it is made in).
struct FreeSpaceAt {
  std::string folder;  // where it was measured
  uint64_t bytes = 0;  // available to unprivileged users; 0 on a full disk
};

// Nothing when no folder on the way can be measured: `path` is not absolute,
// longer than a path may be, or holds a NUL.
std::optional<FreeSpaceAt> free_space_nearest(const std::string& path);

}  // namespace zv::services::ai_runtime
