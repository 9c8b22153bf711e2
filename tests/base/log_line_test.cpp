// A line of the core's diagnostics stays one line whatever texts it holds:
// no text ends it, starts one of its own, cuts it short or moves the
// terminal's cursor, and none makes it longer than its bound.
#include "base/log_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/quoted.h"
#include "base/utf8.h"

namespace zv {
namespace {

TEST(LogLine, EscapesEveryControlAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"plain words, \xc3\xa9t\xc3\xa9 \xe2\x80\xa6", "plain words, \xc3\xa9t\xc3\xa9 \xe2\x80\xa6"},
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {std::string("a\0b", 3), R"(a\u0000b)"},
      {"a\x7f" "b\x1b", R"(a\u007fb\u001b)"},
      {"a\xc2\x85" "b\xc2\xa0", "a\\u0085b\xc2\xa0"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"(a\u2028b\u2029)"},
      {R"(quoted "\n" stays)", R"(quoted "\n" stays)"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(log_line(c.text), c.line);
  }
}

// Each code point next to the edges of what the line escapes, one by one:
// every control of C0 and C1 and DEL, and U+2028 and U+2029, comes out as
// its escape; the characters beside them stay as they are.
TEST(LogLine, EscapesEachControlUpToItsBoundsAndNothingBeside) {
  auto utf8 = [](unsigned code) {
    std::string out;
    utf8::append(out, code);
    return out;
  };
  auto escaped = [](unsigned code) {
    switch (code) {
      case '\n': return std::string(R"(\n)");
      case '\r': return std::string(R"(\r)");
      case '\t': return std::string(R"(\t)");
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", code);
    return std::string(hex);
  };
  std::vector<unsigned> controls;
  for (unsigned c = 0x00; c <= 0x1f; ++c) controls.push_back(c);
  for (unsigned c = 0x7f; c <= 0x9f; ++c) controls.push_back(c);
  controls.insert(controls.end(), {0x2028, 0x2029});
  for (unsigned code : controls) {
    SCOPED_TRACE(code);
    EXPECT_EQ(log_line("a" + utf8(code) + "b"), "a" + escaped(code) + "b");
  }
  // The neighbours: space, '~', NBSP, U+2027 and U+202A (a direction
  // control, no line end).
  for (unsigned code : {0x20u, 0x7eu, 0xa0u, 0xa1u, 0x2027u, 0x202au}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(log_line("a" + utf8(code) + "b"), "a" + utf8(code) + "b");
  }
}

// What reaches standard error for one diagnostic holding `text` as a value
// from outside, quoted as the core quotes one.
std::string written(const std::string& text) {
  ::testing::internal::CaptureStderr();
  write_log_line("[test] value=" + quoted_json(text) + " and the rest");
  return ::testing::internal::GetCapturedStderr();
}

TEST(LogLine, AWrittenLineIsOneLineWithinItsBound) {
  struct Case {
    const char* name;
    std::string text;
    std::string line;  // "" when only its shape is checked
  };
  const Case cases[] = {
      {"a forged line", "m\n[shell] FORGED", R"([test] value="m\n[shell] FORGED" and the rest)"},
      {"a carriage return and an escape", "m\r\x1b[2J", R"([test] value="m\r\u001b[2J" and the rest)"},
      {"a line separator", "m\xe2\x80\xa8x", R"([test] value="m\u2028x" and the rest)"},
      {"a NUL", std::string("m\0after", 7), R"([test] value="m\u0000after" and the rest)"},
      {"100 KB", std::string(100'000, 'x'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = written(c.text);
    ASSERT_TRUE(out.ends_with("\n"));
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_EQ(out.find('\0'), std::string::npos) << out;
    if (!c.line.empty()) {
      EXPECT_EQ(out, c.line + "\n");
    }
    EXPECT_LT(out.size(), kQuotedBytes + 100);
  }
  // A long text that is no quoted value, such as an error's words, is cut
  // at the line's bound with its length.
  ::testing::internal::CaptureStderr();
  write_log_line(std::string(1'000'000, 'y'));
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(out.ends_with("\xe2\x80\xa6 (1000000 bytes)\n")) << out.substr(out.size() - 40);
  EXPECT_LT(out.size(), kLogLineBytes + 40);
}

}  // namespace
}  // namespace zv
