/*
 * Tests the pieces of a month's export: the month key is checked and turned into a label, the two
 * PDFs are hashed into a manifest, and all three go into a ZIP. The archive is judged by the
 * system's own unzip, zipinfo and sha256sum rather than by the code that wrote it, so those tools
 * must be installed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/vault/month_export.h"
#include "fakes/pdf_tools.h"
#include "base/crypto.h"
#include "services/export_renderer/zip_archive.h"

namespace zv::commands::vault {
namespace {

using ::testing::HasSubstr;
using zv::testing::run_command;
using zv::testing::shell_quote;

// The key is trimmed first, Unicode blanks such as U+3000 included, and then needs a
// four-character year and a two-character month from 1 to 12. A plus sign counts as one of those
// characters, so "+202-05" is taken while "-024-05" is not.
TEST(MonthKey, AcceptsYearHyphenMonthOnly) {
  struct Case {
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"2024-05", "2024-05"},
      {" 2024-05\t", "2024-05"},
      {"\u30002024-12\u00a0", "2024-12"},
      {"+202-05", "+202-05"},
      {"2024-+5", "2024-+5"},
      {"2024-5", std::nullopt},
      {"2024-13", std::nullopt},
      {"2024-00", std::nullopt},
      {"24-05", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024_05", std::nullopt},
      {"2o24-05", std::nullopt},
      {"-024-05", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_month_key(c.key), c.want) << c.key;
}

// A key that is no valid month comes back unchanged instead of failing. Times are printed without
// a zone; the manifest adds the Z itself.
TEST(MonthKey, LabelsNameTheMonth) {
  EXPECT_EQ(format_month_label("2024-05"), "May 2024");
  EXPECT_EQ(format_month_label("2025-03"), "March 2025");
  EXPECT_EQ(format_month_label("+202-05"), "May +202");
  EXPECT_EQ(format_month_label("2024-+1"), "January 2024");
  EXPECT_EQ(format_month_label("2024-13"), "2024-13");
  EXPECT_EQ(format_month_label("2024-05-01"), "2024-05-01");
  EXPECT_EQ(epoch_to_iso8601(0), "1970-01-01T00:00:00");
  EXPECT_EQ(epoch_to_iso8601(1714979289), "2024-05-06T07:08:09");
}

TEST(MonthZip, EntriesAreDeflatedInOrderDated1980AndTheManifestVerifies) {
  testing::TempDir dir;
  // One long repetitive text and one of only 20 bytes, to show that small entries are deflated
  // too.
  std::string a(20000, 'a'), b = "interaction document";
  std::string manifest =
      build_manifest("2024-05", 1714979289, crypto::sha256_hex(a), crypto::sha256_hex(b));
  EXPECT_EQ(manifest,
            "# Zarn Vantor -- Export Manifest\n# Month: 2024-05\n# Generated: 2024-05-06T07:08:09Z\n"
            "# App version: v1.1.0\n\n" +
                crypto::sha256_hex(a) + "  vault_a_audit_2024-05.pdf\n" + crypto::sha256_hex(b) +
                "  vault_b_interactions_2024-05.pdf\n\n# Verify with: sha256sum -c manifest.sha256.txt\n");
  auto zip = services::export_renderer::zip_archive::build({{audit_pdf_entry_name("2024-05"), a},
                                                            {interaction_pdf_entry_name("2024-05"), b},
                                                            {std::string(kManifestName), manifest}});
  ASSERT_TRUE(zip.has_value()) << zip.error();
  auto path = dir.path() / "month.zip";
  // The temporary stream closes at the end of this statement, so the file is complete before unzip
  // opens it.
  std::ofstream(path, std::ios::binary) << *zip;

  auto test = run_command("unzip -t " + shell_quote(path));
  EXPECT_EQ(test.status, 0) << test.out;
  auto info = run_command("zipinfo -l " + shell_quote(path)).out;
  size_t pa = info.find("vault_a_audit_2024-05.pdf"), pb = info.find("vault_b_interactions_2024-05.pdf"),
         pm = info.find("manifest.sha256.txt");
  ASSERT_NE(pm, std::string::npos) << info;
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pm);
  for (auto entry_line : {pa, pb, pm}) {
    // Steps back from the name to the start of its line, because the method and date stand before
    // the name.
    auto line_start = info.rfind('\n', entry_line) + 1;
    auto line = info.substr(line_start, entry_line - line_start);
    EXPECT_THAT(line, HasSubstr(" def")) << line;
    EXPECT_THAT(line, HasSubstr("80-Jan-01 00:00")) << line;
  }

  // With --strict, a badly formed checksum line fails the check instead of only giving a warning.
  auto check = run_command("cd " + shell_quote(dir.path()) + " && unzip -q month.zip && sha256sum --strict -c " +
                           std::string(kManifestName));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_THAT(check.out, HasSubstr("vault_a_audit_2024-05.pdf: OK"));
  EXPECT_THAT(check.out, HasSubstr("vault_b_interactions_2024-05.pdf: OK"));
}

}  // namespace
}  // namespace zv::commands::vault
