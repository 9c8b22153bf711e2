/*
 * Builds small sessions, audit chains and interaction logs in memory, renders them to text or PDF,
 * and compares the result with exact expectations. A PDF goes through PdfFile, which reports a
 * check status, page count and extracted text, so most assertions are about what a reader gets
 * back and not about raw bytes. Renderers that print an export time take it from the shared fixed
 * clock, which keeps output and digests repeatable. Helpers return fresh inputs that a test may
 * change freely. Tests of non-Latin text depend on fonts installed on the machine and skip without
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/pdf_tools.h"
#include "base/crypto.h"
#include "base/fs_util.h"
#include "services/export_renderer/audit_pdf.h"
#include "services/export_renderer/audit_pdf_batch.h"
#include "services/export_renderer/interaction_pdf_batch.h"
#include "services/export_renderer/layout.h"
#include "services/export_renderer/pdf.h"
#include "services/export_renderer/txt.h"
#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zv::testing::PdfFile;
using zv::testing::squeeze;

// The 999 milliseconds are there to be lost: output made with this clock must show 22:13:20 on
// 2023-11-14, cut down and not rounded up to :21. Expected strings below spell that time out, so
// changing the value means changing them too.
const Clock kFixedClock = [] { return uint64_t{1700000000999}; };

// --- text utilities -------------------------------------------------------

TEST(ExportUtils, TimestampsDropMillisecondsAndAddThaiTimeOnlyForTh) {
  // The Thai time is added for the exact locale th, so th-TH and TH both get UTC alone. The other
  // rows sit on calendar edges: the epoch, the leap day of a year divisible by 400, the last
  // second of year 9999, and the second after it, where the year grows to five digits.
  struct Case {
    uint64_t ms;
    const char* locale;
    const char* want;
  } cases[] = {
      {0, "en", "1970-01-01 00:00:00 UTC"},
      {0, "th", "1970-01-01 00:00:00 UTC  (1970-01-01 07:00:00 +07)"},
      {1700000000999, "th", "2023-11-14 22:13:20 UTC  (2023-11-15 05:13:20 +07)"},
      {1700000000999, "th-TH", "2023-11-14 22:13:20 UTC"},
      {1700000000999, "TH", "2023-11-14 22:13:20 UTC"},
      {951782400000, "", "2000-02-29 00:00:00 UTC"},
      {253402300799000, "en", "9999-12-31 23:59:59 UTC"},
      {253402300800000, "en", "10000-01-01 00:00:00 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::format_ts_dual(c.ms, c.locale), c.want) << c.ms << " " << c.locale;
  // The largest 64-bit count of milliseconds is about 584.5 million years, which added to 1970
  // gives a nine-digit year starting 5845. Arithmetic that wrapped or went negative would give
  // other leading digits.
  EXPECT_EQ(utils::utc_timestamp(UINT64_MAX).substr(0, 4), "5845");  // no overflow at the far end
}

// The ellipsis counts towards the limit: six letters at limit 4 become three letters and the
// ellipsis, while exactly four stay whole. The Thai letters take three bytes each in UTF-8, so
// counting bytes would cut inside the second one. At limit 0 a non-empty text still leaves the
// ellipsis, but an empty text stays empty.
TEST(ExportUtils, TruncateCountsCharactersNotBytes) {
  EXPECT_EQ(utils::truncate("abcdef", 4), "abc\u2026");
  EXPECT_EQ(utils::truncate("abcd", 4), "abcd");
  EXPECT_EQ(utils::truncate("\u0e01\u0e02\u0e03\u0e04\u0e05", 4), "\u0e01\u0e02\u0e03\u2026");
  EXPECT_EQ(utils::truncate("ab", 0), "\u2026");
  EXPECT_EQ(utils::truncate("", 0), "");
}

// Session ID has 10 characters and gets two spaces of padding before the colon; Buddhist Year has
// 13, so it gets none and pushes its colon one column to the right. Line breaks in the value are
// passed through unindented.
TEST(ExportUtils, PushMetaPadsLabelsToTwelveCharacters) {
  std::string out;
  utils::push_meta(out, "Session ID", "x");
  utils::push_meta(out, "Buddhist Year", "y\nz");
  EXPECT_EQ(out, "  Session ID  : x\n  Buddhist Year: y\nz\n");
}

// An empty text gives one empty line, but a text of nothing except white space gives no lines, so
// callers must cope with an empty result. The tail of a cut word stays open for more: twelve
// letters at width 5 leave kl, and the next word joins it as kl mn, exactly 5 wide. Ten letters
// fill two lines with no empty third. No-break and ideographic spaces also break words and come
// out as plain spaces.
TEST(ExportUtils, WrapTextBreaksAtWhiteSpaceAndCutsLongWords) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    size_t width;
    V want;
  } cases[] = {
      {"", 5, {""}},
      {"   ", 5, {}},
      {"\n", 5, {}},
      {"a\nb", 5, {"a b"}},
      {"ab cd", 5, {"ab cd"}},
      {"abcdefghijkl mn", 5, {"abcde", "fghij", "kl mn"}},
      {"xy abcdefghijkl", 5, {"xy", "abcde", "fghij", "kl"}},
      {"abcdefghij", 5, {"abcde", "fghij"}},
      {"  one\u00a0two\u3000three  ", 9, {"one two", "three"}},
      {"\u0e01\u0e02\u0e03 \u0e04", 5, {"\u0e01\u0e02\u0e03 \u0e04"}},
  };
  // Width is counted in characters: the Thai row is 5 characters but 13 bytes, and must stay on
  // one line.
  for (const auto& c : cases) EXPECT_EQ(utils::wrap_text(c.text, c.width), c.want) << c.text;
}

// Message 1 has an empty model name and message 2 has none at all; both are passed over, as is the
// second a. With nothing to join, the result is an em dash, so a metadata row is not left blank.
TEST(ExportUtils, NamesAreCollectedOnceInFirstSeenOrder) {
  std::vector<ExportMessage> m(5);
  m[0].model_name = "a";
  m[1].model_name = "";
  m[3].model_name = "b";
  m[4].model_name = "a";
  m[2].persona_name = "p";
  EXPECT_EQ(utils::collect_models(m), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(utils::collect_personas(m), (std::vector<std::string>{"p"}));
  EXPECT_EQ(utils::join_or_dash({}), "\u2014");
}

// An empty persona counts as no persona. A persona without a model is labelled as such, since a
// bare name in the parentheses would read as a model. The two leading spaces belong to the suffix,
// so a caller appends it directly after the role.
TEST(ExportUtils, AttributionSuffix) {
  ExportMessage m;
  EXPECT_EQ(txt::build_attrib(m), "");
  m.persona_name = "";
  m.model_name = "llama3";
  EXPECT_EQ(txt::build_attrib(m), "  (llama3)");
  m.persona_name = "Coach";
  EXPECT_EQ(txt::build_attrib(m), "  (llama3 \u00b7 Coach)");
  m.model_name.reset();
  EXPECT_EQ(txt::build_attrib(m), "  (persona: Coach)");
}

// Upper-casing can change the length of a text: one sharp s becomes two letters, so it can't be
// done in place character by character. Trimming takes the ideographic space as white space at the
// ends and leaves inner spaces alone.
TEST(ExportUtils, UpperCasingFollowsUnicode) {
  EXPECT_EQ(utils::to_upper("medium"), "MEDIUM");
  EXPECT_EQ(utils::to_upper("stra\u00dfe \u00e9t\u00e9"), "STRASSE \u00c9T\u00c9");
  EXPECT_EQ(utf8::trim_whitespace("\u3000 a b\t\n"), "a b");
}

// --- layout -----------------------------------------------------------------

TEST(ExportLayout, TextIsWinAnsiHexAndUnencodableCharactersVanish) {
  // The expected strings are two hex digits per byte: 61 20 97 20 62 is a, space, em dash, space,
  // b. The bullet is written as 7F. No-break space, soft hyphen, tab and newline are dropped
  // without a substitute, and in the Thai row just the plain spaces and ok are left: 20 6F 6B 20.
  layout::Document doc("t");
  auto fonts = layout::resolve_fonts(doc);
  ASSERT_TRUE(fonts.has_value());
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"a \u2014 b", "6120972062"},
      {"\u2022\u20ac\u2026\u201c\u2013", "7F8085" "9396"},
      {"x\u00a0y\u00adz\tq\nr", "78797A7172"},
      {"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 \U0001F600ok \u4e2d", "206F6B20"},
      {"\u00e9\u00ff-", "E9FF2D"},
  };
  for (const auto& c : cases) EXPECT_EQ(doc.encode_hex(fonts->regular, c.text), c.hex) << c.text;
}

// Positions are given in millimetres from the top left of an A4 page, while PDF counts points from
// the bottom left. So x 14 becomes 14 * 72 / 25.4 = 39.685, and y 16 becomes 841.89 - 45.354 =
// 796.5355. The rule at 281 lands 16 mm above the bottom edge, and its red of 180 is written as
// 180 / 255 = 0.7058824.
TEST(ExportLayout, PrimitivesWriteFixedOperators) {
  layout::Canvas c("t");
  auto fonts = layout::resolve_fonts(c.doc);
  ASSERT_TRUE(fonts.has_value());
  c.fonts = *fonts;
  layout::write_text(c.layer(), c.fonts.bold, "Hi", 18, 14, 16);
  layout::draw_rule(c.layer(), {180, 20, 20}, 281);
  layout::write_meta_row(c.layer(), c.fonts, "L", std::string(101, 'v'), 46);
  auto pdf = c.doc.save();
  ASSERT_TRUE(pdf.has_value());
  EXPECT_THAT(*pdf, HasSubstr("BT\n/F2 18 Tf\n39.685043 796.5355 Td\n<4869> Tj\nET\n"));
  EXPECT_THAT(*pdf, HasSubstr("0.7058824 0.078431375 0.078431375 RG\n0.4 w\n39.685043 45.354336 m\n555.59064 "
                              "45.354336 l\nS\n"));
  // The value is cut to 99 characters and the ellipsis (0x85).
  std::string cut_value;
  // The letter v is byte 76, so ninety-nine pairs then 85 spell the entire shown value. The angle
  // bracket in front matters: without it, a string with more letters before the ellipsis would
  // match as well.
  for (int i = 0; i < 99; ++i) cut_value += "76";
  EXPECT_THAT(*pdf, HasSubstr("<" + cut_value + "85> Tj"));
  EXPECT_THAT(*pdf, HasSubstr("/BaseFont /Helvetica /Encoding /WinAnsiEncoding"));
  // The space after the name keeps a longer one, such as Helvetica-BoldOblique, from matching.
  EXPECT_THAT(*pdf, HasSubstr("/BaseFont /Helvetica-Bold "));
  EXPECT_THAT(*pdf, HasSubstr("/BaseFont /Courier "));
  EXPECT_THAT(*pdf, HasSubstr("/MediaBox [0 0 595.2756 841.8898]"));
  EXPECT_THAT(*pdf, HasSubstr("/Type /OCG /Name (Layer 1)"));
  PdfFile file(*pdf);
  EXPECT_EQ(file.check().status, 0) << file.check().out;
}

TEST(ExportLayout, EmbeddedTrueTypeFontMapsCharactersToGlyphs) {
  auto bytes = fsx::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (!bytes) GTEST_SKIP() << "no DejaVu font on this machine";
  auto font = pdf_writer::OpenTypeFont::parse(*bytes);
  ASSERT_TRUE(font.has_value()) << font.error();
  layout::Document doc("Embedded");
  // The parsed font is moved into the document and must not be used after this; the refusal checks
  // further down parse the file's bytes again.
  size_t f = doc.add_embedded_font("tahoma", std::move(*font));
  layout::write_text(layout::Layer{&doc, 0}, f, "Ωmega caf\u00e9 \U0001F600", 12, 14, 30);
  auto pdf = doc.save();
  ASSERT_TRUE(pdf.has_value());
  PdfFile file(*pdf);
  auto check = file.check();
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_THAT(file.text(), HasSubstr("Ωmega café"));

  // Malformed files are refused, never read past their end.
  std::string cut = bytes->substr(0, 300);
  // Four ways to be refused: a file cut at 300 bytes, so that its tables lie beyond the end, a
  // bare signature with nothing after it, no bytes at all, and face 1 of a file that holds a
  // single face.
  EXPECT_FALSE(pdf_writer::OpenTypeFont::parse(cut).has_value());
  EXPECT_FALSE(pdf_writer::OpenTypeFont::parse("OTTO").has_value());
  EXPECT_FALSE(pdf_writer::OpenTypeFont::parse("").has_value());
  EXPECT_FALSE(pdf_writer::OpenTypeFont::parse(*bytes, 1).has_value());
  // A subset of a damaged font is still a bounded, well-formed file.
  std::string damaged = *bytes;
  // Damage starts at byte 2000 so that the header and table directory survive and parsing has a
  // chance to get as far as the tables. XOR with a non-zero value changes every byte it touches,
  // whatever was there.
  for (size_t i = 2000; i < damaged.size(); i += 997) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  // Parsing may refuse the damaged font, and that passes too. When it is accepted, glyph 0 and up
  // to 399 more are subset, and the result must stay under twice the input's size, which catches
  // damaged lengths or offsets that make the output balloon.
  if (auto broken = pdf_writer::OpenTypeFont::parse(damaged)) {
    std::vector<uint16_t> glyphs{0};
    for (uint16_t g = 1; g < broken->glyph_count() && g < 400; ++g) glyphs.push_back(g);
    EXPECT_LT(broken->subset(glyphs).size(), damaged.size() * 2);
  }
}

// --- session TXT ------------------------------------------------------------

SessionExportInput small_session() {
  // The second message has no content and a time of 5.123 seconds after the first, which covers
  // the empty body and the dropped milliseconds in one session. Both messages share a model but
  // just one has a persona. Several tests compare exact output of this session, so a change here
  // reaches all of them.
  SessionExportInput in;
  in.session_id = "s_20240101_abcd";
  in.title = "Planning";
  in.locale = "en";
  in.exporter_name = "Dana";
  in.created_ms = 1704101400000;
  ExportMessage a{"user", "Hello\nthere", 1704101400000, "llama3", std::nullopt};
  ExportMessage b{"assistant", "", 1704101405123, "llama3", "Coach"};
  in.messages = {a, b};
  return in;
}

// The transcript is compared as a whole, spacing included, because the PDF certificate prints a
// digest of this very text. Note that the empty answer still prints a line of two spaces, and that
// llama3, used by both messages, is listed once. The version is taken from the build so that a
// release doesn't break the test.
TEST(SessionTxt, RendersTheCanonicalTranscript) {
  const std::string want =
      "========================================================================\n"
      "  ZARN VANTOR \u2014 SESSION TRANSCRIPT\n"
      "========================================================================\n"
      "  Session ID  : s_20240101_abcd\n"
      "  Title       : Planning\n"
      "  Created     : 2024-01-01 09:30:00 UTC\n"
      "  Exported    : 2023-11-14 22:13:20 UTC\n"
      "  Messages    : 2\n"
      "  Personas    : Coach\n"
      "  Models      : llama3\n"
      "  Locale      : en\n"
      "  System      : Zarn Vantor v" + std::string(app_version()) + "\n"
      "========================================================================\n"
      "\n"
      "[2024-01-01 09:30:00]  user  (llama3)\n"
      "  Hello\n"
      "  there\n"
      "\n"
      "[2024-01-01 09:30:05]  assistant  (llama3 \u00b7 Coach)\n"
      "  \n"
      "\n"
      "========================================================================\n"
      "  END \u2014 2 messages | Zarn Vantor local session export\n"
      "========================================================================\n";
  EXPECT_EQ(txt::render_session_txt(small_session(), kFixedClock), want);
}

// The Buddhist year comes from the export time and not from the creation time, which is 1970 here:
// 2023 + 543 = 2566. The log variant changes the heading and the closing line, and an empty
// message list leaves one blank line between the two rules.
TEST(SessionTxt, EmptyInteractionLogInThai) {
  SessionExportInput in;
  in.session_id = "x";
  in.locale = "th";
  in.is_interaction_log = true;
  const std::string want =
      "========================================================================\n"
      "  ZARN VANTOR \u2014 INTERACTION LOG (VAULT B)\n"
      "========================================================================\n"
      "  Session ID  : x\n"
      "  Title       : \n"
      "  Created     : 1970-01-01 00:00:00 UTC  (1970-01-01 07:00:00 +07)\n"
      "  Exported    : 2023-11-14 22:13:20 UTC  (2023-11-15 05:13:20 +07)\n"
      "  Messages    : 0\n"
      "  Personas    : \u2014\n"
      "  Models      : \u2014\n"
      "  Locale      : th\n"
      "  System      : Zarn Vantor v" + std::string(app_version()) + "\n"
      "  Buddhist Year: \u0e1e.\u0e28. 2566\n"
      "========================================================================\n"
      "\n"
      "========================================================================\n"
      "  END \u2014 0 messages | Zarn Vantor local interaction-log export\n"
      "========================================================================\n";
  EXPECT_EQ(txt::render_session_txt(in, kFixedClock), want);
}

// Content is split at line feeds alone. This text gives five pieces: a, an empty one, b with its
// carriage return, c, and an empty one after the last line feed. Each gets the two-space indent,
// even when empty. A message with neither model nor persona shows its bare role.
TEST(SessionTxt, ContentLinesKeepEmptyPiecesAndCarriageReturns) {
  SessionExportInput in;
  in.messages = {ExportMessage{"user", "a\n\nb\r\nc\n", 0, std::nullopt, std::nullopt}};
  auto text = txt::render_session_txt(in, kFixedClock);
  EXPECT_THAT(text, HasSubstr("[1970-01-01 00:00:00]  user\n  a\n  \n  b\r\n  c\n  \n\n===="));
}

// Each message names who wrote it: the provider and model of an answer, each
// stage's of an answer written in stages, the model alone on a line an older
// build wrote; a failed turn carries its error after what came before it.
TEST(SessionTxt, NamesEachAuthorAndCarriesTheError) {
  const std::optional<std::string> none;
  // Takes the provider and the model as optionals so that the cases can leave out either one; the
  // persona is absent throughout.
  auto message = [](std::string content, std::optional<std::string> provider, std::optional<std::string> model) {
    ExportMessage m{"assistant", std::move(content), 0, std::move(model), std::nullopt};
    m.provider = std::move(provider);
    return m;
  };
  ExportMessage staged = message("Revoiced", "local", "llama3.2:latest");
  // Once stages are present they take the place of the message's own provider and model in the
  // attribution, and the stage names are printed in a readable form: local_plan as plan,
  // local_revoice as re-voice.
  staged.stages = {{"local_plan", "local", "llama3.2:latest"},
                   {"external", "claude", "claude-sonnet-4-6"},
                   {"local_revoice", "local", "llama3.2:latest"}};
  // With an error and no content, the error line follows the header directly. The two-space line
  // an empty message otherwise prints must not appear, while partial content, as in the next
  // message, is kept above the error.
  ExportMessage failed = message("", "claude", "claude-sonnet-4-6");
  failed.error = "Claude answered with status 529.";
  ExportMessage broke_off = message("Half an", "local", "llama3.2:latest");
  broke_off.error = "The local runtime stopped answering.";
  struct Case {
    ExportMessage message;
    std::string want;  // the message as the transcript prints it
  } cases[] = {
      {message("Hi", "claude", "claude-sonnet-4-6"), "assistant  (claude/claude-sonnet-4-6)\n  Hi\n"},
      {message("Hi", none, "llama3"), "assistant  (llama3)\n  Hi\n"},
      {message("Hi", "claude", none), "assistant  (claude)\n  Hi\n"},
      {staged,
       "assistant  (plan local/llama3.2:latest, external claude/claude-sonnet-4-6, re-voice local/llama3.2:latest)\n"
       "  Revoiced\n"},
      {failed, "assistant  (claude/claude-sonnet-4-6)\n  Error: Claude answered with status 529.\n"},
      {broke_off, "assistant  (local/llama3.2:latest)\n  Half an\n  Error: The local runtime stopped answering.\n"},
  };
  for (const auto& c : cases) {
    // Each case is rendered in a session of its own, so a match can't come from another case's
    // message.
    SessionExportInput in;
    in.messages = {c.message};
    EXPECT_THAT(txt::render_session_txt(in, kFixedClock), HasSubstr("[1970-01-01 00:00:00]  " + c.want)) << c.want;
  }
  SessionExportInput all;
  for (const auto& c : cases) all.messages.push_back(c.message);
  // Authors are listed in first-seen order, stages included. The staged message adds
  // local/llama3.2:latest as new, but its external stage was already seen in the first case, and
  // the two failed messages add nothing. A provider without a model is listed by its own name.
  EXPECT_THAT(txt::render_session_txt(all, kFixedClock),
              HasSubstr("  Models      : claude/claude-sonnet-4-6, llama3, claude, local/llama3.2:latest\n"));

  // The same messages go through the PDF renderer, which must name authors and place errors as the
  // text does.
  auto pdf = pdf::render_session_pdf(all, kFixedClock);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  const std::string text = PdfFile(pdf->bytes).text();
  EXPECT_THAT(text, HasSubstr("assistant (claude/claude-sonnet-4-6)\nError: Claude answered with status 529."));
  EXPECT_THAT(text, HasSubstr("Half an\nError: The local runtime stopped answering."));
  EXPECT_THAT(text, HasSubstr("Zarn Vantor v" + std::string(app_version())));
}

// Three files stand for the font packages as a whole. Tests that need other faces as well rely on
// those having been installed along with these.
bool faces_installed() {
  for (const char* path : {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
                           "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                           "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"}) {
    if (!fsx::read_file(path)) return false;
  }
  return true;
}

// --- session PDF ------------------------------------------------------------

TEST(SessionPdf, CertifiesTheTxtDigestOnItsOwnPage) {
  // The message gains a Thai line and a 96-letter word, and the title grows to 200 characters,
  // which the page cuts to 79 and an ellipsis. All of it must still fit on one page, as the
  // certificate is expected on page 2.
  auto in = small_session();
  in.messages[0].content += "\n\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 " + std::string(96, 'i');
  in.title = std::string(200, 't');
  auto pdf = pdf::render_session_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  PdfFile file(pdf->bytes);
  auto check = file.check();
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(file.pages(), 2);
  auto page1 = file.page_text(1);
  EXPECT_THAT(page1, HasSubstr("Session Transcript Export"));
  EXPECT_THAT(page1, HasSubstr(std::string(79, 't') + "\u2026"));
  EXPECT_THAT(page1, HasSubstr("MESSAGES (2 total)"));
  EXPECT_THAT(page1, HasSubstr("[2024-01-01 09:30:05] assistant (llama3 \u00b7 Coach)"));
  // A 96-character word is cut after 95 (narrow letters, so the line stays on the page).
  EXPECT_THAT(page1, HasSubstr("\n" + std::string(95, 'i') + "\ni\n"));
  auto page2 = file.page_text(2);
  EXPECT_THAT(page2, HasSubstr("DOCUMENT INTEGRITY CERTIFICATE"));
  // The certificate carries the SHA-256 of the text export, not of the PDF itself. Input and clock
  // must be the same in both renderings: the transcript includes its export time, so another clock
  // gives another digest.
  EXPECT_THAT(page2, HasSubstr(crypto::sha256_hex(txt::render_session_txt(in, kFixedClock))));
  EXPECT_THAT(page2, HasSubstr("sessions/<id>.jsonl"));
  if (faces_installed()) { EXPECT_THAT(page1, HasSubstr("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35")); }
}

TEST(SessionPdf, LongTranscriptBreaksPagesAndLogVariantChangesTexts) {
  SessionExportInput in;
  in.is_interaction_log = true;
  for (int i = 0; i < 60; ++i) in.messages.push_back({"rag", "[RAG context]\nline " + std::to_string(i), 0, {}, {}});
  auto pdf = pdf::render_session_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value());
  PdfFile file(pdf->bytes);
  EXPECT_EQ(file.check().status, 0);
  EXPECT_GE(file.pages(), 3);
  auto text = file.text();
  EXPECT_THAT(text, HasSubstr("Interaction Log Export (Vault B)"));
  EXPECT_THAT(text, HasSubstr("Vault B (interaction log)"));
  EXPECT_THAT(text, HasSubstr("vault/interaction-log.jsonl"));
  EXPECT_THAT(text, HasSubstr("line 59"));
  EXPECT_THAT(file.page_text(file.pages()), HasSubstr("Exported by"));
}

// --- text beyond the standard fonts ------------------------------------------

TEST(SessionPdfScripts, EveryLanguageExtractsAsWritten) {
  if (!faces_installed()) GTEST_SKIP() << "the font packages of scripts/setup.sh are not installed";
  struct Case {
    const char* language;
    const char* line;
    // Readers space marks drawn above or below a letter apart from it, so
    // only the characters and their order count.
    bool marks_split_words = false;
    // Right to left, a line whose last letter carries a mark: that mark is
    // drawn leftmost, and a right-to-left mark after it keeps it on its
    // letter (readers would move it ahead of the line).
    bool ends_with_a_mark = false;
  } cases[] = {
      {"English", "The quick brown fox jumps over the lazy dog."},
      {"German", "Gr\u00fc\u00dfe aus M\u00fcnchen: Stra\u00dfe, \u00c4pfel, \u00d6l und \u00dcbermut."},
      {"Thai", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a \u0e22\u0e34\u0e19\u0e14\u0e35"
               "\u0e15\u0e49\u0e2d\u0e19\u0e23\u0e31\u0e1a"},
      {"Japanese", "\u3053\u3093\u306b\u3061\u306f\u3001\u4e16\u754c\u3002\u4eca\u65e5\u306f\u3044\u3044\u5929"
                   "\u6c17\u3067\u3059\u306d\u3002"},
      {"Chinese", "\u6211\u4eec\u660e\u5929\u4e0b\u5348\u4e09\u70b9\u5f00\u4f1a\u3002"},
      {"Korean", "\uc548\ub155\ud558\uc138\uc694. \ubc18\uac11\uc2b5\ub2c8\ub2e4."},
      {"Arabic", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0627\u0644\u0627\u062c\u062a"
                 "\u0645\u0627\u0639"},
      // pdftotext takes a comma or full stop next to right-to-left words for
      // part of a number and moves it out of the run, so these lines have none.
      {"Hebrew", "\u05e9\u05dc\u05d5\u05dd \u05dc\u05db\u05d5\u05dc\u05dd \u05de\u05d4 \u05e9\u05dc\u05d5"
                 "\u05de\u05db\u05dd"},
      {"Hindi", "\u0928\u092e\u0938\u094d\u0924\u0947, \u0906\u092a \u0915\u0948\u0938\u0947 \u0939\u0948\u0902? "
                "\u0915\u093f\u0924\u093e\u092c"},
      {"Mixed", "Gr\u00fc\u00dfe, \u3053\u3093\u306b\u3061\u306f, \u0645\u0631\u062d\u0628\u0627"},
      {"Tibetan",
       "\u0f56\u0f40\u0fb2\u0f0b\u0f64\u0f72\u0f66\u0f0b\u0f56\u0f51\u0f7a\u0f0b\u0f63\u0f7a\u0f42\u0f66",
       true},
      {"Mongolian", "\u182e\u1823\u1829\u182d\u1823\u182f \u182c\u1821\u182f\u1821"},
      {"Tagalog", "\u170a\u170c\u1714\u170a\u170c\u1712\u1708\u1714", true},
      // Right to left, every word comes out whole with its marks, as
      // written: every letter here carries a vowel sign or sukun drawn
      // above or below it, the last one too (it is drawn leftmost).
      {"Dhivehi", "\u078b\u07a8\u0788\u07ac\u0780\u07a8\u0784\u07a6\u0790\u07b0 \u078b\u07a8\u0788\u07ac\u0780\u07a8",
       false, true},
      {"Arabic with vowel marks", "\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627 \u0643\u064f\u062a\u064f\u0628\u064c",
       false, true},
      {"Arabic, vocalised", "\u0627\u0644\u0639\u064e\u0631\u064e\u0628\u0650\u064a\u0651\u064e\u0629\u064f "
                            "\u0644\u064f\u063a\u064e\u0629\u064c \u062c\u064e\u0645\u0650\u064a\u0644\u064e\u0629\u064c",
       false, true},
      {"Arabic, vocalised, then a plain word", "\u0643\u064f\u062a\u064f\u0628\u064c \u0648\u0642\u0644\u0645"},
      {"Hebrew, pointed", "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd \u05e2\u05d5\u05b9\u05dc\u05b8\u05dd"},
      // A flag, a skin tone and a family joined with ZWJ: one monochrome face.
      {"Emoji", "Party \U0001F389 \U0001F44D\U0001F3FD \U0001F1E9\U0001F1EA \U0001F468\u200d\U0001F469\u200d"
                "\U0001F467"},
      // Beyond the BMP: only the CFF-outlined CJK faces have these.
      {"CJK Extension B", "\U00020B9F\u308b \U00029E3D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    auto in = small_session();
    // The line is used as title and as message, which is why two copies are expected below. A
    // title is cut at 80 characters, so a longer line added to the table would be found whole at
    // most once.
    in.title = c.line;
    in.messages = {ExportMessage{"user", c.line, 1704101400000, std::nullopt, std::nullopt}};
    auto pdf = pdf::render_session_pdf(in, kFixedClock);
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    PdfFile file(pdf->bytes);
    auto check = file.check();
    EXPECT_EQ(check.status, 0) << check.out;
    auto text = squeeze(file.page_text(1)), want = squeeze(c.line);
    // White space is removed from both sides, so a space the reader put between a letter and its
    // mark no longer matters, though a missing or misplaced character still does.
    if (c.marks_split_words) std::erase(text, ' '), std::erase(want, ' ');
    // The mark is required straight after the line's last character; the count further down then
    // makes sure the page holds no other such mark.
    if (c.ends_with_a_mark) want += "\u200f";
    // Each word whole, in the title and in the message, and nothing the
    // text did not hold.
    auto count = [&](const std::string& part) {
      // Moving on by one byte after a match, and not by the length of the part, counts overlapping
      // matches too, so a doubled character can't hide behind the first one found.
      size_t n = 0;
      for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(want), 2u) << text;
    EXPECT_EQ(count("\u200f"), c.ends_with_a_mark ? 2u : 0u);
    EXPECT_EQ(pdf->placeholders, 0u);
    // Latin-1 text stays on the standard fonts; other text embeds subsets
    // (the CJK faces alone are megabytes).
    const bool latin = std::string_view(c.language) == "English" || std::string_view(c.language) == "German";
    const bool embedded = pdf->bytes.find("/FontFile2") != std::string::npos ||
                          pdf->bytes.find("/FontFile3") != std::string::npos;
    EXPECT_EQ(embedded, !latin);
    EXPECT_LT(pdf->bytes.size(), 120u * 1024);
    // The subset faces load and draw without complaint.
    auto render = zv::testing::run_command("pdftoppm -r 30 -f 1 -l 1 " + zv::testing::shell_quote(file.path()) +
                                           " 2>&1 >/dev/null | cat");
    EXPECT_EQ(render.out, "");
  }
}

// The characters of a text but white space, each with its count.
std::map<char32_t, int> letters(std::string_view text) {
  // Counts leave out order and spacing, the two things in which readers differ on right-to-left
  // text. Reading a character moves the position on, which is what ends the loop.
  std::map<char32_t, int> out;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = utils::next_scalar(text, pos);
    if (!utils::is_white_space(c)) ++out[c];
  }
  return out;
}

// A text without the direction marks and embeddings pdftotext puts around
// and inside right-to-left stretches.
std::string unmarked(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = utils::next_scalar(text, pos);
    // These are the left-to-right and right-to-left marks, the embeddings and overrides, and the
    // isolates. The zero-width non-joiner U+200C is not among them and must stay, because the
    // Persian line contains one and its words are compared with it.
    if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
    utils::append_utf8(out, c);
  }
  return out;
}

// The words of a text, each with its count.
std::map<std::string, int> words(std::string_view text) {
  std::map<std::string, int> out;
  std::string word;
  // Ends the current word, if there is one, so that runs of white space don't count empty words.
  // It has to run once more after the loop, or a text that doesn't end in white space would lose
  // its last word.
  auto end_word = [&] {
    if (!word.empty()) ++out[word];
    word.clear();
  };
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = utils::next_scalar(text, pos);
    if (utils::is_white_space(c)) {
      end_word();
    } else {
      utils::append_utf8(word, c);
    }
  }
  end_word();
  return out;
}

// What a reader read of `with` beyond what it read of `without`; nullopt
// when it read less of some character.
template <class Count>
std::optional<std::map<typename Count::key_type, int>> beyond(const Count& with, const Count& without) {
  // Starts from a copy of the larger reading and takes the smaller one away. With a three times
  // and b once, less a and b once each, a twice is left.
  std::map<typename Count::key_type, int> out(with.begin(), with.end());
  for (const auto& [key, n] : without) {
    // A key missing from the copy is created here at zero and goes negative at once, so it too
    // gives nullopt. Entries that reach zero are erased, since a map holding a zero count would
    // not equal an expected map without that key.
    if ((out[key] -= n) < 0) return std::nullopt;
    if (out[key] == 0) out.erase(key);
  }
  return out;
}

// Spells counts as code points, such as U+0645*2, because marks and right-to-left letters are hard
// to tell apart in a failure message.
std::string shown(const std::map<char32_t, int>& counts) {
  std::string out;
  for (const auto& [c, n] : counts) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04X*%d ", static_cast<unsigned>(c), n);
    out += buf;
  }
  return out;
}

// Readers that ignore marked spans' text take each glyph's characters from
// the font's map: every letter and mark of a right-to-left line comes out
// there (in an order of their own, so as counts), and pdftotext gives every
// word whole, marks on their letters, in lines mixed with Latin and numbers.
// Each direction a page is read in is a test of its own: each runs four
// readers over a score of files, minutes on a busy machine.
void expect_every_reader_gets_every_character(const bool right_to_left_page) {
  // Skips and fatal assertions return from this function and not from the test that called it, so
  // it must return void and the callers must do nothing after it.
  if (!faces_installed()) GTEST_SKIP() << "the font packages of scripts/setup.sh are not installed";
  ASSERT_EQ(zv::testing::run_command("command -v mutool pdf2txt").status, 0)
      << "mutool and pdf2txt (scripts/setup.sh) are not installed";
  const char* lines[] = {
      // A vowel mark on the last letter is drawn leftmost, beside the Latin.
      "\u062c\u064e\u0645\u0650\u064a\u0644\u064c is 12.5% beautiful",
      "Hello \u062c\u064e\u0645\u0650\u064a\u0644\u064c 7 world",
      "\u078b\u07a8\u0788\u07ac\u0780\u07a8\u0783\u07a7\u0787\u07b0\u0796\u07ac Maldives",
      // A script readers do not know as right to left.
      "\u07d2\u07de\u07cf \u07de\u07ca\u07f2 NKo 5",
      "Hello \u07d2\u07de\u07cf world",
      "\u0627\u0644\u0639\u064e\u0631\u064e\u0628\u0650\u064a\u0651\u064e\u0629\u064f "
      "\u0644\u064f\u063a\u064e\u0629\u064c \u062c\u064e\u0645\u0650\u064a\u0644\u064e\u0629\u064c",
      // Marks the face draws from two glyphs, or reorders into one cluster.
      "\u0723\u0718\u072a\u071d\u071d\u0710 \u072b\u0720\u0735\u0721\u0735\u0710 "
      "\u0725\u0720\u0732\u071d\u071f\u0718\u073f\u0722",
      "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd \u05e2\u05d5\u05b9\u05dc\u05b8\u05dd and 3 words",
      // More marks on one letter than readers keep for one code.
      "\u05e9\u05b8\u05c1\u05b4\u05bc\u0591\u05a5\u05b8\u05c1\u05b4\u05bc\u0591\u05a5\u05dc\u05d5\u05dd",
      // The non-joiner is drawn as the face's space: one glyph, two texts.
      "\u0632\u0628\u0627\u0646 \u0641\u0627\u0631\u0633\u06cc \u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645 "
      "2024 Persian",
  };
  // pdftotext reads a page in the direction most of its letters take: the
  // Latin headers', or right to left after a long Arabic message.
  std::string arabic;
  // Each round holds 10 Arabic letters, so 90 rounds give 900, enough to outnumber the Latin
  // letters of the page's headers.
  for (int i = 0; i < 90; ++i) arabic += "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a ";
  // A fatal assertion can't be used in a lambda that returns a value, so a failed rendering is
  // recorded and an empty file returned in its place; the checks that follow then fail on it as
  // well.
  auto render = [](const std::vector<std::string>& texts) {
    auto in = small_session();
    in.messages.clear();
    for (const auto& text : texts) in.messages.push_back({"user", text, 1704101400000, std::nullopt, std::nullopt});
    auto pdf = pdf::render_session_pdf(in, kFixedClock);
    EXPECT_TRUE(pdf.has_value()) << pdf.error();
    return std::make_unique<PdfFile>(pdf ? pdf->bytes : std::string());
  };
  // The last entry is the slot for the line under test and starts out empty for the baseline. The
  // long Arabic message, when used, goes in front of it and so appears in the baseline too, where
  // it cancels out.
  std::vector<std::string> texts{""};
  if (right_to_left_page) texts.insert(texts.begin(), arabic);
  // The first page, the transcript's, against the same with no line (the
  // second carries a digest of the text).
  const auto blank = render(texts);
  const auto blank_words = words(unmarked(blank->page_text(1)));
  const auto blank_mutool = letters(blank->mutool_text(1)), blank_pdfminer = letters(blank->pdfminer_text(1));
  for (const std::string line : lines) {
    SCOPED_TRACE(line);
    texts.back() = line;
    const auto file = render(texts);
    EXPECT_EQ(file->check().status, 0) << file->check().out;
    const std::string text = unmarked(file->page_text(1));
    if (!right_to_left_page) {
      // Taking the baseline away leaves what the line added, which must be its words, no more and
      // no fewer. If the page lost a word of the baseline, the result is nullopt, which equals no
      // map and fails too.
      EXPECT_EQ(beyond(words(text), blank_words), words(line)) << text;
    } else {
      // Right to left, it moves the white space of a left-to-right line
      // into it: the words are whole, not always apart.
      for (const auto& [word, n] : words(line)) EXPECT_THAT(text, HasSubstr(word));
    }
    const std::string mutool = file->mutool_text(1), pdfminer = file->pdfminer_text(1);
    // U+FFFD and the text (cid: are what these two readers print for a glyph they can't map to a
    // character. Looking for them first gives a clearer failure than the counts that follow.
    EXPECT_THAT(mutool, Not(HasSubstr("\uFFFD")));
    EXPECT_THAT(pdfminer, Not(HasSubstr("(cid:")));
    const auto want = letters(line);
    EXPECT_EQ(beyond(letters(mutool), blank_mutool), want) << mutool << shown(letters(mutool));
    EXPECT_EQ(beyond(letters(pdfminer), blank_pdfminer), want) << pdfminer << shown(letters(pdfminer));
  }
}

TEST(SessionPdfReaders, EveryReaderGetsEveryCharacterOfRightToLeftLinesOnAPageReadLeftToRight) {
  expect_every_reader_gets_every_character(false);
}

TEST(SessionPdfReaders, EveryReaderGetsEveryCharacterOfRightToLeftLinesOnAPageReadRightToLeft) {
  expect_every_reader_gets_every_character(true);
}

TEST(InteractionBatchPdfScripts, RowsKeepTheirText) {
  if (!faces_installed()) GTEST_SKIP() << "the font packages of scripts/setup.sh are not installed";
  const std::string japanese = "\u4f1a\u8b70\u306f\u660e\u65e5\u3067\u3059";
  const std::string hindi = "\u0915\u093f\u0924\u093e\u092c \u0905\u091a\u094d\u091b\u0940 \u0939\u0948";
  const std::string dhivehi = "\u078b\u07a8\u0788\u07ac\u0780\u07a8\u0784\u07a6\u0790\u07b0";
  InteractionBatchPdfInput in;
  in.app_version = "1.1.0";
  // Rows are raw JSON lines put together by hand, without escaping, so the sample texts must not
  // contain quotes, backslashes or line breaks.
  in.sections = {InteractionDaySection{"2024-05-01",
                                       {R"({"direction":"user_to_local","content":")" + japanese + R"("})",
                                        R"({"direction":"local_to_user","content":")" + hindi + R"("})",
                                        R"({"direction":"user_to_local","content":")" + dhivehi + R"("})"}}};
  in.total_rows = 3;
  auto pdf = interaction_pdf_batch::render_interaction_batch_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value());
  PdfFile file(*pdf);
  EXPECT_EQ(file.check().status, 0) << file.check().out;
  // The first page is the summary; the rows begin on the second.
  auto text = squeeze(file.page_text(2));
  EXPECT_THAT(text, HasSubstr(japanese));
  EXPECT_THAT(text, HasSubstr(hindi));
  // The word whole; its last letter's mark is drawn leftmost and kept on
  // it by a right-to-left mark.
  EXPECT_THAT(text, HasSubstr(dhivehi + "\u200f"));
}

// --- audit PDFs ---------------------------------------------------------------

AuditEntry entry(uint64_t ms, std::string type, std::string risk = "low", bool approved = true) {
  // The seal is hashed from the type and the time, so entries that differ in either show different
  // seals. It uses the stored type because the parameter has been moved from by then. Seals don't
  // link to one another: the outcome of verification is passed to the renderers separately, as a
  // flag or a day's status.
  AuditEntry e;
  e.timestamp_ms = ms;
  e.event_type = std::move(type);
  e.risk_tier = std::move(risk);
  e.approved = approved;
  e.seal_hash = crypto::sha256_hex(e.event_type + std::to_string(ms));
  e.device_hash = crypto::sha256_hex("device");
  return e;
}

TEST(AuditPdf, EmptyChainHasSummaryEntriesAndCertificatePages) {
  // An empty chain still gets a page each for summary, entries and certificate. The digest is that
  // of an empty log.
  AuditPdfInput in{{}, crypto::sha256_hex(""), "1.1.0", true};
  auto pdf = audit_pdf::render_audit_vault_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value());
  PdfFile file(*pdf);
  EXPECT_EQ(file.check().status, 0);
  EXPECT_EQ(file.pages(), 3);
  auto text = file.text();
  EXPECT_THAT(text, HasSubstr("EMPTY"));
  EXPECT_THAT(text, HasSubstr("VERIFIED [OK]"));
  EXPECT_THAT(text, HasSubstr("AUDIT ENTRIES (0 total, newest first)"));
  EXPECT_THAT(text, HasSubstr(crypto::sha256_hex("")));
  EXPECT_THAT(text, Not(HasSubstr("WARNING")));
}

TEST(AuditPdf, TableFillsPagesOf55Then57RowsNewestFirst) {
  // Summary and certificate take one page each, and the table fills the rest. 55 rows fit on one
  // table page, 3 in all; the 56th opens a second. That one holds 57, so 55 + 57 = 112 still makes
  // 4 pages and the 113th makes 5.
  for (auto [n, pages] : {std::pair{55, 3}, std::pair{56, 4}, std::pair{112, 4}, std::pair{113, 5}}) {
    AuditPdfInput in{{}, crypto::sha256_hex("raw\n"), "1.1.0", false};
    // Entries are added from the highest number down because the input is expected newest first.
    // The first-entry time in the summary therefore comes from the back of the list: entry 1, one
    // second after the base time.
    for (int i = n; i >= 1; --i) in.entries.push_back(entry(1700000000000 + i * 1000, "audit.e" + std::to_string(i)));
    auto pdf = audit_pdf::render_audit_vault_pdf(in, kFixedClock);
    ASSERT_TRUE(pdf.has_value());
    PdfFile file(*pdf);
    EXPECT_EQ(file.pages(), pages) << n;
    // The other counts test page breaks alone. With 56 entries the second table page holds a
    // single row, the oldest, which makes it easy to check that the column header is repeated
    // above it.
    if (n != 56) continue;
    EXPECT_EQ(file.check().status, 0);
    auto summary = file.page_text(1);
    EXPECT_THAT(summary, HasSubstr("CHAIN TAMPERED -- DO NOT USE FOR LEGAL PURPOSES"));
    EXPECT_THAT(summary, HasSubstr("WARNING: Chain verification FAILED."));
    EXPECT_THAT(summary, HasSubstr("2023-11-14 22:13:21 UTC"));  // first entry: the oldest
    EXPECT_THAT(summary, HasSubstr(in.entries[0].seal_hash.substr(0, 31) + "\u2026..."));
    EXPECT_THAT(file.page_text(3), HasSubstr("Seal Hash (16)"));
    EXPECT_THAT(file.page_text(3), HasSubstr("audit.e1"));
  }
}

TEST(AuditBatchPdf, DaysCarryStatusAndNumbersRunAcrossTheMonth) {
  AuditBatchPdfInput in;
  in.month_label = "May 2024";
  in.app_version = "1.1.0";
  in.jsonl_sha256 = crypto::sha256_hex("a\nb\n");
  // Two tampered days and one unanchored day: the summary must count 2 as tampered, so unanchored
  // isn't counted as tampering, while a tampered day without entries still is. No day is verified,
  // hence 0 of 3. The 50-letter type is cut to 47 letters and an ellipsis, and the risk tier is
  // printed in capitals.
  in.days = {DayBatch{"2024-05-01", {entry(1714521600000, "x.first"), entry(1714521601000, "x.second", "medium")},
                      DayChainStatus::ChainTampered},
             DayBatch{"2024-05-02", {entry(1714608000000, std::string(50, 'e'))}, DayChainStatus::Unanchored},
             DayBatch{"2024-05-03", {}, DayChainStatus::ChainTampered}};
  in.total_entries = 3;
  in.all_verified = false;
  auto pdf = audit_pdf_batch::render_audit_vault_batch_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value());
  PdfFile file(*pdf);
  EXPECT_EQ(file.check().status, 0);
  EXPECT_EQ(file.pages(), 3);
  auto text = file.text();
  EXPECT_THAT(text, HasSubstr("PARTIAL (2 day(s) tampered)"));
  EXPECT_THAT(text, HasSubstr("WARNING: One or more daily chains failed verification."));
  EXPECT_THAT(text, HasSubstr("--- 2024-05-02 (1 entries) Chain: UNANCHORED --"));
  EXPECT_THAT(text, HasSubstr("--- 2024-05-03 (0 entries) Chain: CHAIN TAMPERED ---"));
  EXPECT_THAT(text, HasSubstr(std::string(47, 'e') + "\u2026"));
  EXPECT_THAT(text, HasSubstr("MEDIUM"));
  EXPECT_THAT(text, HasSubstr("0 of 3"));
  EXPECT_THAT(text, HasSubstr(crypto::sha256_hex("a\nb\n")));
  // Numbering continues into the second day.
  EXPECT_THAT(file.page_text(2), HasSubstr("UNANCHORED --3\n\n2024-05-02 00:00:00"));

  // The same input emptied: a month without days must still give all three pages and no warning.
  in.days.clear();
  in.total_entries = 0;
  in.all_verified = true;
  auto empty = audit_pdf_batch::render_audit_vault_batch_pdf(in, kFixedClock);
  ASSERT_TRUE(empty.has_value());
  PdfFile empty_file(*empty);
  EXPECT_EQ(empty_file.pages(), 3);
  EXPECT_THAT(empty_file.text(), Not(HasSubstr("WARNING")));
}

TEST(AuditBatchPdf, ManyEntriesRepeatTheColumnHeaderOnEveryPage) {
  AuditBatchPdfInput in;
  in.app_version = "1.1.0";
  for (int d = 1; d <= 3; ++d) {
    DayBatch day{"2024-05-0" + std::to_string(d), {}, DayChainStatus::Verified};
    // Entries one millisecond apart print the same second, so rows are told apart by their running
    // number, not by their time.
    for (int i = 0; i < 40; ++i) day.entries.push_back(entry(1714521600000 + i, "e"));
    in.days.push_back(day);
    in.total_entries += 40;
  }
  auto pdf = audit_pdf_batch::render_audit_vault_batch_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value());
  PdfFile file(*pdf);
  EXPECT_EQ(file.check().status, 0);
  ASSERT_GE(file.pages(), 5);
  // The first page is the summary and the last the certificate, so the pages between them are the
  // ones that must repeat the header. Finding 120 alone on a line afterwards shows that numbering
  // ran through all 3 * 40 rows.
  for (int p = 2; p < file.pages(); ++p) EXPECT_THAT(file.page_text(p), HasSubstr("Timestamp (UTC)")) << p;
  EXPECT_THAT(file.text(), HasSubstr("\n120\n"));
}

// --- interaction PDF ----------------------------------------------------------

TEST(InteractionBatchPdf, RowsShowTheirKeysAndTolerateAnything) {
  InteractionBatchPdfInput in;
  in.month_label = "November 2023";
  in.app_version = "1.1.0";
  // The rows go from complete to unusable. An empty object and a line that isn't JSON both print
  // dashes for the time, an unknown direction and no content. In the fourth, the negative time
  // also gives dashes, the fractional duration is left out without falling back to the latency of
  // 7, tokens stands in for the missing tokenCount, and text for the null content.
  in.sections = {InteractionDaySection{
      "2023-11-14",
      {
          R"({"timestampMs":1700000000000,"direction":"user_to_local","durationMs":1234,"tokenCount":56,"content":"hi"})",
          "{}",
          "not json",
          R"({"timestampMs":-5,"durationMs":12.5,"latencyMs":7,"tokens":3,"content":null,"text":"from text"})",
          R"({"direction":"api_to_local","latencyMs":9,"content":")" + std::string(501, 'c') + R"("})",
      }}};
  in.total_rows = 5;
  auto pdf = interaction_pdf_batch::render_interaction_batch_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value());
  PdfFile file(*pdf);
  EXPECT_EQ(file.check().status, 0);
  EXPECT_EQ(file.pages(), 2);
  auto text = file.page_text(2);
  EXPECT_THAT(text, HasSubstr("INTERACTIONS -- 1 DAYS, 5 TOTAL"));
  EXPECT_THAT(text, HasSubstr("[2023-11-14 22:13:20 UTC] user_to_local (1234ms, 56 tok)"));
  EXPECT_THAT(text, HasSubstr("[--:--:-- UTC] unknown\n[no content]"));
  EXPECT_THAT(text, HasSubstr("[--:--:-- UTC] unknown (3 tok)\nfrom text"));
  // With no durationMs key at all, latencyMs is shown in its place.
  EXPECT_THAT(text, HasSubstr("api_to_local (9ms)"));
  EXPECT_THAT(text, HasSubstr("CONFIDENTIAL -- Local device export."));
  // 501 characters are cut to 499 and the ellipsis, then wrapped at 90.
  EXPECT_THAT(text, HasSubstr(std::string(49, 'c') + "\u2026"));
  // After the cut there are 500 characters: five full lines of 90 make 450, and the sixth holds 49
  // letters and the ellipsis. This check rules out a fiftieth letter, which a different cut or
  // width would leave.
  EXPECT_THAT(text, Not(HasSubstr(std::string(50, 'c') + "\u2026")));
}

TEST(InteractionBatchPdf, TallRowsMoveWholeToTheNextPage) {
  InteractionBatchPdfInput in;
  in.app_version = "1.1.0";
  InteractionDaySection day{"2024-05-01", {}};
  for (int i = 0; i < 40; ++i) {
    std::string words;
    // Eighty words come to 480 characters, or 560 once the row number has two digits, so a row
    // spans several lines and some rows are bound to meet the foot of a page.
    for (int w = 0; w < 80; ++w) words += "word" + std::to_string(i) + " ";
    day.rows.push_back(R"({"direction":"local_to_user","content":")" + words + R"("})");
  }
  in.sections = {day};
  in.total_rows = 40;
  auto pdf = interaction_pdf_batch::render_interaction_batch_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value());
  PdfFile file(*pdf);
  EXPECT_EQ(file.check().status, 0);
  for (int p = 2; p <= file.pages(); ++p) {
    auto page = file.page_text(p);
    // Every row on a page begins with its header, so no page starts mid-row.
    auto first_word = page.find("word");
    // If the page has words but no row header, the search returns npos, the largest value, and the
    // comparison fails, which is the wanted result. Pages without row text are passed over.
    if (first_word != std::string::npos) { EXPECT_LT(page.find("local_to_user"), first_word) << p; }
  }
}

}  // namespace
}  // namespace zv::services::export_renderer
