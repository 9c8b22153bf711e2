// Arguments are read whole or not at all: text that does not read (a lone
// surrogate anywhere, broken JSON) refuses the call with why and where,
// never runs it with the arguments dropped.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "commands/dispatcher.h"

namespace zv {
namespace {

constexpr std::string_view kSurrogate = "a lone surrogate (\\ud800-\\udfff) is not Unicode text";

TEST(IpcArgs, TextThatDoesNotReadIsRefusedWithWhyAndWhere) {
  struct Case {
    std::string command;
    std::string text;
    std::string error;
  };
  const std::string surrogate(kSurrogate);
  const Case cases[] = {
      {"sessions_load", R"({"id":"x","scope":"\ud800"})",
       "invalid args `scope` for command `sessions_load`: invalid text at `scope`: " + surrogate},
      {"open_url_in_browser", R"({"url":"https://example.org","note":"\udc00"})",
       "invalid args `note` for command `open_url_in_browser`: invalid text at `note`: " + surrogate},
      {"plugin:dialog|save", R"({"options":{"title":"x\ud800y","defaultPath":"evil.txt"}})",
       "invalid args `options` for command `plugin:dialog|save`: invalid text at `options.title`: " + surrogate},
      {"start_inference_stream", R"({"request":{"messages":[{"role":"user"},{"content":"\ud83d"}]}})",
       "invalid args `request` for command `start_inference_stream`: invalid text at "
       "`request.messages[1].content`: " + surrogate},
      {"x", R"({"a":[1,"ok",["\ud800"]]})", "invalid args `a` for command `x`: invalid text at `a[2][0]`: " + surrogate},
      // In a key: the map that holds it is named.
      {"x", R"({"\ud800":1})", "invalid args `args` for command `x`: invalid text at a key: " + surrogate},
      {"x", R"({"a":1,"b":{"c":2,"\udfff":3}})", "invalid args `b` for command `x`: invalid text at a key of `b`: " + surrogate},
      // Raw bytes that are no UTF-8.
      {"x", "{\"a\":\"\xff\"}", "invalid args `a` for command `x`: invalid text at `a`: ill-formed UTF-8"},
      // Text that is no JSON.
      {"x", R"({"a":1,})",
       "invalid args `args` for command `x`: invalid JSON at a key: parse error at line 1, column 8: syntax error "
       "while parsing object key - unexpected '}'; expected string literal"},
      {"x", "nope",
       "invalid args `args` for command `x`: invalid JSON: parse error at line 1, column 2: syntax error while "
       "parsing value - invalid literal; last read: 'no'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ipc_args(c.text);
    EXPECT_TRUE(parsed.value.is_discarded()) << c.text;
    auto refusal = Dispatcher::args_refusal(c.command, parsed);
    ASSERT_TRUE(refusal) << c.text;
    EXPECT_EQ(*refusal, Json(c.error)) << c.text;
  }
  // A runner's line: the arguments sit one level down.
  auto line = parse_ipc_args(R"({"cmd":"sessions_load","args":{"id":"x","scope":"\ud800"}})", 1);
  EXPECT_EQ(line.unreadable_key, "scope");
  EXPECT_EQ(line.unreadable, "invalid text at `args.scope`: " + surrogate);
}

TEST(IpcArgs, WellFormedTextReadsWhole) {
  for (std::string text : {R"({"a":"\ud83d\ude00","b":[{"c":"\u00e9"}]})", R"({})", R"({"a":null})"}) {
    auto parsed = parse_ipc_args(text);
    EXPECT_TRUE(parsed.value.is_object()) << text;
    EXPECT_FALSE(Dispatcher::args_refusal("x", parsed)) << text;
    EXPECT_EQ(unreadable_json(text), "") << text;
  }
}

}  // namespace
}  // namespace zv
