// The safe shutdown with the stages the command drives, against the scripted
// runtime: its seals are the chain's last whatever else tries to seal while
// or after it runs, and the local streams it ends have their ends sealed
// before its own stages.
#include <gtest/gtest.h>

#include <future>

#include "app/vector_extension.h"
#include "commands/inference/stream.h"
#include "commands/lifecycle/shutdown_steps.h"
#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hub.h"
#include "fakes/fake_runtime.h"
#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "fakes/vault_clock.h"
#include "fakes/wait.h"
#include "base/crypto.h"
#include "services/ai_runtime/detect.h"
#include "services/ai_runtime/unload.h"
#include "services/model_acquisition/hub_pull.h"
#include "services/model_acquisition/runtime_pull.h"
#include "services/rag_engine/corpora.h"
#include "state/audit_vault.h"

namespace zv {
namespace {

namespace av = state::audit_vault;
namespace lc = services::lifecycle;
namespace sc = services::privacy_filter_sidecar;
namespace inf = commands::inference;
using testing::audit_lines;
using testing::eventually;
using testing::FakeApp;
using testing::FakeRuntimeServer;
using testing::Script;

std::optional<std::string> refusal(const CmdResult& r) {
  if (r) return std::nullopt;
  return r.error().is_string() ? r.error().get<std::string>() : r.error().dump();
}

std::vector<std::string> events_of(const std::vector<Json>& chain) {
  std::vector<std::string> out;
  for (const auto& e : chain) out.push_back(e["eventType"]);
  return out;
}

// The command's own stages, with the models listed and unloaded at `runtime`
// and `meanwhile` run while the sidecar stage runs.
lc::AppShutdownOutcome shut_down(FakeApp& f, const FakeRuntimeServer& runtime, std::function<void()> meanwhile = {}) {
  lc::ShutdownProgress once;
  lc::ShutdownSteps steps = commands::lifecycle::shutdown_steps();
  steps.unload_models = [port = runtime.port()] { return services::ai_runtime::unload_loaded_models({port}); };
  steps.stop_sidecar = [meanwhile, stop = steps.stop_sidecar](sc::SidecarRegistry& r, AppHandle* app) {
    if (meanwhile) meanwhile();
    return stop(r, app);
  };
  return lc::shutdown_safely(f.app(), f.app().state<sc::SidecarRegistry>(), once, steps);
}

// The receipt names the chain's last seal, and vouches for the day with the
// anchor damaged.
void expect_receipt_names_last(FakeApp& f) {
  auto chain = audit_lines(f.data_dir());
  ASSERT_FALSE(chain.empty());
  auto receipt = av::close_receipt_path(f.app());
  ASSERT_TRUE(receipt);
  EXPECT_EQ(testing::slurp(*receipt).substr(0, 64), chain.back()["sealHash"]);
  auto anchor = receipt->parent_path() / ("audit-anchor-" + receipt->stem().string().substr(14) + ".bin");
  ASSERT_TRUE(std::filesystem::exists(anchor)) << anchor;
  testing::spit(anchor, std::string(av::kEmptyChainHash));
  auto verified = f.call("verify_audit_vault");
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, Json(true));
}

TEST(ShutdownSeals, EverySealAttemptedOnceTheShutdownBeganIsRefused) {
  FakeRuntimeServer runtime([](const testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return Script::http(200, R"({"models":[]})");
    if (r.path == "/api/tags") return Script::http(200, R"({"models":[{"name":"m1"}]})");
    return testing::ndjson_stream(R"({"message":{"content":"Hi"}})" "\n" R"({"done":true,"eval_count":1})" "\n");
  });
  FakeApp f;
  testing::VaultClock clock(testing::kMar7Noon);
  const Json privacy_seal = {{"eventType", "audit.ai_chat.send"},           {"inferenceModel", "m1"},
                             {"scrubberModel", "ZARN_PII_BUILTIN_v1"},      {"routeDestination", "local"},
                             {"userPiiBypass", false},
                             {"injectionGuardModel", "protectai_deberta_prompt_injection_v2"}};
  struct Path {
    const char* name;
    // Answers the refusal it got, if it is told one.
    std::function<std::optional<std::string>()> attempt;
  } paths[] = {
      {"a seal from the page",
       [&]() -> std::optional<std::string> {
         auto r = f.call("seal_audit_event", {{"request", {{"eventType", "audit.session.locked"}}}});
         return refusal(r);
       }},
      {"the privacy seal",
       [&]() -> std::optional<std::string> {
         auto r = f.call("privacy_filter_seal_event", {{"request", privacy_seal}});
         return refusal(r);
       }},
      {"a detection of the runtime",
       [&]() -> std::optional<std::string> {
         (void)services::ai_runtime::detect_local_ai_runtime(f.app(), {runtime.port()});
         return av::kRefusedAtShutdown;
       }},
      {"a stream from start to end",
       [&]() -> std::optional<std::string> {
         inf::StartInferenceRequest req;
         req.model = "m1";
         req.base_url = runtime.base_url();
         req.messages = {{inf::gw::InferenceRole::User, "hi"}};
         EXPECT_TRUE(inf::stream::start_inference_stream(f.app(), req, {runtime.port()}));
         EXPECT_TRUE(eventually([&] { return f.app().state<inf::AbortRegistry>().size() == 0; }));
         return av::kRefusedAtShutdown;
       }},
  };
  auto attempt_all = [&](const char* when) {
    for (auto& p : paths) EXPECT_EQ(p.attempt(), std::optional<std::string>(av::kRefusedAtShutdown)) << p.name << when;
  };
  EXPECT_EQ(shut_down(f, runtime, [&] { attempt_all(" while the shutdown runs"); }), lc::AppShutdownOutcome::Clean);
  attempt_all(" after the shutdown");

  EXPECT_EQ(events_of(audit_lines(f.data_dir())),
            (std::vector<std::string>{"audit.lifecycle.local_model_skipped", "audit.lifecycle.shutdown_clean"}));
  expect_receipt_names_last(f);
}

std::string sha(const std::string& s) { return crypto::sha256_hex(s); }

TEST(ShutdownSeals, StreamsOpenAtShutdownAreSealedAsStoppedBeforeItsOwnSeals) {
  // "open" streams one token and holds the answer open; "quick" completes.
  FakeRuntimeServer runtime([](const testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return Script::http(200, R"({"models":[]})");
    if (r.body.find(R"("model":"quick")") != std::string::npos)
      return testing::ndjson_stream(R"({"message":{"content":"Hi"}})" "\n" R"({"done":true,"eval_count":1})" "\n");
    return Script().write(testing::ndjson_head() + testing::chunk(R"({"message":{"content":"Hi"}})" "\n")).hold();
  });
  FakeApp f;
  testing::VaultClock clock(testing::kMar7Noon);
  struct Stream {
    std::string model;
    std::vector<std::string> ends;  // its seals after the start and the route check
    std::string id;
  } streams[] = {{"open", {}, ""}, {"quick", {"audit.inference.completed"}, ""}, {"open", {}, ""}};
  size_t sealed = 0;
  for (auto& s : streams) {
    inf::StartInferenceRequest req;
    req.model = s.model;
    req.base_url = runtime.base_url();
    req.messages = {{inf::gw::InferenceRole::User, "hi"}};
    auto id = inf::stream::start_inference_stream(f.app(), req, {runtime.port()});
    ASSERT_TRUE(id) << id.error();
    s.id = *id;
    sealed += 2 + s.ends.size();
    // One stream at a time: each one's seals, and its token, before the next.
    ASSERT_TRUE(eventually([&] {
      bool token = false;
      for (const auto& [name, p] : f.events()) token = token || (p.value("requestId", "") == s.id && p["type"] == "token");
      return token && audit_lines(f.data_dir()).size() == sealed;
    })) << s.model;
  }
  const size_t events_before = f.events().size();

  EXPECT_EQ(shut_down(f, runtime), lc::AppShutdownOutcome::Clean);

  auto chain = audit_lines(f.data_dir());
  EXPECT_EQ(events_of(chain),
            (std::vector<std::string>{"audit.inference.started", "audit.inference.route_checked",
                                      "audit.inference.started", "audit.inference.route_checked",
                                      "audit.inference.completed", "audit.inference.started",
                                      "audit.inference.route_checked", "audit.inference.aborted",
                                      "audit.inference.aborted", "audit.lifecycle.local_model_skipped",
                                      "audit.lifecycle.shutdown_clean"}));
  // Each stopped stream as far as it went: one token, the time since its start.
  for (auto [at, stream] : {std::pair{7, &streams[0]}, std::pair{8, &streams[2]}}) {
    ASSERT_LT(static_cast<size_t>(at), chain.size());
    EXPECT_EQ(chain[at]["activeModelHash"], sha("model:open"));
    bool found = false;
    for (uint64_t d = 0; d < 20000 && !found; ++d) {
      found = chain[at]["payloadHash"] ==
              sha(R"({"duration_ms":)" + std::to_string(d) +
                  R"(,"pipeline_stage":"local_direct","protocol":"chat","reason":"stopped_at_shutdown","request_id":")" +
                  stream->id + R"(","tokens_emitted":1})");
    }
    EXPECT_TRUE(found) << stream->id;
  }
  expect_receipt_names_last(f);

  // The streams were stopped: their answers are let go, and the page is told
  // nothing more of them.
  EXPECT_EQ(f.app().state<inf::AbortRegistry>().size(), 0u);
  EXPECT_TRUE(eventually([&] { return runtime.finished_connections() == runtime.requests().size(); }));
  EXPECT_EQ(f.events().size(), events_before + 2) << "the unload stage's two events only";
  EXPECT_EQ(audit_lines(f.data_dir()).size(), chain.size());
}

// A runtime pull, a hub download and a re-index the shutdown cuts: each has
// its end sealed as stopped there, in the form of its own cancel or failure,
// before the shutdown's own seals, and the end each seals itself once stopped
// is refused. The shutdown stops the pull and the download itself; the
// re-index stops as the app's run time does.
TEST(ShutdownSeals, PullsDownloadsAndReindexesOpenAtShutdownAreSealedAsStoppedBeforeItsOwnSeals) {
  namespace ma = services::model_acquisition;
  namespace rag = services::rag_engine;
  ASSERT_TRUE(register_vector_extension().has_value());
  // The runtime takes the pull and the re-index's request and answers
  // neither beyond a first progress line.
  FakeRuntimeServer runtime([](const testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return Script::http(200, R"({"models":[]})");
    if (r.path == "/api/tags") return Script::http(200, "{}");
    if (r.path == "/api/pull")
      return Script().write(testing::ndjson_head()).write(testing::chunk(R"({"status":"pulling x","total":400,"completed":100})" "\n")).hold();
    return Script().hold();
  });
  testing::FakeHub hub;
  testing::HubRepo repo;
  repo.files = {{"model.safetensors", std::string(200000, 'w'), true, std::nullopt, std::nullopt, true}};
  hub.add("org/slow", repo);
  testing::TempDir hf_home;
  testing::ScopedEnv endpoint{"HF_ENDPOINT", hub.endpoint()};
  testing::ScopedEnv hf{"HF_HOME", (hf_home.path() / "hf").string()};

  const std::string corpus = "harbour_docs_01";
  const Json stopped_reindex = {{"corpus_id", corpus}, {"embed_model", "nomic-embed-text"}, {"followsSeal", nullptr},
                                {"reason", "stopped_at_shutdown"}};
  struct Step {
    const char* name;
    // Starts the step on `f`; answers when it has ended. A re-index stops
    // once `stop` is set.
    std::function<std::future<void>(FakeApp& f, std::atomic<bool>& stop)> start;
    std::function<bool(FakeApp& f)> running;
    std::vector<std::string> chain;  // the step's seals, its stop at shutdown last
    std::function<void(const Json& end)> check_end;
  } steps[] = {
      {"a runtime pull",
       [&](FakeApp& f, std::atomic<bool>&) {
         return std::async(std::launch::async, [&f, &runtime] {
           (void)ma::pull_model(f.app(), f.app().state<ma::PullCancelRegistry>(),
                                {"llama3_8b", "llama3:8b", true, "Llama 3", 400, "llama3", "/m"},
                                {runtime.base_url(), 3000, 15000});
         });
       },
       [](FakeApp& f) { return audit_lines(f.data_dir()).size() == 2; },
       {"audit.ai_runtime.model_pull_started", "audit.ai_runtime.model_pull_progress",
        "audit.ai_runtime.model_pull_cancelled"},
       [](const Json& end) {
         Json p = Json::parse(end["payloadHash"].get<std::string>());
         EXPECT_EQ(p["reason"], "stopped_at_shutdown");
         EXPECT_EQ(p["bytesCompletedBeforeCancel"], 100);
         EXPECT_EQ(p["modelId"], "llama3_8b");
       }},
      {"a hub download",
       [&](FakeApp& f, std::atomic<bool>&) {
         return std::async(std::launch::async, [&f] {
           (void)ma::hf_pull_model(f.app(), f.app().state<ma::HfPullCancelRegistry>(),
                                   {"tiny_model", "org/slow", "", "Tiny", 1234, false, "apache-2.0"});
         });
       },
       [](FakeApp& f) {
         for (const auto& [name, p] : f.events())
           if (name == ma::kHfPullProgressEvent && p["bytesDone"].get<uint64_t>() > 0) return true;
         return false;
       },
       {"audit.ai_runtime.model_hf_pull_started", "audit.ai_runtime.model_hf_pull_cancelled"},
       [](const Json& end) {
         Json p = Json::parse(end["payloadHash"].get<std::string>());
         EXPECT_EQ(p["reason"], "stopped_at_shutdown");
         EXPECT_EQ(p["modelId"], "tiny_model");
         EXPECT_EQ(end["approved"], false);
       }},
      {"a re-index",
       [&](FakeApp& f, std::atomic<bool>& stop) {
         EXPECT_TRUE(f.call("rag_create_corpus", {{"id", corpus}, {"metaRaw", R"({"embedDim":3,"embedModel":"nomic-embed-text"})"}}));
         testing::spit(f.data_dir() / "corpora" / corpus / "docs" / "a.txt", "harbour hours");
         // The page seals the start ahead of the run.
         EXPECT_TRUE(f.call("seal_audit_event", {{"request", {{"eventType", "audit.rag.reindex_started"}}}}));
         return std::async(std::launch::async, [&f, &stop, &runtime, corpus] {
           rag::embed::Client client;
           client.port = runtime.port();
           client.should_stop = [&stop] { return stop.load(); };
           (void)rag::corpora::reindex(f.app(), corpus, [](const rag::ReindexProgress&) {}, client);
         });
       },
       [&](FakeApp&) {
         for (const auto& r : runtime.requests()) if (r.path == "/api/embed") return true;
         return false;
       },
       {"audit.rag.reindex_started", "audit.rag.reindex_started.failed"},
       [&](const Json& end) {
         EXPECT_EQ(end["payloadHash"], sha(dump_sorted_compact(stopped_reindex)));
         EXPECT_EQ(end["approved"], false);
       }},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.name);
    FakeApp f;
    testing::VaultClock clock(testing::kMar7Noon);
    std::atomic<bool> stop{false};
    auto ended = step.start(f, stop);
    ASSERT_TRUE(eventually([&] { return step.running(f); }, std::chrono::seconds(20)));

    EXPECT_EQ(shut_down(f, runtime), lc::AppShutdownOutcome::Clean);
    if (step.chain[0] == "audit.rag.reindex_started") stop = true;
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    auto chain = audit_lines(f.data_dir());
    auto expected = step.chain;
    expected.push_back("audit.lifecycle.local_model_skipped");
    expected.push_back("audit.lifecycle.shutdown_clean");
    EXPECT_EQ(events_of(chain), expected);
    ASSERT_GE(chain.size(), 3u);
    step.check_end(chain[chain.size() - 3]);
    expect_receipt_names_last(f);
  }
}

}  // namespace
}  // namespace zv
