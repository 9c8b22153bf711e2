// Every id and name the page gives has its rule: a turn's, a request's and a
// profile's id, an event type, a model's name. A value outside it, a
// megabyte above all, is refused with a short reason before anything runs:
// nothing is sealed, echoed or sent for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ids.h"
#include "base/json.h"
#include "fakes/fake_app.h"

namespace zv {
namespace {

using testing::FakeApp;

// 1 << 20 is 1048576, the byte count the refusals below spell out. It is made of one plain letter,
// so a rule has nothing but the length to object to.
const std::string kMB(1 << 20, 'x');

// Calls each rule directly, with no app or command around it, and compares the whole refusal text.
// An empty expected error means the value must be taken.
TEST(IdRules, EachRuleTakesWhatThePageSendsAndRefusesTheRest) {
  struct Case {
    // The rules share one signature, so a single loop can run them all. The view points into the
    // case's own string, which outlives the call.
    Status (*rule)(std::string_view);
    std::string value;
    std::string error;  // empty: taken
  };
  // Lengths are tried on both sides of a limit where it matters: 100 and 101 bytes for a turn id,
  // 128 and 129 for an event type. "t\n1" also breaks the turn id's pattern, yet the control
  // character is what gets reported, so that check has to come first. An event type is looser than
  // the ids: quotes, a line feed and non-ASCII text are all taken. The profile id with \xB6 is
  // split into two literals because the f after it would otherwise be read as part of the hex
  // escape.
  const std::vector<Case> cases = {
      {&ids::turn_id, "1765000000000_k3x9q2a", ""},
      {&ids::turn_id, "1765000000000_k3x9q2a:web_search", ""},
      {&ids::turn_id, "3f2c8a1e-5b7d-4c2e-9a0f-1d2e3f4a5b6c", ""},
      {&ids::turn_id, std::string(100, 't'), ""},
      {&ids::turn_id, std::string(101, 't'), "turn id of 101 bytes, longer than 100"},
      {&ids::turn_id, kMB, "turn id of 1048576 bytes, longer than 100"},
      {&ids::turn_id, "", "turn id is empty"},
      {&ids::turn_id, "t/1", "turn id must match [A-Za-z0-9_.:-]+"},
      {&ids::turn_id, "t\n1", "turn id holds a control character"},
      {&ids::request_id, kMB, "request id of 1048576 bytes, longer than 100"},
      {&ids::profile_id, "local-3f2c8a1e-5b7d-4c2e-9a0f-1d2e3f4a5b6c", ""},
      {&ids::profile_id, "pr\xC3\xB6" "fil", ""},
      {&ids::profile_id, std::string(129, 'p'), "profile id of 129 bytes, longer than 128"},
      {&ids::profile_id, "a:b", "profile id holds ':'"},
      // C0 and DEL are control characters; the bytes around them are not.
      {&ids::profile_id, "p\x7F", "profile id holds a control character"},
      {&ids::profile_id, "p\x1F", "profile id holds a control character"},
      {&ids::profile_id, "p\x20~", ""},
      {&ids::event_type, "audit.session.created", ""},
      {&ids::event_type, "ai_chat.send", ""},
      {&ids::event_type, "x", ""},
      {&ids::event_type, "audit.\u00fcn\u00efcode \"quoted\"\nline", ""},
      {&ids::event_type, std::string(128, 'e'), ""},
      {&ids::event_type, std::string(129, 'e'), "event type of 129 bytes, longer than 128"},
      {&ids::event_type, kMB, "event type of 1048576 bytes, longer than 128"},
      {&ids::event_type, "", "event type is empty"},
      {&ids::model_name, "meta-llama/Llama-3.3-70B-Instruct-Turbo", ""},
      {&ids::model_name, "llama3:8b", ""},
      {&ids::model_name, std::string(257, 'm'), "model of 257 bytes, longer than 256"},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes go into the trace, so a failing megabyte case does not flood the
    // log.
    SCOPED_TRACE(c.value.substr(0, 40));
    auto r = c.rule(c.value);
    if (c.error.empty()) {
      // The error is read only if the expectation fails, which is when there is one to read.
      EXPECT_TRUE(r) << r.error();
    } else {
      // The next line reads the error, which exists only after a refusal, so a value wrongly taken
      // has to stop the test here.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Sends the same kinds of bad value through whole commands, to show that the rules are applied
// while the arguments are read.
TEST(IdRules, AnIdOrNameOutsideItsRuleIsRefusedBeforeAnythingRuns) {
  // A request in order apart from the one field a case replaces, so the refusal can come from that
  // field alone.
  const Json chat = {{"turnId", "t1"}, {"profileId", "p1"}, {"providerId", "openai"}, {"model", "m"},
                     {"messages", Json::array()}};
  // Takes the request by value, so the shared base stays as it was for the next case. The key is
  // overwritten if present and added if not, as profileId is for the seal request, and the result
  // is wrapped under the argument name the commands expect.
  auto with = [](Json request, const char* key, const Json& value) {
    request[key] = value;
    return Json{{"request", std::move(request)}};
  };
  const Json seal = {{"eventType", "audit.session.created"}};
  const Json privacy_seal = {{"eventType", "audit.ai_chat.send"}, {"inferenceModel", "m"}, {"scrubberModel", "s"},
                             {"routeDestination", "local"}, {"userPiiBypass", false},
                             {"injectionGuardModel", "INJECTION_GUARD_OFF"}};
  const Json inference = {{"model", "m"}, {"messages", Json::array()}};
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The wording tells which check refused. Ids, event types and models use their rule's own text,
  // while sessionId and stagesExecuted name the field and have a limit of 256. The stages case
  // puts a good element before the long one, so checking only the first would not pass.
  const std::vector<Case> cases = {
      {"external_chat_start", with(chat, "turnId", kMB), "turn id of 1048576 bytes, longer than 100"},
      {"external_chat_start", with(chat, "turnId", "t 1"), "turn id must match [A-Za-z0-9_.:-]+"},
      {"external_chat_start", with(chat, "profileId", kMB), "profile id of 1048576 bytes, longer than 128"},
      {"external_chat_start", with(chat, "model", kMB), "model of 1048576 bytes, longer than 256"},
      {"external_search", with({{"profileId", "p1"}, {"providerId", "brave_search"}, {"query", "q"}}, "turnId", kMB),
       "turn id of 1048576 bytes, longer than 100"},
      {"seal_audit_event", with(seal, "eventType", kMB), "event type of 1048576 bytes, longer than 128"},
      {"seal_audit_event", with(seal, "profileId", kMB), "profile id of 1048576 bytes, longer than 128"},
      {"seal_audit_event", with(seal, "payloadHash", kMB), "payloadHash of 1048576 bytes, longer than 4096"},
      {"privacy_filter_seal_event", with(privacy_seal, "eventType", kMB),
       "event type of 1048576 bytes, longer than 128"},
      {"privacy_filter_seal_event", with(privacy_seal, "sessionId", kMB),
       "sessionId: a text of 1048576 bytes, longer than 256"},
      {"privacy_filter_seal_event", with(privacy_seal, "stagesExecuted", Json::array({"plan", kMB})),
       "stagesExecuted: a text of 1048576 bytes, longer than 256"},
      {"start_inference_stream", with(inference, "model", kMB), "model of 1048576 bytes, longer than 256"},
      {"start_inference_stream", with(inference, "turnId", kMB), "turn id of 1048576 bytes, longer than 100"},
      {"sync_local_ai_model", with({{"keep_alive", "5m"}}, "model", kMB), "model of 1048576 bytes, longer than 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.error);
    // A fresh app for each case, so an event or a vault left by one cannot be mistaken for the
    // work of another.
    FakeApp f;
    auto r = f.call(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Json("invalid args `request` for command `" + c.command + "`: " + c.error));
    // Nothing ran: no event went out, no line was sealed.
    EXPECT_TRUE(f.events().empty());
    // The directory itself must be missing, so even an empty vault counts as something having run.
    EXPECT_FALSE(std::filesystem::exists(f.data_dir() / "vault"));
  }
  FakeApp f;
  // This command and the model watch below take bare arguments rather than a request object, so
  // the refusal names `requestId` or `intendedModel` instead of `request`.
  auto stop = f.call("abort_inference_stream", {{"requestId", kMB}});
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), Json("invalid args `requestId` for command `abort_inference_stream`: request id of 1048576 "
                               "bytes, longer than 100"));
  // A caller's short readable record in a hash's place is kept as given (the
  // consent keeps its choices there).
  const std::string consent =
      R"({"version":"1.0","checkboxes":{"aiDisclosure":true,"localProcessing":true,)"
      R"("externalApiRedaction":true,"executionRisks":true,"rightsAcknowledged":true}})";
  // Despite its name, payloadHash need not look like a hash. This record is well under the 4096
  // bytes allowed and must come back byte for byte.
  auto sealed = f.call("seal_audit_event", with({{"eventType", "audit.consent.accepted"}}, "payloadHash", consent));
  ASSERT_TRUE(sealed) << dump_compact(sealed.error());
  EXPECT_EQ((*sealed)["payloadHash"], consent);
  // The model the watch is to follow is kept for as long as it follows.
  auto follow = f.call("verify_local_model_loaded", {{"intendedModel", kMB}, {"watch", true}});
  ASSERT_FALSE(follow);
  EXPECT_EQ(follow.error(), Json("invalid args `intendedModel` for command `verify_local_model_loaded`: model of "
                                 "1048576 bytes, longer than 256"));
}

}  // namespace
}  // namespace zv
