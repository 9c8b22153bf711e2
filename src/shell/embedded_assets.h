#pragma once
// The interface's files, each one Brotli stream, built into the executable.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::shell {

struct EmbeddedAsset {
  const char* path;  // "/index.html"
  const char* mime;
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t raw_size;
};

std::span<const EmbeddedAsset> embedded_assets();

// The asset at `path`, or nullptr.
const EmbeddedAsset* find_asset(std::string_view path);

// Decompresses an asset; nullopt if its stream is damaged.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace zv::shell
