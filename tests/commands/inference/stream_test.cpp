// The stream and abort commands end to end against the scripted runtime:
// event sequences, exactly one terminal event, and the seals with their
// payload hashes recomputed from the expected payload texts.
#include "commands/inference/stream.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_runtime.h"
#include "fakes/wait.h"
#include "base/crypto.h"
#include "services/ai_runtime/last_seen.h"

namespace zv::commands::inference {
namespace {

using testing::audit_lines;
using testing::FakeRuntimeServer;
using testing::Script;
using testing::eventually;
using testing::holds_for;

// Seals hold only the hash of their payload, so the tests rebuild the expected text and hash it.
// Key order, nulls and number formatting must then all match exactly.
std::string sha(const std::string& s) { return crypto::sha256_hex(s); }

// A runtime with m2 loaded that answers the chat or generate stream with
// `stream`.
std::unique_ptr<FakeRuntimeServer> runtime_with(Script stream) {
  // The script is captured by value because the server goes on using it after this function
  // returns. Every path other than /api/ps gets the stream, so a test that cares which endpoint
  // was called has to check the recorded requests.
  return std::make_unique<FakeRuntimeServer>([stream](const testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return Script::http(200, R"({"models":[{"name":"m2"}]})");
    return stream;
  });
}

// The default model has blanks around it, so expectations of "m1" also prove that the name is
// trimmed. It differs from the loaded m2, which makes the route check a mismatch unless a test
// asks for m2. The prompt is 5 characters but 6 bytes in UTF-8, which tells the two ways of
// counting apart.
StartInferenceRequest request_to(const FakeRuntimeServer& fake, std::string model = " m1 ") {
  StartInferenceRequest r;
  r.model = std::move(model);
  r.base_url = fake.base_url();
  r.messages = {{gw::InferenceRole::User, "h\u00e9llo"}};
  return r;
}

// Returns each payload as compact text, so comparisons cover key order as well as values. It also
// checks the event name, so an event sent under another name fails the calling test.
std::vector<std::string> stream_events(testing::FakeApp& f) {
  std::vector<std::string> out;
  for (auto& [name, payload] : f.events()) {
    EXPECT_EQ(name, "inference://stream");
    out.push_back(dump_compact(payload));
  }
  return out;
}

// Finds the duration that makes `prefix + d + suffix` hash to `hash`.
std::optional<uint64_t> duration_for(const std::string& hash, const std::string& prefix, const std::string& suffix) {
  // The measured time is the one part of the payload a test cannot know, so every value from 0 to
  // 19999 ms is tried. A match proves all the other fields too.
  for (uint64_t d = 0; d < 20000; ++d)
    if (sha(prefix + std::to_string(d) + suffix) == hash) return d;
  // Nothing matched: either some other field differs or the stream took 20 seconds or more.
  return std::nullopt;
}

// A model of blanks gets through the argument reading and is refused by the command itself, hence
// the plain message. An unknown role is refused earlier, while the request is read, and carries
// the "invalid args" prefix.
TEST(InferenceStream, BlankModelFailsWithoutSealOrRegistration) {
  testing::FakeApp f;
  auto r = f.call("start_inference_stream", {{"request", {{"model", " \t "}, {"messages", Json::array()}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Model name is required to start an inference stream.");
  EXPECT_TRUE(audit_lines(f.data_dir()).empty());
  // A refused start must not leave an entry behind, since no stream would ever come to remove it.
  EXPECT_EQ(f.app().state<AbortRegistry>().size(), 0u);
  auto bad = f.call("start_inference_stream", {{"request", {{"model", "m"}, {"messages", {{{"role", "bot"}, {"content", "x"}}}}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `request` for command `start_inference_stream`: unknown variant `bot`, expected "
                         "one of `system`, `user`, `assistant`");
}

// Follows one successful chat through everything it leaves behind: the events, the two calls to
// the runtime and the three seals in their order.
TEST(InferenceStream, TokensThenDoneWithItsSeals) {
  auto fake = runtime_with(testing::ndjson_stream(
      R"({"message":{"content":"Hi"}})" "\n" R"({"message":{"content":" th\u00e9re"}})" "\n"
      R"({"done":true,"eval_count":7})" "\n", 5));
  testing::FakeApp f;
  auto req = request_to(*fake);
  req.options = gw::InferenceOptions{};
  // 0.7f has no exact binary form. Widened to double it prints as 0.699999988079071, the text
  // expected both in the request body and in the seal.
  req.options->temperature = 0.7f;
  // The page claims m1 while the runtime lists m2. The route seal has to keep both names and
  // record that they do not match.
  req.verified_inference_model = "m1";
  auto id = stream::start_inference_stream(f.app(), req, {fake->port()});
  ASSERT_TRUE(id);
  // The length of a UUID in text form, 32 hex digits and 4 hyphens.
  EXPECT_EQ(id->size(), 36u);
  // The start returns while the stream is still running. Waiting for the empty registry and the
  // third seal together means that both the cleanup and the last write are done before anything is
  // compared.
  ASSERT_TRUE(eventually([&] { return f.app().state<AbortRegistry>().size() == 0 && audit_lines(f.data_dir()).size() == 3; }));
  EXPECT_EQ(stream_events(f), (std::vector<std::string>{
                                  R"({"type":"token","requestId":")" + *id + R"(","text":"Hi"})",
                                  R"({"type":"token","requestId":")" + *id + "\",\"text\":\" th\u00e9re\"}",
                                  R"({"type":"done","requestId":")" + *id + R"(","totalTokens":7})"}));
  // The route check comes first and the chat second. The mismatch it finds does not stop the chat.
  auto reqs = fake->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/ps");
  EXPECT_EQ(reqs[1].path, "/api/chat");
  // Only the option that was set is sent to the runtime, whereas the started seal below lists the
  // unset ones as null. The model appears without its blanks.
  EXPECT_EQ(reqs[1].body, "{\"messages\":[{\"content\":\"h\u00e9llo\",\"role\":\"user\"}],\"model\":\"m1\","
                          "\"options\":{\"temperature\":0.699999988079071},\"stream\":true}");

  auto lines = audit_lines(f.data_dir());
  const std::string model_hash = sha("model:m1"), route_hash = sha("route:local");
  EXPECT_EQ(lines[0]["eventType"], "audit.inference.started");
  EXPECT_EQ(lines[0]["activeModelHash"], model_hash);
  EXPECT_EQ(lines[0]["routeModelHash"], route_hash);
  // The prompt is recorded only by its length: user_prompt_chars is 5, counting characters rather
  // than the 6 bytes.
  EXPECT_EQ(lines[0]["payloadHash"],
            sha(R"({"message_count":1,"model":"m1","options":{"num_predict":null,"stop_count":0,)"
                R"("temperature":0.699999988079071,"top_p":null},"persistence_mode":"session",)"
                R"("pipeline_stage":"local_direct","protocol":"chat","request_id":")" + *id +
                R"(","system_prompt_present":false,"user_prompt_chars":5})"));
  EXPECT_EQ(lines[1]["eventType"], "audit.inference.route_checked");
  // With m1 asked for and m2 loaded, this seal hashes "model:none" as the active model, although
  // its payload still names m2 as the one found.
  EXPECT_EQ(lines[1]["activeModelHash"], sha("model:none"));
  EXPECT_EQ(lines[1]["payloadHash"],
            sha(R"({"external_allowed":false,"frontend_claimed_verified_model":"m1","inference_model_match":false,)"
                R"("pipeline_stage":"local_direct","provider":"none","request_id":")" + *id +
                R"(","route_mode":"local","verified_inference_model":"m2"})"));
  EXPECT_EQ(lines[2]["eventType"], "audit.inference.completed");
  EXPECT_EQ(lines[2]["riskTier"], "low");
  EXPECT_EQ(lines[2]["activeModelHash"], model_hash);
  // response_chars is 2 for "Hi" plus 6 for the second token with its leading space, 8 characters
  // in 9 bytes. total_tokens is the eval_count of the done line, not the number of token events.
  EXPECT_TRUE(duration_for(lines[2]["payloadHash"], R"({"duration_ms":)",
                           R"(,"persistence_mode":"session","pipeline_stage":"local_direct","protocol":"chat",)"
                           R"("request_id":")" + *id + R"(","response_chars":8,"total_tokens":7})"));
}

// Three endings over the generate endpoint: a done line with no content, an HTTP error, and a
// stream that stops before its done line. Each must still leave three seals and finish with the
// expected terminal event.
TEST(InferenceStream, LoneDoneLineAndFailuresGiveOneTerminal) {
  struct Case {
    Script script;
    std::string terminal;  // after "{\"type\":"
    std::string error_code, stage;
  };
  // A done line without eval_count gives 0 tokens. The stage tells the two failures apart:
  // "request" when the runtime answers with an error status, "stream" when the answer began well
  // and then broke off.
  const std::vector<Case> cases = {
      {testing::ndjson_stream(R"({"done":true})" "\n"), R"("done","requestId":"ID","totalTokens":0})", "", ""},
      {Script::http(404, R"({"error":"model not found"})"),
       R"("error","requestId":"ID","code":"http_status","message":"HTTP 404"})", "http_status", "request"},
      {testing::ndjson_stream(R"({"message":{"content":"x"}})"),
       R"("error","requestId":"ID","code":"invalid_response","message":"stream ended before done"})", "invalid_response",
       "stream"},
  };
  for (const auto& c : cases) {
    auto fake = runtime_with(c.script);
    testing::FakeApp f;
    auto req = request_to(*fake);
    // Switches the endpoint to /api/generate and the protocol named in the failure seal to
    // "generate".
    req.protocol = gw::InferenceProtocol::Generate;
    req.persistence_mode = "ephemeral";
    auto id = stream::start_inference_stream(f.app(), req, {fake->port()});
    ASSERT_TRUE(id);
    ASSERT_TRUE(eventually([&] { return audit_lines(f.data_dir()).size() == 3; }));
    std::string terminal = "{\"type\":" + c.terminal;
    // Puts the real id in place of the marker. The search is case-sensitive, so it passes over the
    // "Id" in requestId and finds the marker itself.
    terminal.replace(terminal.find("ID"), 2, *id);
    auto events = stream_events(f);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), terminal);
    EXPECT_EQ(fake->requests().back().path, "/api/generate");
    // The seals are written in order, started, route check, end, so the third line is the outcome.
    auto end = audit_lines(f.data_dir())[2];
    if (c.error_code.empty()) {
      EXPECT_EQ(end["eventType"], "audit.inference.completed");
      // The completed payload is checked in the test above; what follows applies to failures only.
      continue;
    }
    EXPECT_EQ(end["eventType"], "audit.inference.failed");
    EXPECT_EQ(end["riskTier"], "medium");
    EXPECT_EQ(end["approved"], false);
    EXPECT_TRUE(duration_for(end["payloadHash"], R"({"duration_ms":)",
                             R"(,"error_code":")" + c.error_code +
                                 R"(","pipeline_stage":"local_direct","protocol":"generate","request_id":")" + *id +
                                 R"(","stage":")" + c.stage + R"("})"));
  }
}

// The stream is aborted while tokens are still arriving and ends by itself before the deadline.
// The reason must therefore be "user_requested", and the forced drop that comes due later must add
// nothing.
TEST(InferenceStream, AbortHonouredGivesOneUserRequestedTerminal) {
  std::string drip;
  // All 50 chunks are the same length, so drip.size() / 50 below is exactly one whole chunk and no
  // piece ends inside a line.
  for (int i = 0; i < 50; ++i) drip += testing::chunk(R"({"message":{"content":"t"}})" "\n");
  auto fake = runtime_with(Script().write(testing::ndjson_head()).drip(drip, drip.size() / 50, 100).hold());
  testing::FakeApp f;
  auto& registry = f.app().state<AbortRegistry>();
  // Shortens the wait before a forced drop so the test can outlast it. It is set before the abort
  // that uses it.
  registry.forced_drop_after_ms = 50;
  auto id = stream::start_inference_stream(f.app(), request_to(*fake), {fake->port()});
  ASSERT_TRUE(id);
  // Lets at least two tokens out first, so that the sealed token count is a real number rather
  // than zero.
  ASSERT_TRUE(eventually([&] { return f.events().size() >= 2; }));
  // The command answers null whether or not it found a stream; the outcome is seen only in the
  // events and the seals.
  EXPECT_EQ(f.call("abort_inference_stream", {{"requestId", *id}}).value(), Json(nullptr));
  ASSERT_TRUE(eventually([&] { return audit_lines(f.data_dir()).size() == 3; }));
  ASSERT_TRUE(eventually([&] { return registry.drop_checks_done == 1; }));  // past the forced-drop deadline
  auto events = stream_events(f);
  const std::string aborted = R"({"type":"aborted","requestId":")" + *id + R"(","reason":"user_requested"})";
  EXPECT_EQ(events.back(), aborted);
  // Counts every event that is not a token. Exactly one means there was no second terminal of any
  // kind.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.find("\"token\"") == std::string::npos; }), 1);
  // All the events but the terminal one are tokens, and the seal's tokens_emitted must equal what
  // the interface actually received.
  size_t tokens = events.size() - 1;
  auto lines = audit_lines(f.data_dir());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["eventType"], "audit.inference.aborted");
  EXPECT_TRUE(duration_for(lines[2]["payloadHash"], R"({"duration_ms":)",
                           R"(,"pipeline_stage":"local_direct","protocol":"chat","reason":"user_requested","request_id":")" +
                               *id + R"(","tokens_emitted":)" + std::to_string(tokens) + "}"));
  EXPECT_TRUE(fake->wait_finished(2));  // the stream's connection was dropped

  // A second abort, an abort after the end and an unknown id do nothing.
  for (const std::string& again : {*id, std::string("no-such-id")})
    EXPECT_EQ(f.call("abort_inference_stream", {{"requestId", again}}).value(), Json(nullptr));
  // 100 ms is twice the forced-drop wait set above, so a drop wrongly started by one of these late
  // aborts would show up within it.
  EXPECT_TRUE(holds_for([&] { return f.events().size() == events.size(); }, std::chrono::milliseconds(100)));
  EXPECT_EQ(stream_events(f).size(), events.size());
  EXPECT_EQ(audit_lines(f.data_dir()).size(), 3u);
}

// The opposite of the test above: the stream is stuck when the deadline passes, so the drop check
// has to end it and the stream must keep quiet once it wakes.
TEST(InferenceStream, AbortNotHonouredInTimeIsAForcedDrop) {
  // The interface stalls on the first token event for longer than the abort
  // waits, so the stream task cannot end the stream in time.
  std::latch entered(1), release(1);
  // Guards the events and the first-call flag, which the callback changes while the test's own
  // thread reads the events.
  std::mutex mu;
  std::vector<Json> events;
  bool first = true;
  testing::TempDir dir;
  // Built directly rather than through FakeApp because the callback has to block. It is declared
  // after everything the callback refers to, so it is destroyed first and cannot call into objects
  // already gone.
  HeadlessApp app(
      [&](const std::string&, const Json& payload) {
        bool block = false;
        {
          std::lock_guard lock(mu);
          events.push_back(payload);
          // True for the first event only. The forced drop's own event must pass straight through,
          // or the drop would stall as well.
          block = std::exchange(first, false);
        }
        // The wait happens after the lock is released. Holding it here would block the forced
        // drop's event on the mutex, and the test would hang.
        if (block) {
          entered.count_down();
          release.wait();
        }
      },
      dir.path() / "data", dir.path() / "res");
  auto fake = runtime_with(testing::ndjson_stream(R"({"message":{"content":"a"}})" "\n" R"({"message":{"content":"b"}})"
                                                  "\n" R"({"done":true})" "\n"));
  constexpr long kDropAfterMs = 50;
  app.state<AbortRegistry>().forced_drop_after_ms = kDropAfterMs;
  auto id = stream::start_inference_stream(app, request_to(*fake), {fake->port()});
  ASSERT_TRUE(id);
  // Aborts only once the stream is known to be stuck inside the callback. An earlier abort might
  // be honoured in the normal way.
  entered.wait();
  abort::abort_inference_stream(app, *id);
  ASSERT_TRUE(eventually([&] { return app.state<AbortRegistry>().drop_checks_done == 1; }));
  // The stream is let go only after the drop check has run. Released sooner, it could still end
  // itself with "user_requested".
  release.count_down();
  // Waits for the woken stream to finish as well, so anything it wrongly added would already be
  // there to be seen.
  ASSERT_TRUE(eventually([&] { return app.state<AbortRegistry>().size() == 0 && audit_lines(dir.path() / "data").size() == 3; }));
  // Nothing may follow the forced drop, not even the token the stalled stream still held.
  EXPECT_TRUE(holds_for([&] {
    std::lock_guard lock(mu);
    return events.size() == 2;
  }, std::chrono::milliseconds(100)));
  std::vector<std::string> got;
  {
    std::lock_guard lock(mu);
    for (auto& e : events) got.push_back(dump_compact(e));
  }
  // Only the first token and the forced drop remain; "b" and the done line must never reach the
  // interface.
  EXPECT_EQ(got, (std::vector<std::string>{R"({"type":"token","requestId":")" + *id + R"(","text":"a"})",
                                           R"({"type":"aborted","requestId":")" + *id + R"(","reason":"forced_drop"})"}));
  auto lines = audit_lines(dir.path() / "data");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["eventType"], "audit.inference.aborted");
  // The seal of a forced drop hashes "model:unknown", not the requested m1.
  EXPECT_EQ(lines[2]["activeModelHash"], sha("model:unknown"));
  // This payload has no measured part: the duration is the configured wait, 50, and tokens_emitted
  // is 0 even though one token went out. The hash can therefore be computed directly, without the
  // search.
  EXPECT_EQ(lines[2]["payloadHash"],
            sha(R"({"duration_ms":)" + std::to_string(kDropAfterMs) +
                R"(,"pipeline_stage":"local_direct","protocol":"chat","reason":"forced_drop",)"
                R"("request_id":")" + *id + R"(","tokens_emitted":0})"));
}

// A stream aborted twice at once right after its start, many times over:
// each ends with exactly one terminal event, an abort, sealed once, and
// leaves nothing registered. (Run under the sanitizers, this is the race
// between the start's tasks and the aborts' on the run time's workers.)
TEST(InferenceStream, StartThenTwoAbortsAtOnceEndItOnce) {
  std::string drip;
  for (int i = 0; i < 50; ++i) drip += testing::chunk(R"({"message":{"content":"t"}})" "\n");
  // One server serves all the rounds, while the app, and with it the registry, events and audit
  // lines, is new in each.
  auto fake = runtime_with(Script().write(testing::ndjson_head()).drip(drip, drip.size() / 50, 100).hold());
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    testing::FakeApp f;
    auto& registry = f.app().state<AbortRegistry>();
    registry.forced_drop_after_ms = 50;
    auto id = stream::start_inference_stream(f.app(), request_to(*fake), {fake->port()});
    ASSERT_TRUE(id);
    // Odd rounds abort at once, even ones once the stream is under way.
    if (round % 2 == 0) {
      ASSERT_TRUE(eventually([&] { return !f.events().empty(); }));
    }
    // Both threads stop here until the other arrives, so the two aborts overlap as closely as
    // possible.
    std::latch together(2);
    auto abort_it = [&] {
      together.arrive_and_wait();
      abort::abort_inference_stream(f.app(), *id);
    };
    std::thread first(abort_it), second(abort_it);
    first.join();
    second.join();
    // Counts only the aborted seals, since what matters here is that two aborts seal one end, not
    // how many other lines were written before it.
    auto aborted_seals = [&] {
      auto lines = audit_lines(f.data_dir());
      return std::count_if(lines.begin(), lines.end(),
                           [](const Json& l) { return l["eventType"] == "audit.inference.aborted"; });
    };
    // Once the abort's forced-drop check has run, nothing more can come.
    ASSERT_TRUE(eventually([&] { return registry.drop_checks_done == 1 && aborted_seals() == 1; }));
    // Two aborts led to a single drop check, so only one of them took hold. The entry must be gone
    // whichever path ended the stream.
    EXPECT_EQ(registry.size(), 0u);
    auto events = stream_events(f);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](auto& e) { return e.find("\"token\"") == std::string::npos; }),
              1);
    // Compares only up to the id, because the race may end in either reason, "user_requested" or
    // "forced_drop".
    EXPECT_TRUE(events.back().starts_with(R"({"type":"aborted","requestId":")" + *id + "\"")) << events.back();
  }
}

// A runtime that cannot list its models does not stop the request: the chat still runs and all
// three seals are written. The route seal then records null, not the requested name, as the
// verified model.
TEST(InferenceStream, RouteCheckThatFailedRecordsNoVerifiedModel) {
  FakeRuntimeServer fake([](const testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return Script::http(500, "");
    return testing::ndjson_stream(R"({"done":true})" "\n");
  });
  testing::FakeApp f;
  auto id = stream::start_inference_stream(f.app(), request_to(fake), {fake.port()});
  ASSERT_TRUE(id);
  ASSERT_TRUE(eventually([&] { return audit_lines(f.data_dir()).size() == 3; }));
  EXPECT_EQ(audit_lines(f.data_dir())[1]["payloadHash"],
            sha(R"({"external_allowed":false,"frontend_claimed_verified_model":null,"inference_model_match":false,)"
                R"("pipeline_stage":"local_direct","provider":"none","request_id":")" + *id +
                R"(","route_mode":"local","verified_inference_model":null})"));
}

// A turn asks the runtime once: its gate's check, which the request's own
// record takes; the request asks only when nothing was seen of that runtime
// a moment before, or what was seen was a failure.
TEST(InferenceStream, ATurnAfterItsGateAsksTheRuntimeOnce) {
  // Lists the same model as the request's own runtime, so the seal would look alike if its result
  // were wrongly reused. Only the list of calls can show the mistake.
  FakeRuntimeServer elsewhere({{"GET /api/ps", Script::http(200, R"({"models":[{"name":"m2"}]})")}});
  struct Case {
    const char* name;
    int gate_checks;           // checks made just before the request
    std::set<int> failing;     // which of this runtime's listings fail (counted from 0)
    bool elsewhere;            // the checks went to another runtime
    std::vector<std::string> asked;  // of the request's runtime, the checks included
  };
  // The latest check decides. In "a later check failed", listing 0 succeeds and listing 1 fails,
  // so the request asks again: three listings and then the chat. For another runtime, the gate's
  // call is missing from the list because it went elsewhere.
  const std::vector<Case> cases = {
      {"the gate checked a moment before", 1, {}, false, {"/api/ps", "/api/chat"}},
      {"nothing was seen", 0, {}, false, {"/api/ps", "/api/chat"}},
      {"the gate's check failed", 1, {0}, false, {"/api/ps", "/api/ps", "/api/chat"}},
      {"a later check failed", 2, {1}, false, {"/api/ps", "/api/ps", "/api/ps", "/api/chat"}},
      {"another runtime was checked", 1, {}, true, {"/api/ps", "/api/chat"}},
  };
  for (const auto& c : cases) {
    // Declared before the server, whose handler refers to it, so it outlives the server.
    std::atomic<int> listings{0};
    FakeRuntimeServer fake([&](const testing::RecordedRequest& r) {
      if (r.path != "/api/ps") return testing::ndjson_stream(R"({"done":true})" "\n");
      // Each listing takes the next number, from 0, and fails if the case names that number.
      if (c.failing.contains(listings++)) return Script::http(500, "");
      return Script::http(200, R"({"models":[{"name":"m2"}]})");
    });
    testing::FakeApp f;
    // The result is thrown away because some cases mean the check to fail. What counts is the note
    // it leaves for the request to find.
    for (int i = 0; i < c.gate_checks; ++i)
      (void)services::ai_runtime::verify_and_note(f.app(), "m2", {c.elsewhere ? elsewhere.port() : fake.port()});
    // Asks for m2, the model that is loaded, so the record must show a match in every case.
    auto id = stream::start_inference_stream(f.app(), request_to(fake, "m2"), {fake.port()});
    ASSERT_TRUE(id) << c.name;
    ASSERT_TRUE(eventually([&] { return audit_lines(f.data_dir()).size() == 3; })) << c.name;
    std::vector<std::string> asked;
    for (const auto& r : fake.requests()) asked.push_back(r.path);
    EXPECT_EQ(asked, c.asked) << c.name;
    // The request's record says what was seen of its own runtime.
    EXPECT_EQ(audit_lines(f.data_dir())[1]["payloadHash"],
              sha(R"({"external_allowed":false,"frontend_claimed_verified_model":null,"inference_model_match":true,)"
                  R"("pipeline_stage":"local_direct","provider":"none","request_id":")" + *id +
                  R"(","route_mode":"local","verified_inference_model":"m2"})"))
        << c.name;
  }
}

}  // namespace
}  // namespace zv::commands::inference
