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
  if (BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.raw_size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace zv::shell
