// How much of an outside value a message quotes: 200 bytes, whole up to and
// including that size, else the prefix that ends on a character boundary
// within it, an ellipsis and the value's full size.
#include "base/quoted.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

TEST(Quoted, ValuesUpTo200BytesWholeLongerOnesCutThereWithTheirSize) {
  const std::string e_acute = "\xC3\xA9";
  std::string escaped_quotes;
  for (int i = 0; i < 200; ++i) escaped_quotes += "\\\"";
  struct Case {
    std::string value;
    std::string part;  // quoted_part
    std::string json;  // quoted_json
  };
  const Case cases[] = {
      {"", "", R"("")"},
      {std::string(199, 'a'), std::string(199, 'a'), "\"" + std::string(199, 'a') + "\""},
      {std::string(200, 'a'), std::string(200, 'a'), "\"" + std::string(200, 'a') + "\""},
      {std::string(201, 'a'), std::string(200, 'a') + "\u2026 (201 bytes)",
       "\"" + std::string(200, 'a') + "\u2026\" (201 bytes)"},
      {std::string(10 << 20, 'b'), std::string(200, 'b') + "\u2026 (10485760 bytes)",
       "\"" + std::string(200, 'b') + "\u2026\" (10485760 bytes)"},
      // A two-byte character across the 200th byte is left out whole.
      {std::string(199, 'a') + e_acute, std::string(199, 'a') + "\u2026 (201 bytes)",
       "\"" + std::string(199, 'a') + "\u2026\" (201 bytes)"},
      // Exactly 200 bytes ending in a two-byte character: whole.
      {std::string(198, 'a') + e_acute, std::string(198, 'a') + e_acute, "\"" + std::string(198, 'a') + e_acute + "\""},
      // The value's own bytes are measured, not its escaped JSON form.
      {std::string(200, '"'), std::string(200, '"'), "\"" + escaped_quotes + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 16) + "... (" + std::to_string(c.value.size()) + " bytes)");
    EXPECT_EQ(quoted_part(c.value), c.part);
    EXPECT_EQ(quoted_json(c.value), c.json);
  }
  // Ill-formed bytes show as U+FFFD in the JSON form.
  EXPECT_EQ(quoted_json("a\xFF"), "\"a\uFFFD\"");
}

}  // namespace
}  // namespace zv
