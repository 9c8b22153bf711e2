// Arguments are read whole or not at all: text that does not read (a lone
// surrogate anywhere, broken JSON) refuses the call with why and where,
// never runs it with the arguments dropped.
#include <gtest/gtest.h>

#include <string>

#include "base/ipc_limits.h"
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


// `n` strings of two letters, as a list: 2,000,000 of them make 10 MB.
std::string many_strings(std::size_t n) {
  std::string s = "[";
  s.reserve(n * 5 + 2);
  for (std::size_t i = 0; i < n; ++i) s += i ? ",\"ab\"" : "\"ab\"";
  return s + "]";
}

// `n` empty maps, as a list.
std::string many_maps(std::size_t n) {
  std::string s = "[";
  s.reserve(n * 3 + 2);
  for (std::size_t i = 0; i < n; ++i) s += i ? ",{}" : "{}";
  return s + "]";
}

// A map of `n` keys k0, k1, ... each holding 0.
std::string many_keys(std::size_t n) {
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return s + "}";
}

// A big structure where a text or a number belongs is refused while it is
// read, at the first value past what a call may hold, and named by the key it
// stood under and the place reading stopped; no handler runs.
TEST(IpcArgs, MoreThanACallMayHoldIsRefusedWhereReadingStopped) {
  const std::string big = many_strings(2'000'000);
  struct Case {
    std::string command;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"sessions_load", R"({"id":)" + big + R"(,"scope":"active"})",
       "invalid args `id` for command `sessions_load`: more than 65536 values (reading stopped at `id[65534]`)"},
      {"sync_local_ai_model", R"({"request":{"model":"m","keep_alive":)" + big + "}}",
       "invalid args `request` for command `sync_local_ai_model`: more than 65536 values (reading stopped at "
       "`request.keep_alive[65532]`)"},
      {"rag_query", R"({"id":"corpus_00000001","queryText":)" + big + R"(,"topK":3})",
       "invalid args `queryText` for command `rag_query`: more than 65536 values (reading stopped at "
       "`queryText[65533]`)"},
      {"audit_vault_read_tail", R"({"beforeTimestampMs":null,"limit":)" + big + "}",
       "invalid args `limit` for command `audit_vault_read_tail`: more than 65536 values (reading stopped at "
       "`limit[65533]`)"},
      {"plugin:dialog|save", R"({"options":{"filters":)" + many_maps(2'000'000) + "}}",
       "invalid args `options` for command `plugin:dialog|save`: more than 65536 values (reading stopped at "
       "`options.filters[65533]`)"},
      // Values in many lists and maps count together; a map's keys name the place.
      {"x", R"({"a":[)" + many_strings(40'000) + "," + many_strings(40'000) + "]}",
       "invalid args `a` for command `x`: more than 65536 values (reading stopped at `a[1][25532]`)"},
      {"x", R"({"a":)" + many_keys(300'000) + "}", "invalid args `a` for command `x`: more than 65536 values "
                                                  "(reading stopped at `a.k65534`)"},
      // Past the whole text's size, nothing is read.
      {"x", R"({"a":")" + std::string(kMaxArgsBytes, 'x') + R"("})",
       "invalid args `args` for command `x`: a text of 33554440 bytes, more than 33554432"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.text.substr(0, 60));
    auto parsed = parse_ipc_args(c.text);
    auto refusal = Dispatcher::args_refusal(c.command, parsed);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, Json(c.error));
  }
  // A runner's line: the command's name is read before its arguments.
  auto line = parse_ipc_args(R"({"cmd":"sessions_load","args":{"id":)" + big + "}}", 1);
  ASSERT_TRUE(line.value.is_object());
  EXPECT_EQ(line.value["cmd"], "sessions_load");
  EXPECT_EQ(line.over_limit_key, "id");
  EXPECT_EQ(line.over_limit, "more than 65536 values (reading stopped at `args.id[65532]`)");
}

// Up to the limits a call reads whole, as the library's own reader reads it:
// a key given twice keeps its first place and its last value, in a small map
// and in one of many keys alike (whose keys are not each looked up among all
// the earlier ones, which would take minutes).
TEST(IpcArgs, WithinTheLimitsACallReadsAsTheLibraryReadsIt) {
  for (const std::string& text : {std::string(R"({"b":1,"a":{"x":[1,2,{"y":null}]},"b":[true,2.5,"s"],"c":-3})"),
                                 R"({"a":)" + many_strings(kMaxArgsValues - 2) + "}"}) {
    SCOPED_TRACE(text.substr(0, 60));
    auto parsed = parse_ipc_args(text);
    EXPECT_FALSE(Dispatcher::args_refusal("x", parsed));
    EXPECT_EQ(dump_compact(parsed.value), dump_compact(Json::parse(text)));
  }
  auto parsed = parse_ipc_args(R"({"m":{"k59999":"first place",)" + many_keys(60'000).substr(1) + "}");
  ASSERT_FALSE(Dispatcher::args_refusal("x", parsed));
  const Json& m = parsed.value["m"];
  ASSERT_EQ(m.size(), 60'000u);
  EXPECT_EQ(m.begin().key(), "k59999");
  EXPECT_EQ(m.front(), 0);
  EXPECT_EQ(std::next(m.begin()).key(), "k0");
  EXPECT_EQ(std::prev(m.end()).key(), "k59998");
  // A key first given past the map's sixteenth, and one given among the
  // first sixteen, each given again once the map holds more.
  for (const char* again : {"k30", "k5"}) {
    SCOPED_TRACE(again);
    auto twice = parse_ipc_args(R"({"m":)" + many_keys(40).substr(0, many_keys(40).size() - 1) + ",\"" + again +
                                "\":\"last\"}}");
    ASSERT_FALSE(Dispatcher::args_refusal("x", twice));
    const Json& m2 = twice.value["m"];
    EXPECT_EQ(m2.size(), 40u);
    EXPECT_EQ(m2[again], "last");
    EXPECT_EQ(std::next(m2.begin(), std::stoi(again + 1)).key(), again);
  }
}

// `levels` lists, one in another, under the arguments' own map.
std::string nested(std::size_t levels) {
  return R"({"a":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// The arguments' map counts as a level: 512 levels read, 513 are refused,
// naming the argument they stood under; a runner's line sits one deeper.
TEST(IpcArgs, DepthIsBoundedAtItsLimitExactly) {
  auto at_limit = parse_ipc_args(nested(kMaxJsonDepth));
  EXPECT_FALSE(Dispatcher::args_refusal("x", at_limit));
  EXPECT_TRUE(at_limit.value["a"].is_array());
  auto past = parse_ipc_args(nested(kMaxJsonDepth + 1));
  ASSERT_TRUE(past.too_deep);
  EXPECT_EQ(past.too_deep_key, "a");
  EXPECT_TRUE(Dispatcher::args_refusal("x", past));

  auto line = [](std::size_t levels) { return R"({"cmd":"x","args":)" + nested(levels) + "}"; };
  EXPECT_FALSE(parse_ipc_args(line(kMaxJsonDepth), 1).too_deep);
  EXPECT_TRUE(parse_ipc_args(line(kMaxJsonDepth + 1), 1).too_deep);
}

}  // namespace
}  // namespace zv
