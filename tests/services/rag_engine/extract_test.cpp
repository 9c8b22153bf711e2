#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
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
std::string make_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets, const std::string& shared,
                      const std::string& styles = "") {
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
  if (!styles.empty()) members.emplace_back("xl/styles.xml", "<styleSheet>" + styles + "</styleSheet>");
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
      // Runs join as written, a line per paragraph, entities decoded.
      {"log.docx", true,
       "Lighthouse log\nThe lighthouse keeper stores the spare lenses in the blue cabinet.\n"
       "Fuel for the lamp arrives on Tuesdays & Fridays."},
      // Table cells are paragraphs; a tab and a break show as such, and no
      // markup of the table reaches the text.
      {"tides.docx", true, "Tide table <spring> & \"neap\"\nHigh\n06:12\nLow\n12:40\nBerth\tA\nsecond line"},
      // Formula results as Calc's own CSV export of the file shows them: a
      // boolean result in a General cell is 1 or 0.
      {"calc.xls", true,
       "Sheet: Calc\nqty\tprice\ttotal\tcheck\tsize\tday\t\n3\t2.5\t7.5\t1\tbig\t2024-05-06\t07:30:00\n"
       "4\t0\t#DIV/0!\t0\t0\t2024-05-06 13:45:00\t"},
      {"calc.xlsx", true,
       "Sheet: Calc\nqty\tprice\ttotal\tcheck\tsize\tday\t\n3\t2.5\t7.5\tTRUE\tbig\t2024-05-06\t07:30:00\n"
       "4\t0\t#DIV/0!\tFALSE\tFALSE\t2024-05-06 13:45:00\t"},
      {"sparse.xlsx", true, "Sheet: Far\nA1: corner\nXFD6000: far away"},
      {"order.pptx", true, "First: welcome aboard\n\nSecond: tides & currents\n\nThird: questions"},
      {"page.html", true, "Boats moored at berth 4 & 5. Rope Lamp High 06:12"},
      // The list marker is the Symbol font's bullet, as the PDF shows it too.
      {"pier.rtf", true,
       "Pier guide\nVisitors must wear a life jacket beyond the yellow line.\n\xEF\x82\x95 Check the ropes at dawn"},
      {"cafe.rtf", true,
       "Caf\xC3\xA9 on the quay \xE2\x80\x94 open at dawn\n\xE6\x9D\xB1\xE4\xBA\xAC\xE6\xB8\xAF ferry terminal"},
      {"stores.xlsx", true, stores},
      {"stores.xls", true, stores},
      {"briefing.pptx", true, "Storm briefing\n\nClose the harbour gate at gale force eight"},
      // The list bullet is the font's private-use glyph, as poppler reports it.
      {"guide.pdf", true,
       "Pier guide\nVisitors must wear a life jacket beyond the yellow line.\n   \xEF\x82\x95 Check the ropes at dawn"},
      // Each text once, however deep its element.
      {"guide.html", true, "Pier guide Visitors must wear a life jacket beyond the yellow line. Check the ropes at dawn"},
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

TEST(Extract, RtfAsAReaderSeesIt) {
  struct Case {
    std::string rtf, expected;
  } cases[] = {
      // Tables, info and pictures are no text; a paragraph mark ends a line.
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}{\\f1 Times;}}{\\info{\\title Secret}}\\pard Hello\\par World\\'21}",
       "Hello\nWorld!"},
      // \'xx through the code page: 1252 by default, \ansicpg when given.
      {"{\\rtf1\\ansi caf\\'e9 \\'93q\\'94}", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cc\\'e8\\'f0}", "\xD0\x9C\xD0\xB8\xD1\x80"},
      // \uN with its fallback skipped (\uc sets how many), negative values
      // and surrogate pairs.
      {"{\\rtf1 \\u26481?\\u20140?\\uc2\\u28207??}", "\xE6\x9D\xB1\xE4\xBA\xAC\xE6\xB8\xAF"},
      {"{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
      // Ignorable destinations, escaped braces and backslashes, symbols.
      {"{\\rtf1{\\*\\generator Writer;}{\\*\\bkmkstart x}a \\{b\\} \\\\ c\\emdash d\\~e\\tab f}",
       "a {b} \\ c\xE2\x80\x94" "d e f"},  // a no-break space is white space too
      // Field results are what the page shows; the instruction is not.
      {"{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link text}}}", "link text"},
      // Control bytes stay out, also when escaped.
      {"{\\rtf1 a\\'01\\'07b\x01" "c}", "abc"},
      {"no markup at all", "no markup at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_rtf(c.rtf), c.expected) << c.rtf;
  EXPECT_EQ(extract_bytes("rtf", "{\\rtf1{\\info{\\title t}}}").error(), "RTF has no readable text content");
}

TEST(Extract, HtmlTextAppearsOnce) {
  struct Case {
    std::string html, expected;
  } cases[] = {
      {"<html><body><p>Hi</p></body></html>", "Hi"},
      {"<p>a\n\n  b", "a b"},
      {"<div><div><p>x</p></div></div>", "x"},
      {"<body><script>var s = 1;</script><style>p{}</style><template><p>t</p></template><p>shown</p></body>",
       "shown"},
      {"<body><table><tr><td>c1</td><th>h</th></tr></table></body>", "c1 h"},
      // Inline markup inside a word keeps the word whole; blocks stay apart.
      {"<p>moor<b>ed</b> at<br>dawn</p><p>next</p>", "moored at dawn next"},
      {"<p>fish &amp; chips&nbsp;here</p>", "fish & chips here"},
      {"<html><head><title>only head</title></head></html>", ""},
      // The bytes were decoded as UTF-8 already; a declared charset changes nothing.
      {"<html><head><meta charset=\"iso-8859-1\"></head><body><p>caf\xC3\xA9</p></body></html>", "caf\xC3\xA9"},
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

// The limit counts the text as it is produced: blank members of an archive
// count too, so an archive of them is read only up to the limit.
TEST(Extract, LimitsCountTheTextProduced) {
  std::string blank(1 << 20, ' ');
  std::vector<std::pair<std::string, std::string>> members;
  for (uint64_t i = 0; i <= kMaxTextBytes >> 20; ++i) members.emplace_back("b" + std::to_string(i) + ".txt", blank);
  members.emplace_back("z.txt", "text");
  EXPECT_EQ(extract_bytes("zip", make_zip(members)).error(), kTextTooLarge);
  members.erase(members.begin() + 8, members.end() - 1);
  EXPECT_EQ(extract_bytes("zip", make_zip(members)).value(), "--- z.txt ---\ntext");

  // Nested blocks give their text once: 250 levels, 250 words.
  std::string nested;
  for (int i = 0; i < 250; ++i) nested += "<div>w" + std::to_string(i) + " ";
  auto html = extract_bytes("html", nested);
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(std::count(html->begin(), html->end(), ' '), 249);
  EXPECT_TRUE(html->ends_with(" w249")) << *html;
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
       "Sheet: Off\n1.5\t\tTRUE\n\t#DIV/0!\t"},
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
  // A sparse sheet gives its present cells only, never its empty range.
  auto sparse = extract_bytes(
      "xlsx", make_xlsx({{"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>corner</t></is></c></row>"
                               "<row r=\"16000\"><c r=\"B16000\" t=\"inlineStr\"><is><t>b</t></is></c>"
                               "<c r=\"XFD16000\" t=\"inlineStr\"><is><t>far</t></is></c></row>"}},
                        ""));
  EXPECT_EQ(sparse.value(), "Sheet: S\nA1: corner\nB16000: b\tXFD16000: far");
  // Numbers whose format shows a date or a time show as one.
  const std::string styles =
      R"(<numFmts><numFmt numFmtId="164" formatCode="hh:mm"/><numFmt numFmtId="165" formatCode="0.00&quot;d&quot;"/></numFmts>)"
      R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="22"/><xf numFmtId="165"/></cellXfs>)";
  auto dates = extract_bytes(
      "xlsx", make_xlsx({{"D", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45418</v></c><c r=\"B1\" s=\"2\"><v>0.5</v></c>"
                               "<c r=\"C1\" s=\"3\"><v>45418.5729166667</v></c><c r=\"D1\" s=\"0\"><v>45418</v></c>"
                               "<c r=\"E1\" s=\"4\"><v>2.5</v></c><c r=\"F1\" s=\"1\"><v>59</v></c></row>"}},
                        "", styles));
  EXPECT_EQ(dates.value(), "Sheet: D\n2024-05-06\t12:00:00\t2024-05-06 13:45:00\t45418\t2.5\t1900-02-28");
  // The format comes from the content: an .xls holding OOXML is read as such.
  auto r = extract_bytes("xls", make_xlsx({{"X", "<row><c t=\"inlineStr\"><is><t>y</t></is></c></row>"}}, ""));
  EXPECT_EQ(r.value(), "Sheet: X\ny");
}

// Bytes named .txt (or any plain-text type) are indexed only when they read
// as text; noise would otherwise become thousands of chunks of replacement
// characters.
TEST(Extract, OnlyTextIsTakenAsText) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 16));
  }
  std::string high_bytes;  // no NUL, every byte ill-formed
  for (int i = 0; i < 4000; ++i) high_bytes.push_back(static_cast<char>(0x80 + i % 0x40));
  const std::string utf8_text = "Grüße aus Köln, 東京 и Москва. ";
  struct Case {
    const char* name;
    std::string ext, bytes;
    std::string error;  // empty: read as text
  };
  const Case cases[] = {
      {"random bytes", "txt", noise, kNotText},
      {"one NUL among text", "md", std::string("hello\0world", 11), kNotText},
      {"control characters, no NUL", "txt", std::string(20, '\xFF') + "\x01\x02\x03\x04", kNotText},
      {"ill-formed bytes, no NUL", "csv", high_bytes, kNotUtf8Text},
      {"UTF-8 text", "json", utf8_text, ""},
      {"Latin-1 text with accents", "txt", "caf\xE9 cr\xE8me br\xFBl\xE9\x65, na\xEFve d\xE9j\xE0 vu", ""},
      {"noise after 64 KiB", "py", std::string(65535, 'a') + "\xC3\xA9" + noise, ""},
      {"noise before 64 KiB", "txt", std::string(30000, 'a') + high_bytes + high_bytes + std::string(40000, '\xFF'),
       kNotUtf8Text},
  };
  for (const auto& c : cases) {
    auto got = extract_bytes(c.ext, c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  // In an archive such a member is passed over like a blank one.
  auto zip = extract_bytes("zip", make_zip({{"noise.txt", noise}, {"note.md", utf8_text}}));
  ASSERT_TRUE(zip.has_value()) << zip.error();
  EXPECT_EQ(*zip, "--- note.md ---\n" + utf8_text);
}

// Each edge of the text test, on both sides: the share of bytes that are
// not UTF-8 (at most half), the 64 KiB window a NUL is looked for in, and a
// character the window's edge cuts (nothing against the file unless the
// file itself ends there).
TEST(Extract, TheTextTestsEdges) {
  constexpr size_t kWindow = 64 * 1024;
  const std::string half(kWindow / 2, '\xFF');
  struct Case {
    const char* name;
    std::string bytes;
    TextKind kind;
  };
  const Case cases[] = {
      {"half not UTF-8", "\xFF" "a", TextKind::Text},
      {"more than half", "\xFF\xFF" "a", TextKind::NotUtf8},
      {"half of a full window", half + std::string(kWindow / 2, 'a'), TextKind::Text},
      {"one byte over half of a full window", half + "\xFF" + std::string(kWindow / 2 - 1, 'a'), TextKind::NotUtf8},
      {"only the window counts", half + std::string(kWindow / 2, 'a') + std::string(1000, '\xFF'), TextKind::Text},
      {"NUL at the window's last byte", std::string(kWindow - 1, 'a') + '\0' + "tail", TextKind::Binary},
      {"NUL just past the window", std::string(kWindow, 'a') + '\0' + "tail", TextKind::Text},
      {"character cut by the window", half + std::string(kWindow / 2 - 2, 'a') + "\xE6\x9D" + "\xB1 more",
       TextKind::Text},
      {"file ending in a cut character", half + std::string(kWindow / 2 - 2, 'a') + "\xE6\x9D", TextKind::NotUtf8},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_text(c.bytes), c.kind) << c.name;
}

// That `got` is `text`, or when `error` is given, that error.
void expect_extracted(const Result<std::string>& got, const std::string& name, const std::string& text,
                      const std::string& error) {
  if (error.empty()) {
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error();
    EXPECT_EQ(*got, text) << name;
  } else {
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error(), error) << name;
  }
}

// `text` as UTF-16 bytes after a byte-order mark.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out;
  auto put = [&](char16_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  put(0xFEFF);
  for (char16_t u : text) put(u);
  return out;
}

// What editors save as "Unicode" (UTF-16 with a byte-order mark) is read as
// the text it is; UTF-8 loses its byte-order mark. Broken UTF-16 and text
// in a single-byte code page are refused saying which encoding they fail.
TEST(Extract, TextInOtherEncodings) {
  const std::u16string text16 = u"Grüße aus Köln, 東京 и Москва 🚢";
  const std::string text8 = "Grüße aus Köln, 東京 и Москва 🚢";
  // "Привет, мир" in each code page.
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0";
  const std::string koi8r = "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text, error;
  };
  const Case cases[] = {
      {"UTF-16 LE", utf16(text16, false), text8, ""},
      {"UTF-16 BE", utf16(text16, true), text8, ""},
      {"UTF-16 LE, only the mark", utf16(u"", false), "", ""},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + text8, text8, ""},
      {"UTF-8 with no mark", text8, text8, ""},
      {"UTF-16 LE, odd length", utf16(u"ab", false) + "c", "", "not UTF-16 text: odd number of bytes"},
      {"UTF-16 LE, high surrogate at the end", utf16(u"ab\xD83D", false), "",
       "not UTF-16 text: unpaired surrogate at byte 4"},
      {"UTF-16 BE, low surrogate alone", utf16(u"a\xDE00z", true), "",
       "not UTF-16 text: unpaired surrogate at byte 2"},
      {"UTF-16 LE, high surrogate before a letter", utf16(u"\xD83Dz", false), "",
       "not UTF-16 text: unpaired surrogate at byte 0"},
      {"UTF-16 holding NUL", utf16(std::u16string(u"a\0b", 3), false), "", kNotText},
      {"cp1251", cp1251, "", kNotUtf8Text},
      {"KOI8-R", koi8r + "\r\n" + koi8r, "", kNotUtf8Text},
  };
  for (const auto& c : cases) {
    auto got = extract_bytes("txt", c.bytes);
    expect_extracted(got, c.name, c.text, c.error);
  }
  // The same inside an archive.
  auto zip = extract_bytes("zip", make_zip({{"u.txt", utf16(text16, false)}, {"r.txt", cp1251}}));
  ASSERT_TRUE(zip.has_value()) << zip.error();
  EXPECT_EQ(*zip, "--- u.txt ---\n" + text8);
}

// An office document's XML may be UTF-16 with a byte-order mark; it is read
// as the text it holds, in documents and slides alike.
TEST(Extract, OfficeXmlInUtf16) {
  const std::u16string body16 =
      u"<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
      u"<w:p><w:r><w:t>Grüße aus Köln</w:t></w:r></w:p><w:p><w:r><w:t>東京 🚢</w:t></w:r></w:p></w:body></w:document>";
  const std::u16string slide16 =
      u"<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
      u"xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:p><a:r><a:t>Grüße 東京</a:t></a:r></a:p>"
      u"</p:sld>";
  const std::u16string decl16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>";
  const std::string doc_text = "Grüße aus Köln\n東京 🚢";
  struct Case {
    const char* name;
    const char* ext;
    std::string member, xml;
    std::string text, error;
  } cases[] = {
      {"docx, UTF-16 LE", "docx", "word/document.xml", utf16(decl16 + body16, false), doc_text, ""},
      {"docx, UTF-16 BE", "docx", "word/document.xml", utf16(decl16 + body16, true), doc_text, ""},
      {"docx, UTF-16 with no declaration", "docx", "word/document.xml", utf16(body16, false), doc_text, ""},
      {"docx, broken UTF-16", "docx", "word/document.xml", utf16(decl16 + body16, false) + "x", "",
       "DOCX XML read failed: not UTF-16 text: odd number of bytes"},
      {"pptx slide, UTF-16 LE", "pptx", "ppt/slides/slide1.xml", utf16(decl16 + slide16, false), "Grüße 東京", ""},
  };
  for (const auto& c : cases) {
    auto got = extract_bytes(c.ext, make_zip({{c.member, c.xml}}));
    expect_extracted(got, c.name, c.text, c.error);
  }
}

// UTF-16 grows when decoded (a CJK character is two bytes there and three in
// UTF-8), so a file under the text limit can decode to more than it: the
// limit holds for the decoded text.
TEST(Extract, DecodedUtf16TextIsBounded) {
  const size_t cjk_for_limit = kMaxTextBytes / 3;  // the limit is not a multiple of 3
  struct Case {
    const char* name;
    size_t cjk;
    std::u16string tail;
    bool ok;
  } cases[] = {
      {"decodes to exactly the limit", cjk_for_limit, std::u16string(kMaxTextBytes - 3 * cjk_for_limit, u'a'), true},
      {"decodes one character past the limit", cjk_for_limit + 1, u"", false},
  };
  for (const auto& c : cases) {
    std::u16string text(c.cjk, u'\u6771');
    text += c.tail;
    const std::string bytes = utf16(text, false);
    ASSERT_LE(bytes.size(), kMaxTextBytes) << c.name;
    auto got = extract_bytes("txt", bytes);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(got->size(), kMaxTextBytes) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), kTextTooLarge) << c.name;
    }
  }
}

}  // namespace
}  // namespace zv::services::rag_engine::ingest
