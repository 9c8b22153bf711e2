// Runtime pulls and deletes against a scripted stand-in runtime: the status
// and error classification, the event and seal sequence of a streamed pull,
// cancellation during a stall, duplicates, and the delete's request and
// error mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "base/fs_util.h"
#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_runtime.h"
#include "fakes/read_only_folder.h"
#include "fakes/wait.h"
#include "services/model_acquisition/runtime_delete.h"
#include "services/model_acquisition/runtime_pull.h"
#include "state/audit_vault.h"

namespace zv::services::model_acquisition {
namespace {

using testing::FakeApp;
using testing::FakeRuntimeServer;
using testing::Script;

// The last two values are time limits. RuntimeDelete shrinks the third to 300 to make a held
// answer time out, so 15000 leaves scripted stalls room to be ended by something else.
RuntimeEndpoint endpoint_of(const FakeRuntimeServer& fake) { return {fake.base_url(), 3000, 15000}; }

// The defaults form a request that passes validation, so a test can spoil one argument and know
// which rule answered. The fixed fields reappear word for word in the started seal that PullStream
// compares, so a change here needs one there.
PullModelRequest request(std::string id = "llama3_8b", std::string tag = "llama3:8b") {
  return {id, tag, true, "Llama 3", 4700000000ull, "llama3", "/models"};
}

// Keeps the order in which the app emitted the events and drops those with other names. The cancel
// test polls this while the pull is still running on another thread.
std::vector<Json> pull_events(FakeApp& f) {
  std::vector<Json> out;
  for (auto& [name, payload] : f.events())
    if (name == kPullProgressEvent) out.push_back(payload);
  return out;
}

// Reads the kinds back from the audit lines under the data folder, oldest first as the tests
// compare them, so what counts is what was written and not what a call returned. It is empty when
// nothing was sealed.
std::vector<std::string> seal_kinds(FakeApp& f) {
  std::vector<std::string> out;
  for (const auto& l : testing::audit_lines(f.data_dir())) out.push_back(l["eventType"].get<std::string>());
  return out;
}

// Takes the kind without its "audit.ai_runtime." prefix and returns the first match only, so a
// kind sealed several times, such as progress, gives just its earliest payload. The payloadHash
// field is parsed as the payload's own JSON text here. With no match the result is JSON null.
Json payload_of(FakeApp& f, const std::string& kind) {
  for (const auto& l : testing::audit_lines(f.data_dir()))
    if (l["eventType"] == "audit.ai_runtime." + kind) return Json::parse(l["payloadHash"].get<std::string>());
  return nullptr;
}

TEST(PullClassification, StatusesAndErrorsMapAsDocumented) {
  // "pulling manifest" has to be tested before the general "pulling", or it would count as
  // downloading. Unknown statuses come back lowercased, but only in their ASCII letters: "Removing
  // ÄNY" keeps its Ä. "success!" is not the word itself and so does not end a pull as a success.
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"pulling manifest", "manifest"}, {"Pulling Manifest x", "manifest"}, {"pulling 3a4b", "downloading"},
      {"downloading x", "downloading"}, {"verifying sha256 digest", "verifying"}, {"writing manifest", "writing"},
      {"SUCCESS", "success"},           {"success!", "success!"},          {"", ""},
      {"Removing ÄNY", "removing Äny"}};
  for (const auto& [in, want] : statuses) EXPECT_EQ(normalize_status(in), want) << in;

  struct Http {
    uint16_t status;
    std::string body, code, msg;
  };
  // 404 and 429 are decided by the status alone and say "registry". Other statuses are decided by
  // the body, ignoring case, and the message keeps the body as it came. The KELVIN SIGN lowercases
  // to a plain k, so this match folds Unicode, unlike normalize_status.
  const std::vector<Http> http = {
      {404, "whatever", "model_not_found", "registry 404: whatever"},
      {429, "slow", "rate_limited", "registry 429: slow"},
      {500, "Model NOT FOUND", "model_not_found", "ollama status 500: Model NOT FOUND"},
      {400, "no such model", "model_not_found", "ollama status 400: no such model"},
      {500, "bad Digest", "checksum_mismatch", "ollama status 500: bad Digest"},
      {500, "chec\u212Asum", "checksum_mismatch", "ollama status 500: chec\u212Asum"},  // KELVIN SIGN
      {500, "write: no space left", "disk_full", "ollama status 500: write: no space left"},
      {502, "", "unknown", "ollama status 502: "}};
  for (const auto& c : http) {
    EXPECT_EQ(classify_http_error(c.status, c.body), coded(c.code, c.msg)) << c.body;
  }
  // Error lines carry no HTTP status, so the text alone decides. "Rate only" stays unknown because
  // "rate" without "limit" is not enough, and the text is passed on unchanged, even when empty.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"model 'x' Not Found", "model_not_found"}, {"pull Manifest: 404", "model_not_found"},
      {"Rate LIMIT hit", "rate_limited"},         {"Rate only", "unknown"},
      {"SHA256 mismatch", "checksum_mismatch"},   {"ENOSPC", "disk_full"},
      {"disk full", "disk_full"},                 {"Connection reset", "network"},
      {"i/o timeout", "network"},                 {"", "unknown"}};
  for (const auto& [text, code] : lines) EXPECT_EQ(classify_ndjson_error(text), coded(code, text)) << text;
}

TEST(PullStream, ScriptedPullGivesEventsMilestonesAndCompletion) {
  // Several lines per chunk, CRLF endings, a status-only line, a line that is
  // no record, a later total of 0 that keeps the known total.
  const std::string body =
      "{\"status\":\"pulling manifest\"}\r\n{\"status\":\"pulling aa\",\"digest\":\"sha256:aa\",\"total\":1000,"
      "\"completed\":600}\n"
      "not json\n\n{\"status\":\"pulling aa\",\"total\":-5}\n"
      "{\"status\":\"pulling aa\",\"total\":0,\"completed\":800}\r\n{\"status\":\"pulling aa\",\"completed\":999}\n"
      "{\"status\":\"pulling aa\",\"completed\":1000}\n{\"status\":\"verifying sha256 digest\",\"error\":null}\n"
      "{\"status\":\"Success\"}\n";
  FakeApp f;
  // The pull first asks GET /api/tags whether the runtime is there, so each script needs an answer
  // for it as well as for the pull.
  FakeRuntimeServer fake({{"GET /api/tags", Script::http(200, "{}")},
                          {"POST /api/pull", testing::ndjson_stream(body, 97, 0)}});
  PullCancelRegistry registry;
  auto r = pull_model(f.app(), registry, request(), endpoint_of(fake));
  ASSERT_TRUE(r.has_value()) << to_payload_string(r.error());

  auto events = pull_events(f);
  std::vector<std::string> got;
  for (const auto& e : events) got.push_back(dump_compact(e));
  // Ten lines give seven events: the text that is no JSON, the blank line and the one with total
  // -5 give none. Percentages round down, so 999 of 1000 is 99 and not 100. Lines without byte
  // counts repeat the last known ones, as verifying and success do, while the manifest line comes
  // before any are known and has nulls. An "error" of null is no error.
  const std::vector<std::string> want = {
      R"({"modelId":"llama3_8b","status":"manifest","percent":null,"bytesCompleted":null,"bytesTotal":null,"rawStatus":"pulling manifest"})",
      R"({"modelId":"llama3_8b","status":"downloading","percent":60,"bytesCompleted":600,"bytesTotal":1000,"rawStatus":"pulling aa"})",
      R"({"modelId":"llama3_8b","status":"downloading","percent":80,"bytesCompleted":800,"bytesTotal":1000,"rawStatus":"pulling aa"})",
      R"({"modelId":"llama3_8b","status":"downloading","percent":99,"bytesCompleted":999,"bytesTotal":1000,"rawStatus":"pulling aa"})",
      R"({"modelId":"llama3_8b","status":"downloading","percent":100,"bytesCompleted":1000,"bytesTotal":1000,"rawStatus":"pulling aa"})",
      R"({"modelId":"llama3_8b","status":"verifying","percent":100,"bytesCompleted":1000,"bytesTotal":1000,"rawStatus":"verifying sha256 digest"})",
      R"({"modelId":"llama3_8b","status":"success","percent":100,"bytesCompleted":1000,"bytesTotal":1000,"rawStatus":"Success"})",
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(seal_kinds(f), (std::vector<std::string>{
                               "audit.ai_runtime.model_pull_started", "audit.ai_runtime.model_pull_progress",
                               "audit.ai_runtime.model_pull_progress", "audit.ai_runtime.model_pull_progress",
                               "audit.ai_runtime.model_pull_completed"}));
  auto lines = testing::audit_lines(f.data_dir());
  std::vector<int> milestones;
  for (const auto& l : lines)
    if (l["eventType"] == "audit.ai_runtime.model_pull_progress") {
      milestones.push_back(Json::parse(l["payloadHash"].get<std::string>())["percentCompleted"].get<int>());
      EXPECT_EQ(l["riskTier"], "low");
    }
  // The seals name the milestone passed, not the percentage reached: 60 passes 50, 80 passes 75
  // and 99 passes 95. The step to 100 passes no further one, so four downloading events leave
  // three seals.
  EXPECT_EQ(milestones, (std::vector<int>{50, 75, 95}));
  // Compared only up to the timestamp, whose value differs on each run. The keys stand in
  // alphabetical order, so a new field has to be placed accordingly in this text.
  std::string started = lines[0]["payloadHash"];
  EXPECT_TRUE(started.starts_with(R"({"displayName":"Llama 3","estimatedSizeBytes":4700000000,"licenseAccepted":true,)"
                                  R"("licenseFamily":"llama3","modelId":"llama3_8b","registryTag":"llama3:8b",)"
                                  R"("storagePath":"/models","timestampMs":)"))
      << started;
  Json done = payload_of(f, "model_pull_completed");
  // The size comes from the stream's total, not from the request's estimate of 4700000000. The
  // digest was named on one line only and has to outlive the later lines that lack it.
  EXPECT_EQ(done["finalSizeBytes"], 1000);
  EXPECT_EQ(done["manifestDigest"], "sha256:aa");
  EXPECT_EQ(done["registryTag"], "llama3:8b");
  EXPECT_EQ(lines[0]["authenticatorHash"], state::audit_vault::hash_text("local-unknown"));
  // An error from the check itself becomes false, so a chain that cannot be read fails the test
  // just like one that does not verify.
  EXPECT_EQ(state::audit_vault::verify(f.app()).value_or(false), true);

  // The first request is the reachability check and the second the pull. The runtime is told the
  // registry tag, never the model id, which stays on this side.
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, R"({"name":"llama3:8b","stream":true})");
  EXPECT_EQ(reqs[1].headers["content-type"], "application/json");
}

TEST(PullStream, EndingsOtherThanSuccessMapToTheirErrors) {
  struct Case {
    Script pull;
    CodedError want;
    bool failed_seal;
  };
  // 3 MiB is 3145728 bytes, past the limit of 2097152 named in the expected message. The stream is
  // then held open, so the reader has to give up by length and cannot wait for a line feed or the
  // end.
  const std::string big(3 * 1024 * 1024, 'x');
  // In the second case an empty error string still ends the pull, although a success line follows
  // it; only a null error is passed over, as the scripted pull above shows.
  const std::vector<Case> cases = {
      // A success without its line feed is never read.
      {testing::ndjson_stream("{\"status\":\"pulling\"}\n{\"status\":\"success\"}", 8), coded("ollama_dropped", "stream ended before success"), true},
      {testing::ndjson_stream("{\"status\":\"pulling\"}\n{\"error\":\"\"}\n{\"status\":\"success\"}\n"), coded("unknown", ""), true},
      {testing::ndjson_stream("{\"error\":\"pull model manifest: 404\"}\n"), coded("model_not_found", "pull model manifest: 404"), true},
      {Script::http(404, "file does not exist"), coded("model_not_found", "registry 404: file does not exist"), true},
      {Script::http(500, "write: no space left on device"), coded("disk_full", "ollama status 500: write: no space left on device"), true},
      // A line that never ends is given up instead of growing without bound.
      {testing::ndjson_stream("{\"status\":\"" + big, 65536, 0, true).hold(),
       coded("ollama_dropped", "status line longer than 2097152 bytes"), true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A new app for each case starts an empty chain, so the first failed seal payload_of finds
    // belongs to this case.
    FakeApp f;
    // The check is answered with 500 and the pull still goes ahead: an HTTP answer of that kind is
    // proof enough that a runtime is listening.
    FakeRuntimeServer fake({{"GET /api/tags", Script::http(500, "")}, {"POST /api/pull", cases[i].pull}});
    PullCancelRegistry registry;
    auto r = pull_model(f.app(), registry, request(), endpoint_of(fake));
    ASSERT_FALSE(r.has_value()) << i;
    EXPECT_EQ(r.error(), cases[i].want) << i << " " << to_payload_string(r.error());
    auto kinds = seal_kinds(f);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), "audit.ai_runtime.model_pull_failed") << i;
    // The seal holds the same serialized error that the caller receives, so the audit record and
    // the answer cannot tell different stories.
    EXPECT_EQ(payload_of(f, "model_pull_failed")["errorVariant"], to_payload_string(cases[i].want)) << i;
    // The id is free again.
    EXPECT_NE(registry.register_pull("llama3_8b"), nullptr);
  }
}

TEST(PullCommand, RefusalsBeforeStreamingSealNothing) {
  FakeApp f;
  PullCancelRegistry registry;
  // Nothing listens on this port, so the valid request fails at the reachability check. The bad
  // requests below go to the same address yet answer invalid_input, which shows that validation
  // comes before any connection.
  RuntimeEndpoint nobody{"http://127.0.0.1:" + std::to_string(testing::unused_port()), 3000, 15000};
  auto r = pull_model(f.app(), registry, request(), nobody);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "ollama_unreachable");
  EXPECT_FALSE(r.error().msg->empty());

  // "A1" is long enough and fails on its characters, "x" has a good character and fails on length,
  // and 97 letters are one over the limit. A slash is also outside the tag's pattern, but the path
  // rule answers first.
  const std::vector<std::pair<PullModelRequest, std::string>> bad = {
      {request("A1"), "model_id must match [a-z0-9_]+"},
      {request("x"), "model_id length out of range (2..=48)"},
      {request("ok_id", "library/llama3"), "registry_tag contains forbidden path runes"},
      {request("ok_id", "a..b"), "registry_tag contains forbidden path runes"},
      {request("ok_id", "Llama3"), "registry_tag must match [a-z0-9._\\-:]+"},
      {request("ok_id", std::string(97, 'a')), "registry_tag length out of range (2..=96)"},
  };
  for (const auto& [req, msg] : bad) {
    auto e = pull_model(f.app(), registry, req, nobody);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), coded("invalid_input", msg));
  }
  EXPECT_TRUE(seal_kinds(f).empty());
  EXPECT_EQ(cancel_pull(registry, "x").error(),
            R"x({"code":"invalid_input","msg":"model_id length out of range (2..=48)"})x");
  // Cancelling a valid id that is not being pulled succeeds, so a cancel that arrives just after
  // its pull has ended is no error for the caller.
  EXPECT_TRUE(cancel_pull(registry, "not_pulling").has_value());
}

// A pull whose start cannot be sealed never reaches the runtime: the chain
// would lack a download that ran. It answers the vault's reason and leaves
// the model free, so the same pull runs once the vault can be written.
TEST(PullCommand, AStartThatCannotBeSealedSendsNoPull) {
  FakeApp f;
  FakeRuntimeServer fake({{"GET /api/tags", Script::http(200, "{}")},
                          {"POST /api/pull", Script::http(200, "{\"status\":\"success\"}\n")}});
  PullCancelRegistry registry;
  {
    // The braces matter: the folder becomes writable again when this object goes out of scope, and
    // the second pull below needs that.
    testing::ScopedReadOnlyFolder read_only(f.data_dir() / "vault" / "hot");
    if (!read_only.ready()) GTEST_SKIP() << "a read-only mount of its own needs root";
    auto r = pull_model(f.app(), registry, request(), endpoint_of(fake));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), coded("audit_seal_failed", "Failed to open audit chain: " + fsx::os_error(EROFS)));
  }
  // The reachability check may have been sent before the seal failed, so only the pull path is
  // ruled out, not every request.
  for (const auto& req : fake.requests()) EXPECT_NE(req.path, "/api/pull");
  EXPECT_TRUE(seal_kinds(f).empty());
  auto again = pull_model(f.app(), registry, request(), endpoint_of(fake));
  ASSERT_TRUE(again.has_value()) << to_payload_string(again.error());
  // The same registry accepts the id again, so the failed start released it. This answer has no
  // byte counts, hence no progress seal between start and completion.
  EXPECT_EQ(seal_kinds(f), (std::vector<std::string>{"audit.ai_runtime.model_pull_started",
                                                     "audit.ai_runtime.model_pull_completed"}));
}

TEST(PullCommand, CancelDuringAStallEndsThePullAndADuplicateIsRefused) {
  FakeApp f;
  FakeRuntimeServer fake(
      {{"GET /api/tags", Script::http(200, "{}")},
       {"POST /api/pull",
        Script().write(testing::ndjson_head()).write(testing::chunk("{\"status\":\"pulling x\",\"total\":400,\"completed\":100}\n")).hold()}});
  PullCancelRegistry registry;
  // The future of std::async waits in its destructor, so a failed assertion below leaves the test
  // only after the pull has ended, while the app, runtime and registry it refers to are still
  // alive.
  auto running = std::async(std::launch::async, [&] { return pull_model(f.app(), registry, request(), endpoint_of(fake)); });
  // The first event proves that the pull holds its id and has reached the stall. Without this wait
  // the second pull could register first and be the one that runs.
  ASSERT_TRUE(testing::eventually([&] { return !pull_events(f).empty(); }, std::chrono::seconds(20)));
  ASSERT_EQ(pull_events(f).size(), 1u);

  auto dup = pull_model(f.app(), registry, request(), endpoint_of(fake));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), coded("invalid_input", kDuplicatePull));
  // A wait of zero only asks for the state: the refused duplicate must not have ended or replaced
  // the running pull.
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ASSERT_TRUE(cancel_pull(registry, "llama3_8b").has_value());
  // The cancel call only requests the end, so the pull gets a bounded time to notice it although
  // the runtime sends nothing more.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = running.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_payload_string(r.error()), R"({"code":"cancelled"})");
  auto events = pull_events(f);
  // The last event keeps the progress reached, 100 of 400 bytes or 25 percent, instead of
  // resetting it.
  EXPECT_EQ(dump_compact(events.back()),
            R"({"modelId":"llama3_8b","status":"cancelling","percent":25,"bytesCompleted":100,"bytesTotal":400,"rawStatus":"cancelling"})");
  // The progress seal shows that 25 percent is a milestone too. The scripted pull that jumped
  // straight to 60 sealed only 50, so a jump seals the highest milestone passed and skips those
  // below it.
  EXPECT_EQ(seal_kinds(f), (std::vector<std::string>{"audit.ai_runtime.model_pull_started",
                                                     "audit.ai_runtime.model_pull_progress",
                                                     "audit.ai_runtime.model_pull_cancelled"}));
  EXPECT_EQ(payload_of(f, "model_pull_cancelled")["bytesCompletedBeforeCancel"], 100);
  EXPECT_NE(registry.register_pull("llama3_8b"), nullptr);
}

TEST(RuntimeDelete, SendsOneDeleteAndMapsTheAnswers) {
  struct Case {
    Script answer;
    std::optional<CodedError> want;
  };
  // Both 200 and 204 count as deleted. A 404 is a missing model whatever its body says, while a
  // 400 becomes one only through its text, matched without regard to case. The 404 message says
  // "ollama" here, where the pull's says "registry".
  const std::vector<Case> cases = {
      {Script::http(200, "{}"), std::nullopt},
      {Script::http(204, ""), std::nullopt},
      {Script::http(404, "{\"error\":\"model 'x' not found\"}"), coded("model_not_found", "ollama 404: {\"error\":\"model 'x' not found\"}")},
      {Script::http(400, "Model Not Found"), coded("model_not_found", "ollama status 400: Model Not Found")},
      {Script::http(400, "NO SUCH thing"), coded("model_not_found", "ollama status 400: NO SUCH thing")},
      {Script::http(500, ""), coded("unknown", "ollama status 500: ")},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    FakeRuntimeServer fake({{"GET /api/tags", Script::http(500, "")}, {"DELETE /api/delete", cases[i].answer}});
    auto r = delete_runtime_model({"llama3_8b", "llama3:8b", "Llama"}, endpoint_of(fake));
    if (cases[i].want) {
      ASSERT_FALSE(r.has_value()) << i;
      EXPECT_EQ(r.error(), *cases[i].want) << i;
    } else {
      EXPECT_TRUE(r.has_value()) << i;
    }
    auto reqs = fake.requests();
    // One check and one delete, even after a failure: a refused delete is not sent again.
    ASSERT_EQ(reqs.size(), 2u) << i;
    EXPECT_EQ(reqs[1].method, "DELETE");
    EXPECT_EQ(reqs[1].path, "/api/delete");
    EXPECT_EQ(reqs[1].headers["content-type"], "application/json");
    // The delete names the tag under "model", whereas the pull sends it under "name".
    EXPECT_EQ(reqs[1].body, R"({"model":"llama3:8b"})");
  }
  FakeRuntimeServer silent(
      {{"GET /api/tags", Script::http(200, "{}")}, {"DELETE /api/delete", Script().hold()}});
  // The check is answered, so it is the held delete that runs into the limit of 300. It gives the
  // same code as a runtime that is not there at all.
  auto timed_out = delete_runtime_model({"llama3_8b", "llama3:8b", "Llama"}, {silent.base_url(), 3000, 300});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().code, "ollama_unreachable");

  RuntimeEndpoint nobody{"http://127.0.0.1:" + std::to_string(testing::unused_port()), 3000, 15000};
  // Both the id and the tag are bad here and the id's error is reported, so the id is checked
  // first. The next call repairs the id to reach the tag's rule, and the last repairs both to
  // reach the connection.
  EXPECT_EQ(delete_runtime_model({"", "library/llama3", "x"}, nobody).error(),
            coded("invalid_input", "model_id length out of range (2..=48)"));
  EXPECT_EQ(delete_runtime_model({"ok_id", "library/llama3", "x"}, nobody).error(),
            coded("invalid_input", "registry_tag contains forbidden path runes"));
  EXPECT_EQ(delete_runtime_model({"ok_id", "llama3", "x"}, nobody).error().code, "ollama_unreachable");
}

}  // namespace
}  // namespace zv::services::model_acquisition
