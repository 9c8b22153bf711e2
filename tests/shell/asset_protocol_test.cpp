/*
 * Tests how an asset address from the page becomes a file on disk, or is refused. Scope patterns
 * are first turned into a list of allowed folders, and each address is then decoded and resolved
 * against that list. The main test builds a real tree with files inside and outside the allowed
 * folder and with symlinks, because the answer depends on what exists there. A refusal is an empty
 * optional and gives no reason.
 */
#include "shell/asset_protocol.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "fakes/temp_dir.h"
#include "base/fs_util.h"

namespace zv::shell {
namespace {

namespace fs = std::filesystem;

// What the interface sends for a path: encodeURIComponent of the whole path.
std::string url_of(const std::string& path) {
  std::string out(kAssetPrefix);
  // The byte must be unsigned: isalnum is undefined for negative values, and %02X would print a
  // sign-extended byte with more than two digits. A slash becomes %2F and a space %20.
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(AssetProtocol, ScopeNamesDirectoriesBelowTheResourcesOnly) {
  const fs::path res = "/opt/zv/resources";
  auto dirs = asset_scope_dirs({"$RESOURCE/assets/legal/**", "$RESOURCE/../etc/**", "/etc/**", "$RESOURCE/**",
                                "$RESOURCE/assets/./x/**", "$APPDATA/x/**", "$RESOURCE/assets/legal/*.pdf"},
                               res);
  EXPECT_EQ(dirs, (std::vector<fs::path>{res / "assets" / "legal"}));
}

TEST(AssetProtocol, ServesOnlyPlainFilesOfTheLegalFolder) {
  testing::TempDir tmp;
  const fs::path res = tmp.path() / "resources";
  const fs::path legal = res / "assets" / "legal";
  ASSERT_TRUE(fsx::create_dirs(legal / "sub"));
  // The files that must be refused really exist, so a refusal comes from the scope rules and not
  // from a missing file.
  for (const auto& f : {legal / "about.pdf", legal / "Terms Of #1?.PDF", legal / "sub" / "nested.pdf",
                        res / "assets" / "secret.pdf", tmp.path() / "outside.pdf"}) {
    ASSERT_TRUE(fsx::atomic_write(f, "%PDF-1.4\n", 0644));
  }
  // The link sits in the allowed folder but leads out of it; the next one lies outside and leads
  // in. Both ways must be refused.
  fs::create_symlink(tmp.path() / "outside.pdf", legal / "link.pdf");
  fs::create_directory_symlink(legal, tmp.path() / "legal-link");
  const auto allowed = asset_scope_dirs({"$RESOURCE/assets/legal/**"}, res);
  const std::string l = legal.string();

  struct Case {
    std::string uri;
    std::optional<fs::path> file;
  } cases[] = {
      {url_of(l + "/about.pdf"), legal / "about.pdf"},
      {url_of(l + "/about.pdf") + "#page=2", legal / "about.pdf"},
      {url_of(l + "/Terms Of #1?.PDF"), legal / "Terms Of #1?.PDF"},
      {std::string(kAssetPrefix) + l.substr(1) + "/about.pdf", std::nullopt},  // relative after the host
      {std::string(kAssetPrefix) + l + "/about.pdf", legal / "about.pdf"},     // slashes left unencoded
      {url_of(l + "/../secret.pdf"), std::nullopt},
      {url_of(l + "/./about.pdf"), std::nullopt},
      {url_of(l + "/sub/nested.pdf"), std::nullopt},
      {url_of(l + "/sub"), std::nullopt},
      {url_of(l + "/link.pdf"), std::nullopt},
      {url_of((tmp.path() / "legal-link" / "about.pdf").string()), std::nullopt},  // the folder by another name
      {url_of(l + "/missing.pdf"), std::nullopt},
      {url_of(l + "/"), std::nullopt},
      {url_of(l), std::nullopt},
      {url_of((res / "assets" / "secret.pdf").string()), std::nullopt},
      {url_of(l + "/about.pdf").replace(0, 6, "other:"), std::nullopt},
      {"asset://evil/" + url_of(l + "/about.pdf").substr(kAssetPrefix.size()), std::nullopt},
      {url_of(l + "/about.pdf") + "%", std::nullopt},
      {url_of(l + "/about.pdf") + "%2", std::nullopt},
      {url_of(l + "/about.pdf") + "%zz", std::nullopt},
      {url_of(l + "/about.pdf") + "%00", std::nullopt},
      {std::string(kAssetPrefix), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve_asset_uri(c.uri, allowed);
    EXPECT_EQ(got, c.file) << c.uri;
  }
  // With no allowed folder, even the address that resolved above is refused.
  EXPECT_EQ(resolve_asset_uri(url_of(l + "/about.pdf"), {}), std::nullopt);
}

// The type follows the extension, whatever its case. The last path is merely named "pdf" and has
// no extension, so it gets the generic type.
TEST(AssetProtocol, MimeTypes) {
  EXPECT_STREQ(asset_mime("/r/about.pdf"), "application/pdf");
  EXPECT_STREQ(asset_mime("/r/ABOUT.PDF"), "application/pdf");
  EXPECT_STREQ(asset_mime("/r/notes.txt"), "application/octet-stream");
  EXPECT_STREQ(asset_mime("/r/pdf"), "application/octet-stream");
}

}  // namespace
}  // namespace zv::shell
