// Deeply nested JSON from the page or a peer is refused before a value is
// built: the recursive copies, comparisons and serialisers would otherwise
// run out of stack tens of thousands of levels down.
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_sidecar_server.h"
#include "commands/dispatcher.h"
#include "base/json.h"
#include "services/ai_runtime/records.h"
#include "services/external_http/json_util.h"
#include "services/inference_gateway/gateway.h"
#include "base/strict_reader.h"
#include "services/privacy_filter_sidecar/ipc.h"
#include "services/privacy_filter_sidecar/process.h"
#include "state/vault_records.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

std::string nested(size_t levels, std::string_view open = "[", std::string_view close = "]") {
  std::string s;
  s.reserve(levels * (open.size() + close.size()));
  for (size_t i = 0; i < levels; ++i) s += open;
  for (size_t i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(JsonDepth, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    size_t limit;
    bool too_deep;
  };
  const Case cases[] = {
      {nested(512), 512, false},
      {nested(513), 512, true},
      {R"({"a":{"b":[1]}})", 3, false},
      {R"({"a":{"b":[[1]]}})", 3, true},
      {"[\"" + std::string(600, '[') + "\"]", 2, false},
      {R"(["\"[[[", "\\", [[]]])", 3, false},
      {R"(["\\"[[[[]]]]])", 3, true},
      {"{\"unterminated: [[[[", 2, false},
  };
  for (const auto& c : cases) EXPECT_EQ(nested_too_deep(c.text, c.limit), c.too_deep) << c.text;
}

TEST(JsonDepth, IpcArgumentsNameTheKeyThatNestsTooDeep) {
  for (size_t levels : {size_t{10'000}, size_t{100'000}, size_t{1'000'000}}) {
    std::string text = R"({"limit":5,"request":{"eventType":)" + nested(levels, "{\"k\":", "}") + "}}";
    // A value that is not an object closes its own innermost level.
    text.insert(text.find("}"), "1");
    auto parsed = parse_ipc_args(text);
    EXPECT_TRUE(parsed.too_deep) << levels;
    EXPECT_EQ(parsed.too_deep_key, "request") << levels;
    EXPECT_EQ(dump_compact(Dispatcher::too_deep_error("seal_audit_event", parsed.too_deep_key)),
              "\"invalid args `request` for command `seal_audit_event`: JSON nested deeper than 512 levels\"");
    // One level down, as in a runner's line {"cmd":..., "args": {...}}.
    auto line = parse_ipc_args(R"({"cmd":"x","args":{"request":)" + nested(levels) + "}}", 1);
    EXPECT_TRUE(line.too_deep);
    EXPECT_EQ(line.too_deep_key, "request");
  }
  // Of several arguments nested too deep, the refusal names the first.
  for (const std::string between : {",", R"(,"fine":1,)"}) {
    auto two = parse_ipc_args(R"({"first":)" + nested(600) + between + R"("second":)" + nested(600) + "}");
    EXPECT_TRUE(two.too_deep) << between;
    EXPECT_EQ(two.too_deep_key, "first") << between;
  }
  auto fine = parse_ipc_args(R"({"request":)" + nested(511) + "}");
  EXPECT_FALSE(fine.too_deep);
  EXPECT_TRUE(fine.value.is_object());
  auto line = parse_ipc_args(R"({"cmd":"x","args":{"request":)" + nested(511) + "}}", 1);
  EXPECT_FALSE(line.too_deep);
}

TEST(JsonDepth, EveryPeerReaderAnswersAClearError) {
  namespace sc = services::privacy_filter_sidecar;
  for (size_t levels : {size_t{10'000}, size_t{100'000}, size_t{1'000'000}}) {
    const std::string deep = nested(levels);
    const std::string in_object = R"({"models":)" + deep + "}";
    SCOPED_TRACE(levels);
    // Chat and search providers.
    auto provider = services::external_http::jsonu::parse(in_object);
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error(), kTooDeepMessage);
    // The local runtime's listings and its streamed lines.
    auto tags = services::ai_runtime::read_tags_response(in_object);
    ASSERT_FALSE(tags);
    EXPECT_EQ(tags.error(), kTooDeepMessage);
    auto item = services::inference_gateway::parse_line(R"({"done":true,"x":)" + deep + "}",
                                                        services::inference_gateway::InferenceProtocol::Chat);
    (void)item;  // the streaming reader builds nothing; it only must not crash
    // The sidecar.
    zv::testing::FakeSidecarServer server(zv::testing::FakeSidecarServer::frame(in_object));
    auto sidecar = sc::ipc::send_request_raw(server.port(), sc::health_check("h"), 10s);
    ASSERT_FALSE(sidecar);
    EXPECT_EQ(sidecar.error(), "deserialize: " + std::string(kTooDeepMessage));
    // The update manifest and other loosely read documents.
    EXPECT_TRUE(parse_or_discarded(in_object).is_discarded());
    // Records given as text over IPC or read from files, and audit lines.
    auto record = strict::parse_document(in_object);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), kTooDeepMessage);
    EXPECT_FALSE(state::vault_records::parse_audit_line(in_object));
  }
}

}  // namespace
}  // namespace zv
