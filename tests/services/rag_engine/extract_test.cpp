#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "services/rag_engine/extract.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = fs::path(ZV_SOURCE_DIR) / "tests/services/rag_engine/fixtures";

// An archive built in memory from (name, content) members, stored or deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members, const char* password = nullptr) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : members) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (password) zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, password);
  }
  zip_close(z);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

// A minimal workbook: one sheet per (name, sheet XML body).
std::string make_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& shared) {
  std::string wb = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
  std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  std::vector<std::pair<std::string, std::string>> members;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    members.emplace_back("xl/worksheets/sheet" + n + ".xml",
                         "<worksheet><sheetData>" + sheets[i].second + "</sheetData></worksheet>");
  }
  members.emplace_back("xl/workbook.xml", wb + "</sheets></workbook>");
  members.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  if (!shared.empty()) members.emplace_back("xl/sharedStrings.xml", "<sst>" + shared + "</sst>");
  return make_zip(members);
}

// Every fixture was made by a tool that writes its format (see the
// fixtures' README); each must give exactly this text or this error.
TEST(Extract, RealDocumentsOfEveryType) {
  const std::string stores =
      "Sheet: Data\nitem\tcost\nrope\t12.5\nlamp\t40\n\nSheet: Notes\nchecked by the harbour master";
  struct Case {
    const char* file;
    bool ok;
    std::string expected;
  } cases[] = {
      {"notes.txt", true, "Harbour notes\nThe tide tables are kept in the harbour office.\n"},
      {"ports.csv", true, "city,population\nOslo,709000\nBergen,291000\n"},
      {"vessel.json", true, "{\"vessel\": \"Aurora\", \"berths\": [3, 4]}\n"},
      {"mooring.md", true, "# Mooring guide\n\nUse *two* bow lines in a storm.\n"},
      {"speed.py", true, "def knots(speed_ms):\n    return speed_ms * 1.94384\n"},
      // Runs keep their own spaces and the join adds one; entities stay as written.
      {"log.docx", true,
       "Lighthouse log The lighthouse keeper stores the spare lenses in the blue cabinet. Fuel for the lamp  "
       "arrives on Tuesdays  &amp; Fridays."},
      {"stores.xlsx", true, stores},
      {"stores.xls", true, stores},
      {"briefing.pptx", true, "Storm briefing\n\nClose the harbour gate at gale force eight"},
      // The list bullet is the font's private-use glyph, as poppler reports it.
      {"guide.pdf", true,
       "Pier guide\nVisitors must wear a life jacket beyond the yellow line.\n   \xEF\x82\x95 Check the ropes at dawn"},
      // body, h1, p, li and the p inside li each contribute their text.
      {"guide.html", true,
       "Pier guide Visitors must wear a life jacket beyond the yellow line. Check the ropes at dawn Pier guide "
       "Visitors must wear a life jacket beyond the yellow line. Check the ropes at dawn Check the ropes at dawn"},
      {"bundle.zip", true,
       "--- berths.txt ---\nBerth 4 is reserved for the ferry.\n\n\n--- stores.xlsx / Sheet: Data ---\nitem\tcost\n"
       "rope\t12.5\nlamp\t40\n\n--- stores.xlsx / Sheet: Notes ---\nchecked by the harbour master"},
      {"scanned.pdf", false, "PDF has no extractable text layer (may be a scanned image)"},
      {"locked.pdf", false, "PDF extraction failed: the document is encrypted and needs a password"},
      {"garbage.pdf", false, "PDF extraction failed: error: Couldn't read xref table"},
      {"locked.zip", false, "Could not read ZIP entry 0: No password provided"},
      {"truncated.docx", false, "Could not open DOCX: Not a zip archive"},
      {"fake.xlsx", false,
       "Could not parse spreadsheet: not a workbook (neither an Excel 97-2003 nor an Office Open XML file)"},
  };
  for (const auto& c : cases) {
    auto r = extract_text(kFixtures / c.file);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.file << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.file;
    } else {
      ASSERT_FALSE(r.has_value()) << c.file << ": " << *r;
      EXPECT_EQ(r.error(), c.expected) << c.file;
    }
  }
}

// LibreOffice's RTF carries font, style and list tables: the stripping rule
// skips only up to the first closing brace of a skipped group, so later font
// and style names and the list tables' escaped bytes come before the body.
TEST(Extract, RealRtfKeepsItsBodyLast) {
  auto r = extract_text(kFixtures / "pier.rtf");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->rfind("Symbol;Arial;DejaVu Serif;", 0), 0u) << *r;
  EXPECT_TRUE(r->ends_with(
      "Default Page Style; Pier guide Visitors must wear a life jacket beyond the yellow line. ? Check the ropes at dawn"))
      << *r;
}

TEST(Extract, FileNamesAndReadErrors) {
  testing::TempDir dir;
  testing::spit(dir.path() / "REPORT.TXT", "upper");
  testing::spit(dir.path() / "empty.txt", "");
  testing::spit(dir.path() / "spaces.md", "   ");
  testing::spit(dir.path() / "bad.txt", std::string("a\xFF" "b"));
  struct Case {
    const char* name;
    bool ok;
    std::string expected;
  } cases[] = {
      {"REPORT.TXT", true, "upper"},
      {"empty.txt", true, ""},
      {"spaces.md", true, "   "},
      {"bad.txt", true, "a\xEF\xBF\xBD" "b"},
      {"notes", false, "Unsupported file type: ."},
      {".bashrc", false, "Unsupported file type: ."},
      {"archive.tar.gz", false, "Unsupported file type: .gz"},
      {"missing.pdf", false, "Could not read file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = extract_text(dir.path() / c.name);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.expected) << c.name;
    }
  }
}

TEST(Extract, XmlTextNodes) {
  struct Case {
    std::string xml, tag, expected;
  } cases[] = {
      {"<w:t>a</w:t><w:t></w:t><w:t>b", "w:t", "a"},
      {"<w:t>Hello</w:t><w:t xml:space=\"preserve\"> world</w:t>", "w:t", "Hello  world"},
      {"<w:t>fish &amp; chips</w:t>", "w:t", "fish &amp; chips"},
      // The marker also opens longer names; the content then runs to the next closing marker.
      {"<w:tab/><w:t>x</w:t>", "w:t", "<w:t>x"},
      {"<a:t>", "a:t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_xml_text_nodes(c.xml, c.tag), c.expected) << c.xml;
}

TEST(Extract, RtfMarkup) {
  struct Case {
    std::string rtf, expected;
  } cases[] = {
      {"{\\rtf1{\\fonttbl{\\f0 Helvetica;}}\\pard Hello\\par World\\'21 caf\\'e9}", "Hello World! caf"},
      // The skip flag ends at the first closing brace: later font names leak.
      {"{\\fonttbl{\\f0 Arial;}{\\f1 Times;}}Body", "Times;Body"},
      {"{\\info{\\title Secret}}Shown", "Shown"},
      {"Quote\\u8217's end\\line next", "Quote's end next"},
      {"tab\\tab x \\{brace\\} \\\\ \\~end", "tabx brace end"},
      {"hex \\'4a\\'+9\\'zz done", "hex J done"},
      {"end\\'", std::string("end\0", 4)},
      {"non-ASCII caf\xC3\xA9 dropped", "non-ASCII caf dropped"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_rtf(c.rtf), c.expected) << c.rtf;
}

TEST(Extract, HtmlSelectsEachElementOnce) {
  struct Case {
    std::string html, expected;
  } cases[] = {
      {"<html><body><p>Hi</p></body></html>", "Hi Hi"},
      {"<p>a\n\n  b", "a b a b"},
      {"<div><p>x</p></div>", "x x x"},
      {"<body><script>var s = 1;</script><p>t</p></body>", "var s = 1; t t"},
      {"<body><table><tr><td>c1</td><th>h</th></tr></table></body>", "c1 h c1 h"},
      {"<html><head><title>only head</title></head></html>", ""},
      // The bytes were decoded as UTF-8 already; a declared charset changes nothing.
      {"<html><head><meta charset=\"iso-8859-1\"></head><body><p>caf\xC3\xA9</p></body></html>",
       "caf\xC3\xA9 caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_text(c.html), c.expected) << c.html;
  testing::TempDir dir;
  testing::spit(dir.path() / "empty.htm", "<html><head><title>t</title></head><body> </body></html>");
  EXPECT_EQ(extract_text(dir.path() / "empty.htm").error(), "HTML has no readable text content");
}

TEST(Extract, ZipArchives) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> members;
    bool ok;
    std::string expected;
  } cases[] = {
      {{{"a.txt", "x"}, {"b.md", "   "}}, true, "--- a.txt ---\nx"},
      {{{"doc.pdf", "%PDF-1.4"}}, false, "ZIP archive contains no indexable text content"},
      {{{"dir/", ""}, {"dir/c.py", "print(1)"}, {"d.docx", "zz"}}, true, "--- dir/c.py ---\nprint(1)"},
      {{{"s.xlsx", make_xlsx({{"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>v</t></is></c></row>"}}, "")}},
       true,
       "--- s.xlsx / Sheet: S ---\nv"},
  };
  for (const auto& c : cases) {
    auto r = extract_bytes("zip", make_zip(c.members));
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  EXPECT_EQ(extract_bytes("zip", "not a zip").error().rfind("Could not open ZIP archive: ", 0), 0u);
  EXPECT_EQ(extract_bytes("zip", make_zip({{"a.txt", "x"}}, "pw")).error(),
            "Could not read ZIP entry 0: No password provided");
}

TEST(Extract, ZipMembersAreReadOnlyUpToTheCap) {
  std::string big(5000, 'z');
  auto bytes = make_zip({{"big.txt", big}, {"small.txt", "ok"}});
  auto zip = ZipReader::open(bytes);
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(zip->read(0, 4999).error(), kTooLarge);
  EXPECT_EQ(zip->read(0, 5000).value(), big);
  EXPECT_EQ(zip->read(1, 2).value(), "ok");
}

TEST(Extract, SpreadsheetLayout) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> sheets;
    std::string shared;
    bool ok;
    std::string expected;
  } cases[] = {
      // B2 is empty: the row keeps its tab.
      {{{"Data", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                 "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"/></row>"}},
       "<si><t>a</t></si><si><r><t>b</t></r></si><si><t>c</t></si>",
       true,
       "Sheet: Data\na\tb\nc\t"},
      // The range starts at the first used cell, not at A1.
      {{{"Off", "<row r=\"3\"><c r=\"C3\"><v>1.5</v></c><c r=\"E3\" t=\"b\"><v>1</v></c></row>"
                "<row r=\"4\"><c r=\"D4\" t=\"e\"><v>#DIV/0!</v></c></row>"}},
       "",
       true,
       "Sheet: Off\n1.5\t\ttrue\n\t#DIV/0!\t"},
      {{{"Empty", ""}, {"Num", "<row><c><v>1E+21</v></c><c><v>0.1</v></c><c t=\"str\"><v>f</v></c></row>"}},
       "",
       true,
       "Sheet: Num\n1000000000000000000000\t0.1\tf"},
      {{{"Empty", ""}}, "", false, "Spreadsheet has no readable data"},
  };
  for (const auto& c : cases) {
    auto r = extract_bytes("xlsx", make_xlsx(c.sheets, c.shared));
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  // The format comes from the content: an .xls holding OOXML is read as such.
  auto r = extract_bytes("xls", make_xlsx({{"X", "<row><c t=\"inlineStr\"><is><t>y</t></is></c></row>"}}, ""));
  EXPECT_EQ(r.value(), "Sheet: X\ny");
}

}  // namespace
}  // namespace zv::services::rag_engine::ingest
