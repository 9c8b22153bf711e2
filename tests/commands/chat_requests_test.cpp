// A chat the store holds can always be continued: the store keeps chats of
// any length, so a turn's request carries the most recent messages a model's
// context could take (three values each, kMaxChatArgsValues in all) and the
// page sends the most recent that fit. Each call that carries a chat reads
// such a request whole, as the window and the runner read it; every other
// call still stops at kMaxArgsValues.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/ipc_args.h"
#include "base/ipc_limits.h"
#include "commands/call_limits.h"
#include "commands/dispatcher.h"
#include "commands/inference/request.h"
#include "commands/privacy_filter/types.h"
#include "services/external_http/chat.h"

namespace zv {
namespace {

std::string messages_json(std::size_t n) {
  std::string s = "[";
  s.reserve(n * 40);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += i % 2 ? R"({"role":"assistant","content":"a)" : R"({"role":"user","content":"q)";
    s += std::to_string(i) + "\"}";
  }
  return s + "]";
}

// The most messages the page sends (web/src/loquenta/turn/requestFit.ts):
// what the bound leaves beside room for the request's own fields.
constexpr std::size_t kPageMessages = (kMaxChatArgsValues - 1024) / 3;
// Where a turn's request was once refused.
constexpr std::size_t kOnceRefused = 21'844;

struct Case {
  std::string command;
  std::function<std::string(const std::string&)> args;  // around the messages' text
  std::function<Result<std::size_t>(const Json&)> read;  // the messages the command's reader took
};

const Case kCases[] = {
    {"start_inference_stream",
     [](const std::string& m) {
       return R"({"request":{"model":"llama3:8b","baseUrl":"http://127.0.0.1:11434","protocol":"chat",)"
              R"("persistenceMode":"session","turnId":"t1","messages":)" + m + "}}";
     },
     [](const Json& args) -> Result<std::size_t> {
       ZV_TRY(r, commands::inference::start_request_from_json(args.at("request")));
       return r.messages.size();
     }},
    {"privacy_filter_scrub",
     [](const std::string& m) {
       return R"({"request":{"sessionId":"session_000000000001","turnId":"t1","profileId":"p1",)"
              R"("activeLayers":["global"],"conversation":{"baseTag":"","baseCount":0,"messages":)" + m + "}}}";
     },
     [](const Json& args) -> Result<std::size_t> {
       const auto r = commands::privacy_filter::read_scrub_request(args.at("request"));
       if (!r) return fail(r.error());
       return r->conversation ? r->conversation->messages.size() : 0;
     }},
    {"privacy_filter_scrub",
     [](const std::string& m) {
       return R"({"request":{"prepare":{"sessionId":"session_000000000001","activeLayers":["global"],"messages":)" +
              m + "}}}";
     },
     [](const Json& args) -> Result<std::size_t> {
       ZV_TRY(r, commands::privacy_filter::read_prepare_request(args.at("request").at("prepare")));
       return r.messages.size();
     }},
    {"external_chat_start",
     [](const std::string& m) {
       return R"({"request":{"turnId":"t1","profileId":"p1","providerId":"openai","model":"gpt-4o",)"
              R"("maxTokens":4096,"messages":)" + m + "}}";
     },
     [](const Json& args) -> Result<std::size_t> {
       ZV_TRY(r, services::external_http::chat_request_from_json(args.at("request")));
       return r.messages.size();
     }},
};

TEST(ChatRequests, ATurnsRequestReadsWithTheMostMessagesAContextTakes) {
  const std::string most = messages_json(kPageMessages);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command + " " + c.args("[]"));
    auto parsed = parse_ipc_args(c.args(most), 0, max_args_values(c.command));
    ASSERT_FALSE(Dispatcher::args_refusal(c.command, parsed)) << parsed.over_limit;
    auto read = c.read(parsed.value);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, kPageMessages);
  }
  const Case& stream = kCases[0];
  auto once = parse_ipc_args(stream.args(messages_json(kOnceRefused)), 0, max_args_values(stream.command));
  ASSERT_FALSE(Dispatcher::args_refusal(stream.command, once));
  EXPECT_EQ(*stream.read(once.value), kOnceRefused);
}

TEST(ChatRequests, PastTheirBoundAndInOtherCallsTheValuesAreRefusedWhereReadingStopped) {
  const Case& stream = kCases[0];
  auto past = parse_ipc_args(stream.args(messages_json(kMaxChatArgsValues / 3 + 1)), 0, max_args_values(stream.command));
  auto refusal = Dispatcher::args_refusal(stream.command, past);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, Json("invalid args `request` for command `start_inference_stream`: more than 1048576 values "
                           "(reading stopped at `request.messages[349522].content`)"));
  // The same request under the name of a call that carries no chat.
  auto other = parse_ipc_args(stream.args(messages_json(kOnceRefused)), 0, max_args_values("sessions_load"));
  refusal = Dispatcher::args_refusal("sessions_load", other);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, Json("invalid args `request` for command `sessions_load`: more than 65536 values "
                           "(reading stopped at `request.messages[21842].content`)"));
}

}  // namespace
}  // namespace zv
