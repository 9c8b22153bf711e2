#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace zv {
namespace {

const std::string kA(8, 'a');  // one word of the ASCII fast path

TEST(Utf8, FirstInvalidNamesTheByteWhereWellFormedTextStops) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> at;
  } cases[] = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"\xF4\x8F\xBF\xBF", std::nullopt},  // U+10FFFF
      {"\xED\x9F\xBF", std::nullopt},      // U+D7FF, just below the surrogates
      {"\x80", 0},                          // lone continuation byte
      {"\xC0\xAF", 0},                      // overlong '/'
      {"\xC1\xBF", 0},
      {"\xE0\x80\xAF", 0},                  // overlong three-byte
      {"\xF0\x80\x80\xAF", 0},              // overlong four-byte
      {"\xED\xA0\x80", 0},                  // surrogate U+D800
      {"\xF4\x90\x80\x80", 0},              // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"\xFF", 0},
      {"ab\xC3", 2},                        // cut short at the end
      {"ab\xE2\x82", 2},
      {"\xC3\xA9\xC3(", 2},
      // Around the eight-byte ASCII skip: the bad byte inside, at and after
      // the end of a word, and after several words.
      {"abcdefg\xFF", 7},
      {kA + "\xFF", 8},
      {kA + "b\xFF", 9},
      {kA + kA + kA + "\xC3", 24},
      {kA + "\xC3\xA9" + kA + "\xC0\x80", 18},
      {kA + "\xC3\xA9" + kA, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::first_invalid(c.bytes), c.at) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8::is_valid(c.bytes), !c.at) << testing::PrintToString(c.bytes);
  }
  // A stray byte at every place of the first three words is found there.
  for (std::size_t at = 0; at < 24; ++at) {
    std::string bytes(24, 'a');
    bytes[at] = '\x80';
    EXPECT_EQ(utf8::first_invalid(bytes), at) << at;
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82(", "\xEF\xBF\xBD("},                      // one U+FFFD for the cut sequence
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead: each byte alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::decode_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Utf8, CountsAndCutsOnScalars) {
  EXPECT_EQ(utf8::char_count(""), 0u);
  EXPECT_EQ(utf8::char_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(utf8::char_count("a\xFF\x80"), 3u);  // each ill-formed byte walks as one U+FFFD

  struct Cut {
    std::string text;
    std::size_t max;
    std::string prefix;
  } cuts[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a\xE2\x82\xAC" "b", 2, "a"},
      {"a\xE2\x82\xAC" "b", 3, "a"},
      {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", 3, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cuts) EXPECT_EQ(utf8::prefix_on_boundary(c.text, c.max), c.prefix) << c.text << " " << c.max;

  const std::string euro = "a\xE2\x82\xAC";
  const bool boundary[] = {true, true, false, false, true, true};  // bytes 0..4 and one past the end
  for (std::size_t i = 0; i < std::size(boundary); ++i) EXPECT_EQ(utf8::is_char_boundary(euro, i), boundary[i]) << i;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text, trimmed, leading_trimmed;
  } cases[] = {
      {"", "", ""},
      {"a", "a", "a"},
      {" \t\n\r\v\f", "", ""},
      {"\u3000 a b\t\n", "a b", "a b\t\n"},
      {"\u00A0x\u0085", "x", "x\u0085"},
      {"\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx\u3000", "x", "x\u3000"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not White_Space
      {"\u00A9 ", "\u00A9", "\u00A9 "},                      // C2 A9 is text, though C2 A0 is space
      {"x\u2010", "x\u2010", "x\u2010"},                     // E2 80 90 is text, E2 80 8A space
      // Ill-formed bytes are text, never space, even when they look like
      // the tail of a space character.
      {" \xA0 ", "\xA0", "\xA0 "},
      {" \x80\x80 ", "\x80\x80", "\x80\x80 "},
      {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80"},
      {"\xFF\xC2\xA0", "\xFF", "\xFF\xC2\xA0"},
      {"\xC2\xA0\xFF", "\xFF", "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::trim_whitespace(c.text), c.trimmed) << testing::PrintToString(c.text);
    EXPECT_EQ(utf8::trim_leading_whitespace(c.text), c.leading_trimmed) << testing::PrintToString(c.text);
    EXPECT_EQ(utf8::is_blank(c.text), c.trimmed.empty()) << testing::PrintToString(c.text);
  }
}

// Trimming as a forward walk over the scalars reads it: the trimmed text
// starts at the first scalar that is not White_Space and ends after the last.
std::string_view walked_trim(std::string_view text) {
  std::size_t start = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    if (!utf8::is_white_space(utf8::next_scalar(text, pos))) {
      start = std::min(start, at);
      end = pos;
    }
  }
  return start >= end ? std::string_view() : text.substr(start, end - start);
}

TEST(Utf8, TrimAgreesWithAForwardWalkOnMixedBytes) {
  // Pieces chosen so that random joins put space characters next to cut
  // sequences, stray continuation bytes and lookalike leads.
  const std::vector<std::string> pieces = {
      " ",        "\t",       "a",        "\xC2\xA0", "\xC2",     "\xA0",     "\xE2\x80", "\x80",
      "\xE2\x80\x8A", "\xE3\x80\x80", "\xE2\x80\xAF", "\xF0\x9F\x98\x80", "\xF0", "\xE1\x9A\x80", "\xC3\xA9", "\xFF",
  };
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), len(0, 7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    std::string_view expected = walked_trim(text);
    std::string_view got = utf8::trim_whitespace(text);
    ASSERT_EQ(got, expected) << testing::PrintToString(text);
    // The trimmed view stays inside its text: callers keep offsets into it.
    if (!got.empty()) ASSERT_EQ(got.data(), expected.data()) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace zv
