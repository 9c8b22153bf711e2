/*
 * Checks the legal documents from two sides: the command that turns a document key into a path,
 * and the PDF files themselves. Both tests walk one table of keys and file names, so a document
 * added there is checked in both. The first needs no files, while the second needs the source tree
 * and a finished build.
 */
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <filesystem>
#include <memory>

#include "fakes/fake_app.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

// Keys and file names are not interchangeable: "terms" stands for terms_of_service.pdf.
const std::pair<std::string, std::string> kDocs[] = {{"about", "about.pdf"},
                                                     {"terms", "terms_of_service.pdf"},
                                                     {"privacy_policy", "privacy_policy.pdf"},
                                                     {"ai_disclosure", "ai_disclosure.pdf"},
                                                     {"oss_licenses", "open_source_licenses.pdf"}};

TEST(Legal, KeysMapToResourcePaths) {
  FakeApp f;  // its resource directory has no documents: paths are answered anyway
  for (const auto& [key, file] : kDocs) {
    auto r = f.call("get_legal_asset_url", {{"doc", key}});
    ASSERT_TRUE(r.has_value()) << key;
    EXPECT_EQ(*r, Json((f.root() / "resources" / "assets" / "legal" / file).string()));
  }
  // Keys must match exactly, including case. A file name or a relative path is refused and quoted
  // back.
  for (std::string key : {"Terms", "terms_of_service", "", "about.pdf", "../about"}) {
    auto r = f.call("get_legal_asset_url", {{"doc", key}});
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error(), Json("Unknown legal doc key: " + key));
  }
}

TEST(Legal, ShippedDocumentsOpenAsPdf) {
  // Both the sources and the copy the build puts beside the executables.
  for (fs::path dir : {fs::path(ZV_SOURCE_DIR) / "resources", fs::path(ZV_BINARY_DIR) / "resources"}) {
    for (const auto& [key, file] : kDocs) {
      auto path = dir / "assets" / "legal" / file;
      std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
      // Loading returns null when the file is missing or unreadable.
      ASSERT_TRUE(doc) << path;
      ASSERT_GE(doc->pages(), 1) << path;
      std::unique_ptr<poppler::page> page(doc->create_page(0));
      auto text = page->text().to_utf8();
      // The UTF-8 text comes as a byte array with no terminating zero, so the string is built from
      // its two ends.
      EXPECT_NE(std::string(text.begin(), text.end()).find("Zarn Vantor"), std::string::npos) << path;
    }
  }
}

}  // namespace
}  // namespace zv
