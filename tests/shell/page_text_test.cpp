// What the window's dialogs lay out for the page: prose clipped to a size and
// a number of lines the toolkit draws at once, with its whole size in a mark.
#include "shell/page_text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace zv::shell::page_text {
namespace {

// Joins n copies of s with nothing between them. It takes a string because characters such as
// U+2028 span several bytes, which the fill constructor of std::string cannot repeat.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PageText, AMessageIsClippedToItsBytesAndLines) {
  struct Case {
    std::string text;
    std::string expected;  // empty: unchanged
  };
  // The largest text by bytes and the largest by lines that still pass unchanged: 4096 bytes, and
  // 39 breaks plus a last "l", which is 40 lines.
  const std::string at_limit = std::string(4096, 'a');
  const std::string forty = repeat("l\n", 39) + "l";
  // The mark counts against both limits. For 4097 bytes it takes 34 (the newline, three bytes for
  // the ellipsis, 30 for the rest), so 4062 of the text stay. For 41 lines, 39 stay and the mark
  // is the 40th.
  const std::vector<Case> cases = {
      {"Install the update now?", ""},
      {at_limit, ""},
      {forty, ""},
      {at_limit + "a", std::string(4096 - 34, 'a') + "\n\u2026 (clipped: 4097 bytes, 1 line)"},
      {forty + "\nl", repeat("l\n", 38) + "l" + "\n\u2026 (clipped: 81 bytes, 41 lines)"},
      // Every mandatory break is a line, CR LF once.
      {repeat("x\r\n", 40), repeat("x\r\n", 38) + "x\n\u2026 (clipped: 120 bytes, 41 lines)"},
      {repeat("\u2028", 40), repeat("\u2028", 38) + "\n\u2026 (clipped: 120 bytes, 41 lines)"},
      {repeat("\r", 20) + repeat("\v\f\u0085\u2029", 5),
       repeat("\r", 20) + repeat("\v\f\u0085\u2029", 4) + "\v\f" + "\n\u2026 (clipped: 55 bytes, 41 lines)"},
      // Never inside a character.
      {repeat("\u00e9", 2100), repeat("\u00e9", (4096 - 34) / 2) + "\n\u2026 (clipped: 4200 bytes, 1 line)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const std::string got = clipped_message(c.text);
    EXPECT_EQ(got, c.expected.empty() ? c.text : c.expected);
    EXPECT_LE(got.size(), kMessageBytes);
    EXPECT_TRUE(utf8::is_valid(got));
    EXPECT_EQ(clipped_message(got), got);  // clipped once, whoever clips again
  }
}

TEST(PageText, ATitleIsOneClippedLine) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Export session", "Export session"},
      {"two\nlines\r\nand\u2028more", "two lines and more"},
      {std::string(200, 't'), std::string(200, 't')},
      {std::string(10 << 20, 't'), std::string(200 - 20, 't') + "\u2026 (10485760 bytes)"},
      {std::string(300, '\n'), std::string(200 - 15, ' ') + "\u2026 (300 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(clipped_title(c.text), c.expected);
  }
}

// The core's own callers reach the toolkit through the same bounds.
TEST(PageText, DialogOptionsFitWhoeverAsks) {
  const std::string mb(1 << 20, 'x');
  auto m = fitted(MessageDialogOptions{mb, mb, mb, mb});
  EXPECT_LE(m.title.size(), kTitleBytes);
  EXPECT_LE(m.text.size(), kMessageBytes);
  EXPECT_EQ(m.ok_label.size(), kLabelBytes);
  EXPECT_EQ(m.cancel_label.size(), kLabelBytes);

  // Each bound is exceeded separately: 40 filters, 40 patterns in each, and 40 bytes in each
  // pattern. The exact sizes below show that lists and names are cut to their limit, not dropped.
  SaveDialogOptions asked{mb, mb, {}};
  for (int i = 0; i < 40; ++i) asked.filters.push_back({mb, std::vector<std::string>(40, std::string(40, 'p'))});
  auto s = fitted(asked);
  EXPECT_LE(s.title.size(), kTitleBytes);
  EXPECT_EQ(s.default_file_name.size(), kFileNameBytes);
  ASSERT_EQ(s.filters.size(), kFilters);
  EXPECT_EQ(s.filters[0].first.size(), kLabelBytes);
  ASSERT_EQ(s.filters[0].second.size(), kPatternsPerFilter);
  EXPECT_EQ(s.filters[0].second[0].size(), kPatternBytes);

  // Options within the bounds come back unchanged, with no mark added.
  const MessageDialogOptions small{"Update", "Install?", "Install Now", "Later"};
  auto same = fitted(small);
  EXPECT_EQ(std::tie(same.title, same.text, same.ok_label, same.cancel_label),
            std::tie(small.title, small.text, small.ok_label, small.cancel_label));
}

}  // namespace
}  // namespace zv::shell::page_text
