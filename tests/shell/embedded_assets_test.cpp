#include "shell/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/fs_util.h"

namespace zv::shell {
namespace {

TEST(EmbeddedAssets, EachEntryDecodesToTheBuiltInterfaceFile) {
  const std::filesystem::path dist = std::filesystem::path(ZV_SOURCE_DIR) / "web" / "dist";
  std::set<std::string> paths;
  for (const auto& asset : embedded_assets()) {
    paths.insert(asset.path);
    auto decoded = decompress(asset);
    ASSERT_TRUE(decoded) << asset.path;
    auto built = fsx::read_file(dist / std::string(asset.path).substr(1));
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*decoded, *built) << asset.path;
    EXPECT_EQ(decoded->size(), asset.raw_size);
    // A file of a few bytes (a language with no texts yet) or a font (compressed already) gains nothing.
    if (asset.raw_size > 1024 && !std::string_view(asset.path).ends_with(".woff2")) {
      EXPECT_LT(asset.brotli_size, asset.raw_size) << asset.path;
    }
  }
  // Every file of the build, the parts the page loads later among them.
  std::set<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) files.insert("/" + e.path().lexically_relative(dist).generic_string());
  }
  EXPECT_EQ(paths, files);
  EXPECT_TRUE(paths.contains("/index.html"));
  EXPECT_TRUE(std::ranges::any_of(paths, [](const std::string& p) { return p.starts_with(kLaterPartsPrefix); }));
}

TEST(EmbeddedAssets, ServedWithTheirMimeTypes) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {{"/index.html", "text/html; charset=utf-8"},
               {"/assets/index.js", "text/javascript; charset=utf-8"},
               {"/assets/index.css", "text/css; charset=utf-8"}};
  for (const auto& c : cases) {
    const auto* a = find_asset(c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_STREQ(a->mime, c.mime);
  }
  EXPECT_EQ(find_asset("/assets/../index.html"), nullptr);
  EXPECT_EQ(find_asset("/"), nullptr);
}

// The page's index with its compressed stream cut in half; `broken` holds
// the bytes it points at.
EmbeddedAsset cut_in_half(std::string& broken) {
  const auto* a = find_asset("/index.html");
  EXPECT_NE(a, nullptr);
  if (a == nullptr) return {};
  broken.assign(reinterpret_cast<const char*>(a->brotli), a->brotli_size / 2);
  EmbeddedAsset cut = *a;
  cut.brotli = reinterpret_cast<const unsigned char*>(broken.data());
  cut.brotli_size = broken.size();
  return cut;
}

TEST(EmbeddedAssets, ADamagedStreamIsRefused) {
  std::string broken;
  EXPECT_FALSE(decompress(cut_in_half(broken)));
}

// Decoded ahead or on the spot, each request gets the same bytes: the first
// from the copy decoded ahead, a page loaded again from a fresh decode, and a
// damaged stream is still refused.
TEST(EmbeddedAssets, DecodedAheadTheyComeOutAsDecompressGivesThem) {
  DecodedAssets ahead(embedded_assets());
  for (const auto& asset : embedded_assets()) {
    auto expected = decompress(asset);
    ASSERT_TRUE(expected) << asset.path;
    for (int request = 0; request < 2; ++request) {
      auto served = ahead.take(asset);
      ASSERT_TRUE(served) << asset.path << " request " << request;
      EXPECT_EQ(*served, *expected) << asset.path << " request " << request;
    }
  }
  std::string broken;
  EXPECT_FALSE(ahead.take(cut_in_half(broken)));
}

}  // namespace
}  // namespace zv::shell
