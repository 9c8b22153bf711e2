// The normal form carried names are matched on, and how its places map back
// to the text: every form Unicode counts as the same reads alike, and a
// stretch of the form stands for whole characters of the text, whatever
// stretches the text was put in its form in.
#include "services/privacy_filter/normal_form.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zv::services::privacy_filter {
namespace {

TEST(NormalForm, FormsUnicodeCountsAsTheSameReadAlike) {
  struct Case {
    std::string text;
    std::string form;
  } cases[] = {
      {"Mira Castell", "mira castell"},
      {"Mira \u00A0\t\n\r\n Castell", "mira castell"},
      {"Szabo\u0301 Da\u0301niel", "szabó dániel"},
      {"Nguye\u0302\u0303n", "nguyễn"},
      {"\u1100\u1175\u11B7\u1106\u1175\u11AB", "김민"},
      {"ＴＯＭＡＳ", "tomas"},
      {"ﾀﾅｶ ﾀﾞｲｽｹ", "タナカ ダイスケ"},
      {"Ĳzerman", "ijzerman"},
      {"Groß GROẞ", "gross gross"},
      {"O’Brien Oʼbrien O´Brien O`Brien", "o'brien o'brien o'brien o'brien"},
      {"ΝΙΚΟΣ Νίκος Νι\u0301κος ΐ ᾼ ᾳ ς", "νικοσ νικοσ νικοσ ι α α σ"},
      {"İzmir IZMIR ızmır I\u0307zmir", "izmir izmir izmir izmir"},
      {"Mi\u00ADra", "mira"},
      {"\u212Aarl", "karl"},
      {"田中 สมชาย", "田中 สมชาย"},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_form(c.text), c.form) << c.text;
}

// ASCII is read eight characters at a time where it can be: the form is
// the same as one character at a time, wherever capitals, blanks and `
// fall in those eight.
TEST(NormalForm, AsciiReadsAsOneCharacterAtATime) {
  const std::string alphabet = "aZ .`\t\n9-";
  std::mt19937_64 next(0x2545F4914F6CDD1D);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (uint64_t k = 0, n = next() % 40; k < n; ++k) text += alphabet[next() % alphabet.size()];
    std::string want;
    for (char c : text) {
      char f = c == '\t' || c == '\n' ? ' ' : c == 'Z' ? 'z' : c == '`' ? '\'' : c;
      if (f == ' ' && !want.empty() && want.back() == ' ') continue;
      want += f;
    }
    ASSERT_EQ(normal_form(text), want) << text;
  }
}

// A stretch of the form between its characters maps back to whole
// characters of the text whose form holds it; the same whether the text was put in its form at once or
// in stretches cut where normal_boundary allows.
TEST(NormalForm, PlacesMapBackToWholeCharacters) {
  const std::vector<std::string> pieces = {"a",  "B",  " ",  "  ", "\n", "é",  "e\u0301", "ﬃ", "Ĳ", "ß",
                                           "Ά",  "ι\u0308\u0301", "\u00AD", "ﾀﾞ", "\u1100\u1161", "\u11A8",
                                           "ı",  "İ",  "’",  "\u00A0", "x\u0323\u0301", "\xff"};
  std::mt19937_64 next(0x9E3779B97F4A7C15);
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    for (uint64_t k = 0, n = 1 + next() % 12; k < n; ++k) text += pieces[next() % pieces.size()];
    NormalText whole;
    whole.reset(0);
    whole.append(text, 0, text.size());
    NormalText cut;
    cut.reset(0);
    for (size_t from = 0; from < text.size();) {
      size_t to = normal_boundary(text, from + 1 + next() % 4);
      cut.append(text, from, to);
      from = to;
    }
    ASSERT_EQ(cut.text(), whole.text()) << text;
    // Between characters of the form, where a match begins and ends.
    const std::string& form = whole.text();
    std::vector<size_t> places;
    for (size_t at = 0; at <= form.size(); ++at)
      if (at == form.size() || (static_cast<unsigned char>(form[at]) & 0xC0) != 0x80) places.push_back(at);
    for (size_t a : places) {
      for (size_t b : places) {
        if (b <= a) continue;
        size_t start = whole.original_start(a), end = whole.original_end(b);
        ASSERT_LE(start, end) << text;
        ASSERT_LE(end, text.size()) << text;
        ASSERT_EQ(start, cut.original_start(a)) << text;
        ASSERT_EQ(end, cut.original_end(b)) << text;
        // Whole characters, whose form holds the stretch.
        auto boundary = [&](size_t at) { return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80; };
        ASSERT_TRUE(boundary(start) && boundary(end)) << text;
        ASSERT_NE(normal_form(text.substr(start, end - start)).find(form.substr(a, b - a)), std::string::npos)
            << text << " [" << a << ", " << b << ")";
      }
    }
  }
}

TEST(NormalForm, LetterCasesReadCompatibilityFormsAsWhatTheyStandFor) {
  EXPECT_EQ(letter_cases("Mark"), "Ulll");
  EXPECT_EQ(letter_cases("ＭＡＲＫ"), "UUUU");
  EXPECT_EQ(letter_cases("Ĳzer"), "UUlll");
  EXPECT_EQ(letter_cases("GROẞ"), "UUUU");
  EXPECT_EQ(letter_cases("Groß-2"), "Ull");
  EXPECT_EQ(letter_cases("김민준"), "");
}

}  // namespace
}  // namespace zv::services::privacy_filter
