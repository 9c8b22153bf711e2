// What the window answers the page with, as the bridge script reads it: the
// mark, then a record of whether the call held and its value. The script's
// reading of the mark runs in web/src/bridgeScript.test.ts, on this same text.
#include "shell/bridge_script.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::shell {
namespace {

TEST(BridgeScript, AnAnswerIsTheMarkThenItsRecord) {
  struct Case {
    const char* name;
    bool ok;
    Json value;
  };
  const Case cases[] = {
      {"an answer", true, Json{{"title", "Harbour"}, {"count", 3}}},
      {"no value", true, Json(nullptr)},
      {"a refusal in words", false, Json("session_not_found")},
      {"a value that holds the mark", true, Json(std::string(kReplyMark) + "{\"ok\":false}")},
      {"a value that is the mark's start", false, Json(std::string(kReplyMark.substr(0, kReplyMark.size() - 1)))},
  };
  for (const auto& c : cases) {
    const std::string text = answer_text(c.ok, c.value);
    ASSERT_TRUE(text.starts_with(kReplyMark)) << c.name << ": " << text;
    Json record = Json::parse(text.substr(kReplyMark.size()), nullptr, false);
    EXPECT_EQ(record, (Json{{"ok", c.ok}, {"value", c.value}})) << c.name << ": " << text;
  }
  // The script looks for the mark the window writes.
  EXPECT_NE(kBridgeScript.find("const replyMark = '" + std::string(kReplyMark) + "';"), std::string_view::npos);
}

}  // namespace
}  // namespace zv::shell
