// Detection with its six outcomes and seal, the loaded-model check, and the
// keep-alive sync with its request bytes, errors and seal.
#include <gtest/gtest.h>

#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_runtime.h"
#include "services/ai_runtime/detect.h"
#include "services/ai_runtime/sync.h"
#include "state/audit_vault.h"

namespace zv::services::ai_runtime {
namespace {

using testing::audit_lines;
using testing::FakeApp;
using testing::FakeRuntimeServer;
using testing::Script;

// The listing of installed models decides the status. The loaded models are asked for only once
// that listing has named at least one, which is why just the last two cases expect two requests.
TEST(Detection, EachOutcomeGivesItsStatusAndMessageAndOneSeal) {
  const std::string tags = R"({"models":[{"name":"m1","size":5}]})";
  struct Case {
    std::optional<Script> tags_reply;  // nullopt: nothing listens
    std::optional<Script> ps_reply;
    const char* status;
    const char* message;
    size_t requests;
  };
  // A failed /api/ps does not spoil the detection: with a 500 there the status is still "detected"
  // and the loaded list is empty. The held reply has a complete body but never closes, so it
  // counts as a time-out, while a 404 counts as unreachable and a 200 page of HTML as an invalid
  // response.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "missing", "No Ollama-compatible runtime is listening on localhost.", 0},
      {Script().write("HTTP/1.1 200 OK\r\n\r\n{\"models\":[]}").hold(), std::nullopt, "unreachable",
       "The local runtime probe timed out.", 1},
      {Script::http(404, "404 page not found", "text/plain"), std::nullopt, "unreachable",
       "The local runtime could not be reached cleanly.", 1},
      {Script::http(200, "<html><body>hello</body></html>", "text/html"), std::nullopt, "invalid_response",
       "A localhost service answered, but it did not match the Ollama model-list response.", 1},
      {Script::http(200, R"({"models":[]})"), std::nullopt, "no_models",
       "Ollama-compatible runtime detected, but no local models are installed.", 1},
      {Script::http(200, tags), Script::http(500, "boom"), "detected",
       "Ollama-compatible runtime detected on localhost.", 2},
      {Script::http(200, tags), Script::http(200, R"({"models":[{"name":"m1"}]})"), "detected",
       "Ollama-compatible runtime detected on localhost.", 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A new app for each case starts with an empty audit log, so the single line found below
    // belongs to this detection.
    FakeApp f;
    std::unique_ptr<FakeRuntimeServer> fake;
    // This port stands for the case where nothing listens; the other cases replace it with the
    // fake's port.
    Endpoint ep{testing::unused_port()};
    if (c.tags_reply) {
      std::map<std::string, Script> routes{{"GET /api/tags", *c.tags_reply}};
      if (c.ps_reply) routes.emplace("GET /api/ps", *c.ps_reply);
      fake = std::make_unique<FakeRuntimeServer>(routes);
      ep.port = fake->port();
    }
    Json report = to_json(detect_local_ai_runtime(f.app(), ep));
    EXPECT_EQ(report["status"], c.status) << i;
    EXPECT_EQ(report["message"], c.message) << i;
    EXPECT_EQ(report["provider"], "ollama");
    EXPECT_EQ(report["base_url"], "http://127.0.0.1:11434");
    if (fake) {
      EXPECT_EQ(fake->requests().size(), c.requests) << i;
    }
    // Index 6 is the last case, the only one whose /api/ps answer can be read. A case added before
    // it shifts the number.
    if (i == 6) {
      EXPECT_EQ(report["models"].size(), 1u);
      EXPECT_EQ(report["loaded_models"][0]["name"], "m1");
    } else {
      EXPECT_TRUE(report["loaded_models"].empty()) << i;
    }
    auto lines = audit_lines(f.data_dir());
    ASSERT_EQ(lines.size(), 1u) << i;
    EXPECT_EQ(lines[0]["eventType"], "audit.ai_runtime.detected");
    EXPECT_EQ(lines[0]["riskTier"], "low");
    // The field is compared with the compact text of the whole report, so a change in key order or
    // wording shows here too.
    EXPECT_EQ(lines[0]["payloadHash"], dump_compact(report)) << i;
    // Detection concerns no chosen model, so the seal carries the hash of the fixed text
    // "model:none".
    EXPECT_EQ(lines[0]["activeModelHash"], state::audit_vault::hash_text("model:none"));
  }
}

// Comparing the dumped text, not the parsed values, is what pins the order of the keys. Empty
// lists are written as [] and not left out.
TEST(Detection, ReportKeysComeInOrder) {
  Json r = to_json(report(LocalAiRuntimeStatus::NoModels, {}, {}, "x"));
  EXPECT_EQ(dump_compact(r),
            R"({"provider":"ollama","base_url":"http://127.0.0.1:11434","status":"no_models","models":[],)"
            R"("loaded_models":[],"message":"x"})");
}

TEST(LoadedModelCheck, ComparesTheTrimmedNameWithTheLoadedOnes) {
  // The order matters: a mismatch reports the first model listed, so asking for "m2" gives m1 as
  // the loaded one even though m2:7b is there too.
  FakeRuntimeServer two({{"GET /api/ps", Script::http(200, R"({"models":[{"name":"m1"},{"name":"m2:7b"}]})")}});
  FakeRuntimeServer none({{"GET /api/ps", Script::http(200, R"({"models":[]})")}});
  FakeRuntimeServer bad({{"GET /api/ps", Script::http(200, R"({"models":{}})")}});
  FakeRuntimeServer held([](const testing::RecordedRequest&) { return Script().hold(); });
  struct Case {
    std::string intended;
    uint16_t port;
    std::string expected;
  };
  // Trimming also removes the no-break space, so the first name ends up empty. After trimming the
  // match is exact: "m2" is not "m2:7b", and "M1" is not "m1". An empty listing is not_loaded,
  // whereas a listing of the wrong shape, a refused connection and a time-out are each
  // probe_failed with their own reason.
  const std::vector<Case> cases = {
      {" \t\u00a0", two.port(), R"({"kind":"probe_failed","intended":"","reason":"intended model name is empty"})"},
      {" m1 ", two.port(), R"({"kind":"match","loaded":"m1"})"},
      {"m2:7b", two.port(), R"({"kind":"match","loaded":"m2:7b"})"},
      {"m2", two.port(), R"({"kind":"mismatch","loaded":"m1","intended":"m2"})"},
      {" M1", two.port(), R"({"kind":"mismatch","loaded":"m1","intended":"M1"})"},
      {"m1", none.port(), R"({"kind":"not_loaded","intended":"m1"})"},
      {"m1", bad.port(), R"({"kind":"probe_failed","intended":"m1","reason":"ollama_invalid_response"})"},
      {"m1", testing::unused_port(), R"({"kind":"probe_failed","intended":"m1","reason":"ollama_unreachable"})"},
      {"m1", held.port(), R"({"kind":"probe_failed","intended":"m1","reason":"ollama_timeout"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dump_compact(to_json(verify_loaded_model(c.intended, Endpoint{c.port}))), c.expected) << c.intended;
  // Five cases point at this server, and four of them reach it.
  EXPECT_EQ(two.requests().size(), 4u);  // the blank name asked nothing
}

TEST(KeepAliveSync, SendsTheKeepAliveAsIntegerOrText) {
  // Text that reads wholly as a signed 64-bit integer goes out as a number, so "+30" becomes 30
  // and "007" becomes 7. The lowest 64-bit value still fits, but 9223372036854775808 is one above
  // the highest and stays text. So do a leading space, a lone sign and the empty string; only a
  // missing value becomes "10m".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, R"("10m")"},
      {"-1", "-1"},
      {"+30", "30"},
      {"007", "7"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", R"("9223372036854775808")"},
      {"30m", R"("30m")"},
      {" 30", R"(" 30")"},
      {"", R"("")"},
      {"+", R"("+")"},
      {"1e3", R"("1e3")"},
  };
  // One server and one app serve all the cases, so requests and audit lines pile up in case order
  // and can be matched by index afterwards.
  FakeRuntimeServer fake({{"POST /api/generate", Script::http(200, R"({"model":"m","done":true})")}});
  FakeApp f;
  for (const auto& [keep_alive, wire] : cases) {
    // The model name is sent, answered and sealed without its spaces; the keep-alive text is not
    // trimmed.
    auto r = sync_local_ai_model(f.app(), {" m ", keep_alive}, Endpoint{fake.port()});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(dump_compact(*r),
              R"({"provider":"ollama","model":"m","synced":true,"message":"Ollama accepted the local brain sync request."})");
  }
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(reqs[i].body, R"({"keep_alive":)" + cases[i].second + R"(,"model":"m","prompt":"","stream":false})");
  auto lines = audit_lines(f.data_dir());
  ASSERT_EQ(lines.size(), cases.size());
  EXPECT_EQ(lines[0]["eventType"], "audit.ai_runtime.model_synced");
  EXPECT_EQ(lines[0]["riskTier"], "medium");
  // The sync seal holds the trimmed model name itself, where the detection seal holds a hash.
  EXPECT_EQ(lines[0]["activeModelHash"], "m");
  EXPECT_EQ(lines[0]["payloadHash"],
            R"({"provider":"ollama","model":"m","synced":true,"message":"Ollama accepted the local brain sync request."})");
}

TEST(KeepAliveSync, FailuresAreTextsAndLeaveNoSeal) {
  // The opening text is 21 bytes and the padding 178, so the first é fills bytes 200 and 201. A
  // cut after 200 bytes would split it, so the snippet stops at 199. The whole reply is 21 + 178 +
  // 4 + 2 = 205 bytes, the count the error gives.
  const std::string long_reply = R"({"done":false,"pad":")" + std::string(178, 'x') + "\u00e9\u00e9\"}";
  struct Case {
    std::optional<Script> reply;
    std::string model;
    std::string error;
  };
  // The blank name is refused before any connection, or it would report ConnectionRefused like the
  // next case. The array [true] is valid JSON but has no done field, which is treated as
  // done=false. Short replies are quoted whole, with no ellipsis or byte count.
  const std::vector<Case> cases = {
      {std::nullopt, " \t", "Model name is required before syncing a local brain."},
      {std::nullopt, "m", "Ollama sync transport error: ConnectionRefused"},
      {Script::http(404, R"({"error":"model 'm' not found"})"), "m", "Ollama sync transport error: InvalidHttp"},
      {Script::http(200, R"({"done":false})"), "m",
       R"(Ollama did not confirm sync (done=false). Response snippet: {"done":false})"},
      {Script::http(200, R"([true])"), "m", R"(Ollama did not confirm sync (done=false). Response snippet: [true])"},
      {Script::http(200, long_reply), "m",
       "Ollama did not confirm sync (done=false). Response snippet: " + long_reply.substr(0, 199) + "\u2026 (" +
           std::to_string(long_reply.size()) + " bytes)"},
  };
  for (const auto& c : cases) {
    // The app is new for each case, since a vault folder left by an earlier success would defeat
    // the check that none exists.
    FakeApp f;
    std::unique_ptr<FakeRuntimeServer> fake;
    Endpoint ep{testing::unused_port()};
    if (c.reply) {
      // The map type is spelled out because make_unique cannot deduce it from a braced list.
      fake = std::make_unique<FakeRuntimeServer>(std::map<std::string, Script>{{"POST /api/generate", *c.reply}});
      ep.port = fake->port();
    }
    auto r = sync_local_ai_model(f.app(), {c.model, std::nullopt}, ep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(f.data_dir() / "vault"));
  }
  FakeRuntimeServer fake({{"POST /api/generate", Script::http(200, "not json at all")}});
  FakeApp f;
  auto r = sync_local_ai_model(f.app(), {"m", std::nullopt}, Endpoint{fake.port()});
  ASSERT_FALSE(r);
  // The middle of this message is the JSON parser's own wording, so only the two ends are checked.
  // The body "not json at all" is 15 bytes long.
  EXPECT_TRUE(r.error().starts_with("Ollama sync parse error: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" (body bytes: 15)")) << r.error();
}

}  // namespace
}  // namespace zv::services::ai_runtime
