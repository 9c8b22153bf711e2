#pragma once
// Where the runtime keeps its model files, and the space left there.
#include <cstdint>
#include <string>

namespace zv::services::ai_runtime {

// OLLAMA_MODELS when set and not blank, else $HOME/.ollama/models, else
// "unknown". Nothing on disk is examined.
std::string storage_path();

// Bytes available to unprivileged users on the file system holding `path`;
// 0 on any failure.
uint64_t free_space(const std::string& path);

}  // namespace zv::services::ai_runtime
