/*
 * Finds built-in files by exact path and unpacks them, either ahead on a worker that fulfils one
 * promise per start file or on the caller's thread in take.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

namespace zv::shell {

const EmbeddedAsset* find_asset(std::string_view path) {
  for (const auto& a : embedded_assets()) {
    if (path == a.path) return &a;
  }
  return nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  size_t size = out.size();
  // size enters as the buffer's capacity and returns as the bytes written, so a stream that
  // unpacks to less than raw_size fails too.
  if (BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.raw_size) {
    return std::nullopt;
  }
  return out;
}

DecodedAssets::DecodedAssets(std::span<const EmbeddedAsset> assets) : assets_(assets) {
  std::vector<std::promise<std::optional<std::string>>> promises(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i) {
    // Later parts get an empty future, which keeps ahead_ and assets_ on the same index.
    if (!std::string_view(assets[i].path).starts_with(kLaterPartsPrefix)) ahead_.push_back(promises[i].get_future());
    else ahead_.emplace_back();
  }
  worker_ = std::thread([assets, promises = std::move(promises)]() mutable {
    for (std::size_t i = 0; i < assets.size(); ++i) {
      if (!std::string_view(assets[i].path).starts_with(kLaterPartsPrefix)) promises[i].set_value(decompress(assets[i]));
    }
  });
}

DecodedAssets::~DecodedAssets() {
  if (worker_.joinable()) worker_.join();
}

std::optional<std::string> DecodedAssets::take(const EmbeddedAsset& asset) {
  for (std::size_t i = 0; i < assets_.size(); ++i) {
    // get() leaves the future invalid, so a second take of the same asset falls through to
    // decompress.
    if (assets_[i].brotli == asset.brotli && ahead_[i].valid()) return ahead_[i].get();
  }
  return decompress(asset);
}

}  // namespace zv::shell
