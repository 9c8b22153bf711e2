#pragma once
// The interface's files, each one Brotli stream, built into the executable.
#include <cstddef>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Where the interface's build puts the parts of the page that load when first
// used (a panel, a language's texts); everything else is what the page loads
// at start.
inline constexpr std::string_view kLaterPartsPrefix = "/assets/parts/";

// The files the page loads at start decoded ahead, in order, on a thread of
// their own: the window asks for them once its page process has started, and
// decoding the script then would hold up the page and the main thread. The
// later parts are decoded when asked for, so the ones never opened cost no
// memory. Each copy decoded ahead is handed out once; a page loaded again
// decodes anew. Used from one thread.
class DecodedAssets {
 public:
  explicit DecodedAssets(std::span<const EmbeddedAsset> assets);
  ~DecodedAssets();
  DecodedAssets(const DecodedAssets&) = delete;
  DecodedAssets& operator=(const DecodedAssets&) = delete;

  // The asset's bytes, as `decompress` gives them; waits for its turn when
  // it is still being decoded ahead.
  std::optional<std::string> take(const EmbeddedAsset& asset);

 private:
  std::span<const EmbeddedAsset> assets_;
  std::vector<std::future<std::optional<std::string>>> ahead_;
  std::thread worker_;
};

}  // namespace zv::shell
