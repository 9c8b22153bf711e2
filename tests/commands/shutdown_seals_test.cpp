// The safe shutdown with the stages the command drives, against the scripted
// runtime: its seals are the chain's last whatever else tries to seal while
// or after it runs, and the local streams it ends have their ends sealed
// before its own stages.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "app/vector_extension.h"
#include "commands/inference/stream.h"
#include "commands/lifecycle/shutdown_steps.h"
#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hub.h"
#include "fakes/fake_runtime.h"
#include "fakes/provider_keys_fixture.h"
#include "fakes/files.h"
#include "fakes/held_workers.h"
#include "fakes/readable_payload.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "fakes/vault_clock.h"
#include "fakes/wait.h"
#include "base/crypto.h"
#include "base/file_lock.h"
#include "base/quoted.h"
#include "services/ai_runtime/detect.h"
#include "services/ai_runtime/unload.h"
#include "services/external_http/turn_record.h"
#include "services/model_acquisition/hub_pull.h"
#include "services/model_acquisition/runtime_pull.h"
#include "services/rag_engine/corpora.h"
#include "services/rag_engine/reindex_record.h"
#include "services/turn_stop/registry.h"
#include "state/audit_meta.h"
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

// The command's own stages, with the models listed and unloaded at `runtime`,
// `meanwhile` run while the sidecar stage runs and `once_stopped` right after
// the streams are stopped.
lc::AppShutdownOutcome shut_down(FakeApp& f, const FakeRuntimeServer& runtime, std::function<void()> meanwhile = {},
                                 std::function<void()> once_stopped = {}) {
  lc::ShutdownProgress once;
  lc::ShutdownSteps steps = commands::lifecycle::shutdown_steps();
  steps.unload_models = [port = runtime.port()](lc::ShutdownClock::time_point until) {
    return services::ai_runtime::unload_loaded_models({port}, until);
  };
  steps.stop_streams = [once_stopped, stop = steps.stop_streams](AppHandle& app) {
    stop(app);
    if (once_stopped) once_stopped();
  };
  steps.stop_sidecar = [meanwhile, stop = steps.stop_sidecar](sc::SidecarRegistry& r, AppHandle* app,
                                                              lc::ShutdownClock::time_point until) {
    if (meanwhile) meanwhile();
    return stop(r, app, until);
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

Json readable_payload(FakeApp& f, const Json& seal) { return testing::readable_payload(f.data_dir(), seal); }

// A runtime pull, a hub download and a re-index the shutdown cuts: each has
// its end sealed as stopped there, in the form of its own cancel or failure,
// before the shutdown's own seals, and the end each seals itself once stopped
// is refused. The shutdown stops the pull and the download itself, and
// here they end at once when stopped, before its next stage: the end each
// then seals must find the chain shut already. The re-index the shutdown
// stops and waits for.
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
  // Stopped on its one document: nothing committed, the store empty.
  const Json stopped_reindex = {{"chunk_count", 0},         {"chunks_added", 0},
                                {"corpus_id", corpus},      {"doc_count", 0},
                                {"embed_model", "nomic-embed-text"}, {"followsSeal", nullptr},
                                {"reason", "stopped_at_shutdown"}};
  struct Step {
    const char* name;
    // Starts the step on `f`; answers when it has ended.
    std::function<std::future<void>(FakeApp& f)> start;
    std::function<bool(FakeApp& f)> running;
    std::vector<std::string> chain;  // the step's seals, its stop at shutdown last
    // The stop's seal and its payload kept readable beside it.
    std::function<void(const Json& end, const Json& readable)> check_end;
  } steps[] = {
      {"a runtime pull",
       [&](FakeApp& f) {
         return std::async(std::launch::async, [&f, &runtime] {
           (void)ma::pull_model(f.app(), f.app().state<ma::PullCancelRegistry>(),
                                {"llama3_8b", "llama3:8b", true, "Llama 3", 400, "llama3", "/m"},
                                {runtime.base_url(), 3000, 15000});
         });
       },
       [](FakeApp& f) { return audit_lines(f.data_dir()).size() == 2; },
       {"audit.ai_runtime.model_pull_started", "audit.ai_runtime.model_pull_progress",
        "audit.ai_runtime.model_pull_cancelled"},
       [](const Json& end, const Json& p) {
         EXPECT_EQ(p["reason"], "stopped_at_shutdown");
         EXPECT_EQ(p["bytesCompletedBeforeCancel"], 100);
         EXPECT_EQ(p["modelId"], "llama3_8b");
         EXPECT_EQ(p["displayName"], "Llama 3");
         EXPECT_EQ(end["riskTier"], "medium");
       }},
      {"a hub download",
       [&](FakeApp& f) {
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
       [](const Json& end, const Json& p) {
         EXPECT_EQ(p["reason"], "stopped_at_shutdown");
         EXPECT_EQ(p["modelId"], "tiny_model");
         EXPECT_EQ(end["approved"], false);
       }},
      {"a re-index",
       [&](FakeApp& f) {
         EXPECT_TRUE(f.call("rag_create_corpus", {{"id", corpus}, {"metaRaw", R"({"embedDim":3,"embedModel":"nomic-embed-text"})"}}));
         testing::spit(f.data_dir() / "corpora" / corpus / "docs" / "a.txt", "harbour hours");
         // The page seals the start ahead of the run.
         EXPECT_TRUE(f.call("seal_audit_event", {{"request", {{"eventType", "audit.rag.reindex_started"}}}}));
         return std::async(std::launch::async, [&f, &runtime, corpus] {
           rag::embed::Client client;
           client.port = runtime.port();
           (void)rag::corpora::reindex(f.app(), corpus, [](const rag::ReindexProgress&) {}, client);
         });
       },
       [&](FakeApp&) {
         for (const auto& r : runtime.requests()) if (r.path == "/api/embed") return true;
         return false;
       },
       {"audit.rag.reindex_started", "audit.rag.reindex_started.failed"},
       [&](const Json& end, const Json& p) {
         EXPECT_EQ(dump_sorted_compact(p), dump_sorted_compact(stopped_reindex));
         EXPECT_EQ(end["approved"], false);
       }},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.name);
    FakeApp f;
    testing::VaultClock clock(testing::kMar7Noon);
    auto ended = step.start(f);
    ASSERT_TRUE(eventually([&] { return step.running(f); }, std::chrono::seconds(20)));

    const bool reindex = step.chain[0] == "audit.rag.reindex_started";
    EXPECT_EQ(shut_down(f, runtime, {},
                        [&] {
                          if (!reindex) {
                            EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
                          }
                        }),
              lc::AppShutdownOutcome::Clean);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    auto chain = audit_lines(f.data_dir());
    auto expected = step.chain;
    expected.push_back("audit.lifecycle.local_model_skipped");
    expected.push_back("audit.lifecycle.shutdown_clean");
    EXPECT_EQ(events_of(chain), expected);
    ASSERT_GE(chain.size(), 3u);
    // Every record the shutdown sealed keeps its payload readable.
    const Json& end = chain[chain.size() - 3];
    step.check_end(end, readable_payload(f, end));
    EXPECT_EQ(readable_payload(f, chain[chain.size() - 2]),
              Json::parse(R"({"attempted_count":0,"failed_count":0,"per_model":[],"unloaded_count":0})"));
    expect_receipt_names_last(f);
  }
}


// The payload an aborted seal of an external stream carries, for a duration
// tried up to 20 s; empty when none fits.
std::optional<uint64_t> external_stop_duration(const Json& seal, uint32_t tokens) {
  for (uint64_t d = 0; d < 20000; ++d) {
    Json p = {{"duration_ms", d},         {"pipeline_stage", "external_direct"}, {"protocol", "external_chat"},
              {"provider", "openai"},      {"reason", "stopped_at_shutdown"},     {"request_id", "t1"},
              {"tokens_emitted", tokens}};
    if (seal["payloadHash"] == sha(dump_sorted_compact(p))) return d;
  }
  return std::nullopt;
}

// An external turn the shutdown finds: its send and, while its answer still
// streams, its stop are sealed before the shutdown's own seals, the send once
// (the page's when it came first, the core's in its place when not), and
// the stream is stopped. The provider drips its answer: a first text, then
// nothing more, or no answer at all once the request reached it.
TEST(ShutdownSeals, ExternalTurnsOpenAtShutdownHaveTheirSendAndStopSealedBeforeItsOwnSeals) {
  namespace eh = services::external_http;
  const std::string sse_head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  const std::string first_text = "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n";
  const std::string core_send = sha(
      R"({"externalModelId":"m","externalProviderId":"openai","interactionId":"t1",)"
      R"("reason":"request_left_before_shutdown","routeDestination":"external"})");
  FakeRuntimeServer runtime([](const testing::RecordedRequest&) { return Script::http(200, R"({"models":[]})"); });
  struct Case {
    const char* name;
    Script answer;
    bool page_seals_send;   // once the first text came, as the page does
    bool streaming;         // still streaming at the shutdown
    uint32_t tokens;        // text items it had streamed
  } cases[] = {
      {"dripping, its send sealed by the page", Script().write(sse_head + first_text).hold(), true, true, 1},
      {"dripping, the page's send not in yet", Script().write(sse_head + first_text).hold(), false, true, 1},
      {"the request just reached the provider", Script().hold(), false, true, 0},
      {"ended, the page's send not in yet", Script::raw(sse_head + first_text + "data: [DONE]\n\n"), false, false, 1},
      {"ended, its send sealed by the page", Script::raw(sse_head + first_text + "data: [DONE]\n\n"), true, false, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntimeServer provider([&](const testing::RecordedRequest&) { return c.answer; });
    FakeApp f;
    testing::VaultClock clock(testing::kMar7Noon);
    testing::store_active_key(f.data_dir(), "p1", "openai", "sk");
    eh::ChatRequest req;
    req.turn_id = "t1";
    req.profile_id = "p1";
    req.provider_id = "openai";
    req.model = "m";
    req.messages = Json::parse(R"([{"role":"user","content":"hi"}])");
    auto adapter = eh::chat_adapter_for("openai");
    std::mutex mu;
    std::vector<Json> items;
    // As the command runs it: registered as the turn's request, its items
    // the page's events.
    auto stop = f.app().state<services::turn_stop::TurnStopRegistry>().register_turn("t1");
    auto ended = std::async(std::launch::async, [&] {
      eh::run_recorded_turn(
          f.app(), f.data_dir(), req, *adapter,
          [&](const Json& item) {
            std::lock_guard lock(mu);
            items.push_back(item);
            return Status{};
          },
          {.origin = provider.base_url(), .stop = stop.get()});
    });
    auto seen = [&] {
      std::lock_guard lock(mu);
      return items.size();
    };
    if (c.tokens > 0) {
      ASSERT_TRUE(eventually([&] { return seen() >= c.tokens; }));
    } else {
      ASSERT_TRUE(provider.wait_for_requests(1));
    }
    if (!c.streaming) {
      ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    const Json page_send = {{"eventType", "audit.ai_chat.send"}, {"inferenceModel", "LOCAL_DISABLED"},
                            {"scrubberModel", "ZARN_PII_BUILTIN_v1"}, {"routeDestination", "external"},
                            {"userPiiBypass", false}, {"injectionGuardModel", "INJECTION_GUARD_OFF"},
                            {"interactionId", "t1"}, {"externalProviderId", "openai"}, {"externalModelId", "m"}};
    if (c.page_seals_send) {
      ASSERT_TRUE(f.call("privacy_filter_seal_event", {{"request", page_send}}));
    }

    EXPECT_EQ(shut_down(f, runtime), lc::AppShutdownOutcome::Clean);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The page's send, late, is refused: the chain holds one.
    EXPECT_FALSE(f.call("privacy_filter_seal_event", {{"request", page_send}}));

    auto chain = audit_lines(f.data_dir());
    std::vector<std::string> expected = {"audit.ai_chat.send"};
    if (c.streaming) expected.push_back("audit.inference.aborted");
    expected.push_back("audit.lifecycle.local_model_skipped");
    expected.push_back("audit.lifecycle.shutdown_clean");
    ASSERT_EQ(events_of(chain), expected);
    EXPECT_EQ(chain[0]["payloadHash"] == core_send, !c.page_seals_send);
    if (!c.page_seals_send) {
      Json readable = readable_payload(f, chain[0]);
      EXPECT_EQ(readable["externalProviderId"], "openai");
      EXPECT_EQ(readable["interactionId"], "t1");
      EXPECT_EQ(readable["reason"], "request_left_before_shutdown");
    }
    if (c.streaming) {
      EXPECT_TRUE(external_stop_duration(chain[1], c.tokens).has_value());
      Json readable = readable_payload(f, chain[1]);
      EXPECT_EQ(readable["provider"], "openai");
      EXPECT_EQ(readable["request_id"], "t1");
      EXPECT_EQ(readable["reason"], "stopped_at_shutdown");
      EXPECT_EQ(chain[1]["activeModelHash"], sha("model:openai/m"));
      EXPECT_EQ(chain[1]["routeModelHash"], sha("route:external"));
      // Stopped: the page is told the turn ended, as after the user's stop.
      std::lock_guard lock(mu);
      ASSERT_FALSE(items.empty());
      EXPECT_EQ(items.back()["kind"], "stream_error");
      EXPECT_EQ(items.back()["error"]["detail"], "stopped by the user") << items.back().dump();
    }
    expect_receipt_names_last(f);
  }
}

// A request the shutdown comes before is never sent: nothing would record
// it. And a turn the page starts once it has begun is stopped at once.
TEST(ShutdownSeals, NoExternalRequestLeavesOnceTheShutdownBegan) {
  namespace eh = services::external_http;
  FakeRuntimeServer runtime([](const testing::RecordedRequest&) { return Script::http(200, R"({"models":[]})"); });
  FakeRuntimeServer provider([](const testing::RecordedRequest&) { return Script().hold(); });
  FakeApp f;
  testing::store_active_key(f.data_dir(), "p1", "openai", "sk");
  EXPECT_EQ(shut_down(f, runtime), lc::AppShutdownOutcome::Clean);
  eh::ChatRequest req;
  req.turn_id = "t2";
  req.profile_id = "p1";
  req.provider_id = "openai";
  req.model = "m";
  req.messages = Json::parse(R"([{"role":"user","content":"hi"}])");
  auto adapter = eh::chat_adapter_for("openai");
  Json last;
  eh::run_recorded_turn(
      f.app(), f.data_dir(), req, *adapter,
      [&](const Json& item) {
        last = item;
        return Status{};
      },
      {.origin = provider.base_url()});
  EXPECT_EQ(last["kind"], "stream_error");
  EXPECT_EQ(last.value("unsent", false), true) << last.dump();
  // Nor a search's query.
  testing::store_active_key(f.data_dir(), "p1", "tavily_search", "tvly-k");
  auto searched = eh::run_recorded_search(f.app(), f.data_dir(), {"p1", "tavily_search", "q", "t2"},
                                          {.origin = provider.base_url()});
  ASSERT_FALSE(searched);
  EXPECT_TRUE(searched.error().unsent);
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_TRUE(f.app().state<services::turn_stop::TurnStopRegistry>().register_turn("t3")->cancelled());
  EXPECT_EQ(events_of(audit_lines(f.data_dir())),
            (std::vector<std::string>{"audit.lifecycle.local_model_skipped", "audit.lifecycle.shutdown_clean"}));
}

// The payload of the core's record of a search, its summary's time tried up
// to 20 s when `latency` is not given; empty when none fits.
std::optional<uint64_t> search_record_latency(const Json& seal, const std::string& reason, Json summary,
                                              std::optional<uint64_t> latency = std::nullopt) {
  for (uint64_t d = latency.value_or(0); d < (latency ? *latency + 1 : 20000); ++d) {
    summary["latencyMs"] = d;
    Json p = {{"interactionId", "t1"}, {"reason", reason}, {"webSearchPayload", summary}};
    if (seal["payloadHash"] == sha(dump_sorted_compact(p))) return d;
  }
  return std::nullopt;
}

// A web search whose query left before the close is in the chain before the
// shutdown's own seals, once: in the page's send or receipt of its turn when
// that came first, else in the core's own record of it, naming the provider,
// with the page's summary of the search as it stood: its answer's, its
// failure's, or, its answer still awaited, no sources (and it is stopped).
// No chat request is recorded for it.
TEST(ShutdownSeals, AWebSearchWhoseQueryLeftIsRecordedOnceBeforeItsOwnSeals) {
  namespace eh = services::external_http;
  const std::string answer =
      R"({"query":"harbour hours","results":[{"title":"Hours","url":"https://port.example/h","content":"9 to 5","score":0.9}]})";
  const Json base = {{"providerId", "tavily_search"}, {"payloadShape", "snippets"},
                     {"queryScrubbedHash", sha(R"("harbour hours")")}, {"sourceCount", 0}};
  FakeRuntimeServer runtime([](const testing::RecordedRequest&) { return Script::http(200, R"({"models":[]})"); });
  struct Case {
    const char* name;
    Script reply;
    const char* page_seal;  // the page's record of the turn before the close, if any
    bool answered;          // its answer came before the close
  } cases[] = {
      {"its answer held by the provider", Script().hold(), nullptr, false},
      {"answered, the page's send not in yet", Script::http(200, answer), nullptr, true},
      {"failed, the page's send not in yet", Script::http(500, R"({"detail":"down"})"), nullptr, true},
      {"answered and recorded in the page's send", Script::http(200, answer), "audit.ai_chat.send", true},
      {"answered and recorded in the page's receipt, no chat request having left", Script::http(200, answer),
       "audit.ai_chat.receive", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntimeServer provider([&](const testing::RecordedRequest&) { return c.reply; });
    FakeApp f;
    testing::VaultClock clock(testing::kMar7Noon);
    testing::store_active_key(f.data_dir(), "p1", "tavily_search", "tvly-k");
    // As the command runs it: registered as the turn's request.
    auto stop = f.app().state<services::turn_stop::TurnStopRegistry>().register_turn("t1");
    auto searched = std::async(std::launch::async, [&] {
      eh::SearchRequest req{"p1", "tavily_search", "harbour hours", "t1"};
      return eh::run_recorded_search(f.app(), f.data_dir(), req, {.origin = provider.base_url(), .stop = stop.get()});
    });
    ASSERT_TRUE(provider.wait_for_requests(1));
    std::optional<eh::SearchOutcome> outcome;
    if (c.answered) {
      ASSERT_EQ(searched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      outcome = searched.get();
    }
    // The page's record of the turn: its send or receipt, each carrying the search.
    const Json page_seal = {{"eventType", c.page_seal ? c.page_seal : "audit.ai_chat.receive"}, {"inferenceModel", "m1"},
                            {"scrubberModel", "ZARN_PII_BUILTIN_v1"}, {"routeDestination", "local"},
                            {"userPiiBypass", false}, {"injectionGuardModel", "INJECTION_GUARD_OFF"},
                            {"interactionId", "t1"}, {"webSearchPayload", base}};
    if (c.page_seal) {
      ASSERT_TRUE(f.call("privacy_filter_seal_event", {{"request", page_seal}}));
    }

    EXPECT_EQ(shut_down(f, runtime), lc::AppShutdownOutcome::Clean);
    if (!c.answered) {
      ASSERT_EQ(searched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      outcome = searched.get();
      // Stopped by the shutdown once it had left.
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error().detail, eh::kStoppedDetail);
      EXPECT_FALSE(outcome->error().unsent);
    }

    auto chain = audit_lines(f.data_dir());
    const std::string record = c.page_seal ? c.page_seal : "audit.web_search.query_sent";
    ASSERT_EQ(events_of(chain), (std::vector<std::string>{record, "audit.lifecycle.local_model_skipped",
                                                          "audit.lifecycle.shutdown_clean"}));
    if (!c.page_seal) {
      EXPECT_EQ(chain[0]["activeModelHash"], sha("search:tavily_search"));
      EXPECT_EQ(chain[0]["routeModelHash"], sha("route:external"));
      Json summary = base;
      if (!c.answered) {
        EXPECT_TRUE(search_record_latency(chain[0], "stopped_at_shutdown", summary).has_value());
      } else if (*outcome) {
        summary["sourceCount"] = 1;
        EXPECT_TRUE(
            search_record_latency(chain[0], "query_left_before_shutdown", summary, (*outcome)->latency_ms).has_value());
      } else {
        summary["error"] = {{"kind", "transient"}, {"providerId", "tavily_search"}};
        EXPECT_TRUE(search_record_latency(chain[0], "query_left_before_shutdown", summary).has_value());
      }
      Json readable = readable_payload(f, chain[0]);
      EXPECT_EQ(readable["interactionId"], "t1");
      EXPECT_EQ(readable["reason"], c.answered ? "query_left_before_shutdown" : "stopped_at_shutdown");
      EXPECT_EQ(readable["webSearchPayload"]["providerId"], "tavily_search");
    }
    // The page's record, late, is refused.
    EXPECT_FALSE(f.call("privacy_filter_seal_event", {{"request", page_seal}}));
    expect_receipt_names_last(f);
  }
}

// The page's records of a re-index's end, as corpusStore.ts seals them: a
// completed run by the hash of its figures in the page's order, a failed one
// with its payload kept readable.
Json page_completed_seal(const std::string& corpus, const services::rag_engine::ReindexSummary& s) {
  const std::string text = R"({"corpus_id":")" + corpus + R"(","docs_scanned":)" + std::to_string(s.docs_scanned) +
                           R"(,"docs_changed":)" + std::to_string(s.docs_changed) + R"(,"docs_removed":)" +
                           std::to_string(s.docs_removed) + R"(,"chunks_added":)" + std::to_string(s.chunks_added) +
                           R"(,"chunks_removed":)" + std::to_string(s.chunks_removed) + R"(,"embed_failures":)" +
                           std::to_string(s.embed_failures) + R"(,"duration_ms":)" + std::to_string(s.duration_ms) +
                           "}";
  return {{"eventType", "audit.rag.reindex_completed"}, {"payloadHash", sha(text)}, {"riskTier", "low"},
          {"approved", true}};
}

Json page_failed_seal(const std::string& corpus, const std::string& reason) {
  return {{"eventType", "audit.rag.reindex_started.failed"},
          {"payload",
           {{"corpus_id", corpus}, {"embed_model", "nomic-embed-text"}, {"followsSeal", std::string(64, 'f')},
            {"reason", reason}}},
          {"riskTier", "low"},
          {"approved", false}};
}

// A re-index's end is sealed once whatever the moment it ends around the
// shutdown's start: by the page when its record came first (the core then
// records nothing), by the core before the shutdown's own seals when the run
// ended before the page's record came, ended while the shutdown waited for
// it, or was stopped by it: completed with the store's counts, failed with
// what the store then held, or stopped with what it had committed. The
// page's record, should it come later, is refused. Two documents; the runtime
// answers the first embedding at once and the second once released (before
// the close, or once the shutdown has stopped its streams, in the gap before
// it stops the run too), or never.
TEST(ShutdownSeals, AReindexEndIsSealedOnceWheneverTheRunEndsAroundTheShutdown) {
  namespace rag = services::rag_engine;
  ASSERT_TRUE(register_vector_extension().has_value());
  const std::string corpus = "harbour_docs_02";
  enum class Second { Answered, Refused, Held };
  enum class Ends { PageSealedFirst, BeforeThePageSealed, DuringTheWait, StoppedByTheShutdown };
  struct Case {
    const char* name;
    Second second;
    Ends ends;
    const char* event;
    Json payload;  // what the core's seal is of; the run's duration or error filled in
  };
  const Json completed = {{"chunk_count", 2}, {"chunks_added", 2}, {"chunks_removed", 0}, {"corpus_id", corpus},
                          {"doc_count", 2},   {"docs_changed", 2}, {"docs_removed", 0},   {"docs_scanned", 2},
                          {"embed_failures", 0}};
  const Json failed = {{"chunk_count", 1}, {"chunks_added", 1}, {"corpus_id", corpus}, {"doc_count", 1},
                       {"embed_model", "nomic-embed-text"}, {"followsSeal", nullptr}};
  Case cases[] = {
      {"completed, its end sealed by the page first", Second::Answered, Ends::PageSealedFirst,
       "audit.rag.reindex_completed", nullptr},
      {"completed before the close, the page's end not in yet", Second::Answered, Ends::BeforeThePageSealed,
       "audit.rag.reindex_completed", completed},
      {"completed while the shutdown waited", Second::Answered, Ends::DuringTheWait, "audit.rag.reindex_completed",
       completed},
      {"failed, its end sealed by the page first", Second::Refused, Ends::PageSealedFirst,
       "audit.rag.reindex_started.failed", nullptr},
      {"failed before the close, the page's end not in yet", Second::Refused, Ends::BeforeThePageSealed,
       "audit.rag.reindex_started.failed", failed},
      {"failed while the shutdown waited", Second::Refused, Ends::DuringTheWait, "audit.rag.reindex_started.failed",
       failed},
      {"stopped by the shutdown", Second::Held, Ends::StoppedByTheShutdown, "audit.rag.reindex_started.failed",
       [&] {
         Json p = failed;
         p["reason"] = "stopped_at_shutdown";
         return p;
       }()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ends_before = c.ends == Ends::PageSealedFirst || c.ends == Ends::BeforeThePageSealed;
    std::atomic<bool> release{ends_before};
    std::atomic<int> embeds{0};
    FakeRuntimeServer runtime([&](const testing::RecordedRequest& r) {
      if (r.path == "/api/ps") return Script::http(200, R"({"models":[]})");
      if (r.path != "/api/embed") return Script::http(200, "{}");
      if (embeds.fetch_add(1) == 0) return Script::http(200, R"({"embeddings":[[1,2,3]]})");
      if (c.second == Second::Held) return Script().hold();
      (void)eventually([&] { return release.load(); }, std::chrono::seconds(30));
      if (c.second == Second::Answered) return Script::http(200, R"({"embeddings":[[1,2,3]]})");
      return Script::http(500, R"({"error":"model crashed"})");
    });
    FakeApp f;
    testing::VaultClock clock(testing::kMar7Noon);
    ASSERT_TRUE(f.call("rag_create_corpus", {{"id", corpus}, {"metaRaw", R"({"embedDim":3,"embedModel":"nomic-embed-text"})"}}));
    testing::spit(f.data_dir() / "corpora" / corpus / "docs" / "a.txt", "harbour hours");
    testing::spit(f.data_dir() / "corpora" / corpus / "docs" / "b.txt", "ferry times");
    ASSERT_TRUE(f.call("seal_audit_event", {{"request", {{"eventType", "audit.rag.reindex_started"}}}}));
    std::mutex mu;
    std::optional<Result<rag::ReindexSummary>> outcome;
    auto ended = std::async(std::launch::async, [&] {
      rag::embed::Client client;
      client.port = runtime.port();
      auto r = rag::corpora::reindex(f.app(), corpus, [](const rag::ReindexProgress&) {}, client);
      std::lock_guard lock(mu);
      outcome = std::move(r);
    });
    // The page's record of the run's end, from the run's answer.
    auto page_end = [&] {
      std::lock_guard lock(mu);
      return *outcome ? page_completed_seal(corpus, **outcome) : page_failed_seal(corpus, outcome->error());
    };
    if (ends_before) {
      ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      if (c.ends == Ends::PageSealedFirst) {
        ASSERT_TRUE(f.call("seal_audit_event", {{"request", page_end()}}));
      }
    } else {
      ASSERT_TRUE(eventually([&] { return embeds.load() >= 2; }, std::chrono::seconds(20)));
    }

    EXPECT_EQ(shut_down(f, runtime, {},
                        [&] {
                          if (c.ends != Ends::DuringTheWait) return;
                          release = true;
                          EXPECT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
                        }),
              lc::AppShutdownOutcome::Clean);
    release = true;
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The page's end, once it has read the run's answer, is refused.
    EXPECT_FALSE(f.call("seal_audit_event", {{"request", page_end()}}));

    auto chain = audit_lines(f.data_dir());
    ASSERT_EQ(events_of(chain), (std::vector<std::string>{"audit.rag.reindex_started", c.event,
                                                          "audit.lifecycle.local_model_skipped",
                                                          "audit.lifecycle.shutdown_clean"}));
    const Json& end = chain[1];
    EXPECT_EQ(end["approved"], c.second == Second::Answered);
    if (c.ends == Ends::PageSealedFirst) {
      if (c.second == Second::Answered) {
        EXPECT_EQ(end["payloadHash"], page_end()["payloadHash"]);
      }
    } else {
      // The store took the first document, and the second only when its answer came.
      Json payload = c.payload;
      {
        std::lock_guard lock(mu);
        ASSERT_TRUE(outcome);
        ASSERT_EQ(outcome->has_value(), c.second == Second::Answered);
        if (*outcome) payload["duration_ms"] = (*outcome)->duration_ms;
        if (c.second == Second::Refused) payload["reason"] = quoted_part(outcome->error());
      }
      EXPECT_EQ(end["payloadHash"], sha(dump_sorted_compact(payload))) << dump_sorted_compact(payload);
      EXPECT_EQ(dump_sorted_compact(readable_payload(f, end)), dump_sorted_compact(payload));
    }
    expect_receipt_names_last(f);
  }
}

// Runs of several corpora end before the close and the page has recorded
// some of them: each of its records lets go of its own run only (a
// completed run's record names the run by its figures, a failed run's by its
// corpus), and the shutdown records the rest. A second run of a corpus,
// refused while the first holds it, is a run of its own.
TEST(ShutdownSeals, ThePageRecordOfAReindexEndLetsGoOfThatRunOnly) {
  namespace rag = services::rag_engine;
  ASSERT_TRUE(register_vector_extension().has_value());
  // "down" corpora embed with a model the runtime lacks.
  FakeRuntimeServer runtime([](const testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return Script::http(200, R"({"models":[]})");
    if (r.path != "/api/embed") return Script::http(200, "{}");
    if (r.body.find("all-minilm") != std::string::npos) return Script::http(404, R"({"error":"model not found"})");
    return Script::http(200, R"({"embeddings":[[1,2,3]]})");
  });
  FakeApp f;
  testing::VaultClock clock(testing::kMar7Noon);
  struct Run {
    std::string corpus;
    const char* model;
    bool page_records;
    std::optional<Result<rag::ReindexSummary>> outcome;
  } runs[] = {{"quay_docs_0001", "nomic-embed-text", false, {}},
              {"quay_docs_0002", "nomic-embed-text", true, {}},
              {"quay_docs_0003", "all-minilm", false, {}},
              {"quay_docs_0004", "all-minilm", true, {}}};
  rag::embed::Client client;
  client.port = runtime.port();
  for (auto& run : runs) {
    ASSERT_TRUE(f.call("rag_create_corpus", {{"id", run.corpus},
                                             {"metaRaw", Json{{"embedDim", 3}, {"embedModel", run.model}}.dump()}}));
    testing::spit(f.data_dir() / "corpora" / run.corpus / "docs" / "a.txt", "harbour hours");
    run.outcome = rag::corpora::reindex(f.app(), run.corpus, [](const rag::ReindexProgress&) {}, client);
  }
  ASSERT_TRUE(*runs[0].outcome && *runs[1].outcome);
  ASSERT_FALSE(*runs[2].outcome || *runs[3].outcome);
  // The same figures as the first run's, but another corpus: not its record.
  ASSERT_TRUE(f.call("seal_audit_event", {{"request", page_completed_seal("quay_docs_0009", **runs[0].outcome)}}));
  for (auto& run : runs) {
    if (!run.page_records) continue;
    Json seal = *run.outcome ? page_completed_seal(run.corpus, **run.outcome)
                             : page_failed_seal(run.corpus, run.outcome->error());
    ASSERT_TRUE(f.call("seal_audit_event", {{"request", seal}}));
  }
  // A run refused while another of its corpus holds it.
  {
    auto claim = fsx::FileLock::try_acquire(rag::ingest::run_lock_path(f.data_dir() / "corpora" / "quay_docs_0001" / "corpus.db"));
    ASSERT_TRUE(claim && *claim);
    auto refused = rag::corpora::reindex(f.app(), "quay_docs_0001", [](const rag::ReindexProgress&) {}, client);
    ASSERT_FALSE(refused);
  }

  EXPECT_EQ(shut_down(f, runtime), lc::AppShutdownOutcome::Clean);
  EXPECT_EQ(events_of(audit_lines(f.data_dir())),
            (std::vector<std::string>{"audit.rag.reindex_completed", "audit.rag.reindex_completed",
                                      "audit.rag.reindex_started.failed", "audit.rag.reindex_completed",
                                      "audit.rag.reindex_started.failed", "audit.rag.reindex_started.failed",
                                      "audit.lifecycle.local_model_skipped", "audit.lifecycle.shutdown_clean"}));
  auto chain = audit_lines(f.data_dir());
  // The core's: the first corpus's completed run, the third's failed one,
  // the refused run; in the order they were followed.
  Json first = {{"chunk_count", 1}, {"chunks_added", 1}, {"chunks_removed", 0}, {"corpus_id", "quay_docs_0001"},
                {"doc_count", 1}, {"docs_changed", 1}, {"docs_removed", 0}, {"docs_scanned", 1},
                {"duration_ms", (*runs[0].outcome)->duration_ms}, {"embed_failures", 0}};
  EXPECT_EQ(chain[3]["payloadHash"], sha(dump_sorted_compact(first)));
  Json third = {{"chunk_count", 0}, {"chunks_added", 0}, {"corpus_id", "quay_docs_0003"}, {"doc_count", 0},
                {"embed_model", "all-minilm"}, {"followsSeal", nullptr}, {"reason", quoted_part(runs[2].outcome->error())}};
  EXPECT_EQ(chain[4]["payloadHash"], sha(dump_sorted_compact(third)));
  EXPECT_EQ(dump_sorted_compact(readable_payload(f, chain[3])), dump_sorted_compact(first));
  EXPECT_EQ(dump_sorted_compact(readable_payload(f, chain[4])), dump_sorted_compact(third));
}

// The page seals a re-index's start, then asks for the run, which waits for
// a worker while commands hold them all. The shutdown beginning then records
// the run as stopped, with nothing committed, before its own seals, and the
// run never starts: nothing reaches the runtime, and its answer is the
// shutdown's refusal.
TEST(ShutdownSeals, AReindexStillWaitingForAWorkerIsSealedAsStoppedAndNeverStarts) {
  ASSERT_TRUE(register_vector_extension().has_value());
  FakeRuntimeServer runtime([](const testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return Script::http(200, R"({"models":[]})");
    return Script::http(200, R"({"embeddings":[[1,2,3]]})");
  });
  FakeApp f;
  testing::VaultClock clock(testing::kMar7Noon);
  const std::string corpus = "quay_docs_0001";
  ASSERT_TRUE(f.call("rag_create_corpus", {{"id", corpus}, {"metaRaw", R"({"embedDim":3,"embedModel":"nomic-embed-text"})"}}));
  testing::spit(f.data_dir() / "corpora" / corpus / "docs" / "a.txt", "harbour hours");

  std::optional<testing::HeldWorkers> held(std::in_place, f.app().runtime());
  ASSERT_TRUE(eventually([&] { return held->started() > 0; }));
  ASSERT_TRUE(f.call("seal_audit_event", {{"request", {{"eventType", "audit.rag.reindex_started"}}}}));
  std::promise<CmdResult> answer;
  auto answered = answer.get_future();
  ASSERT_TRUE(f.send("rag_reindex", {{"id", corpus}}, [&](bool ok, Json value) {
    answer.set_value(ok ? CmdResult(std::move(value)) : CmdResult(std::unexpected(std::move(value))));
  }));

  EXPECT_EQ(shut_down(f, runtime), lc::AppShutdownOutcome::Clean);
  held.reset();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(refusal(answered.get()), std::string(av::kRefusedAtShutdown));
  for (const auto& r : runtime.requests()) EXPECT_NE(r.path, "/api/embed") << "the run reached the runtime";

  auto chain = audit_lines(f.data_dir());
  ASSERT_EQ(events_of(chain), (std::vector<std::string>{"audit.rag.reindex_started", "audit.rag.reindex_started.failed",
                                                        "audit.lifecycle.local_model_skipped",
                                                        "audit.lifecycle.shutdown_clean"}));
  const Json stopped = {{"chunk_count", nullptr},    {"chunks_added", 0},
                        {"corpus_id", corpus},       {"doc_count", nullptr},
                        {"embed_model", "nomic-embed-text"}, {"followsSeal", nullptr},
                        {"reason", "stopped_at_shutdown"}};
  EXPECT_EQ(chain[1]["payloadHash"], sha(dump_sorted_compact(stopped)));
  EXPECT_EQ(chain[1]["approved"], false);
  expect_receipt_names_last(f);
}

// Re-indexes that pay the shutdown's stop no heed (stuck past where it is
// asked, in a store commit, say) share the one deadline the shutdown gives
// its runs: Quit waits 2 s for them all, not 2 s for each, and each is sealed
// as stopped with its store's counts unknown. Ten such runs would hold a
// shutdown that waited for each on its own for 20 s; the bound leaves a
// loaded machine room over the 2 s they share.
TEST(ShutdownSeals, RunsThatIgnoreTheStopShareTheShutdownsOneDeadline) {
  namespace rag = services::rag_engine;
  constexpr int kRuns = 10;
  FakeRuntimeServer runtime([](const testing::RecordedRequest&) { return Script::http(200, R"({"models":[]})"); });
  FakeApp f;
  testing::VaultClock clock(testing::kMar7Noon);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  // Held until released, whatever the stop says.
  const rag::reindex_record::Run ignores_the_stop = [&](const rag::embed::Client&, const rag::ingest::ProgressFn&) {
    ++running;
    released.wait();
    return rag::reindex_record::RunOutcome(std::unexpected(rag::ReindexError::db("held")));
  };
  std::vector<std::future<void>> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::string corpus = "quay_docs_" + std::to_string(i);
    auto followed = rag::reindex_record::follow(f.app(), corpus, "nomic-embed-text");
    ASSERT_TRUE(followed) << followed.error();
    runs.push_back(std::async(std::launch::async, [&f, corpus, followed = *followed, &ignores_the_stop] {
      (void)rag::reindex_record::run_followed(f.app(), corpus, followed, {}, {}, ignores_the_stop);
    }));
  }
  ASSERT_TRUE(eventually([&] { return running.load() == kRuns; }, std::chrono::seconds(30)));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(shut_down(f, runtime), lc::AppShutdownOutcome::Clean);
  const auto took = std::chrono::steady_clock::now() - began;
  release.set_value();
  for (auto& run : runs) ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_LT(took, std::chrono::seconds(10)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();

  auto chain = audit_lines(f.data_dir());
  ASSERT_EQ(chain.size(), kRuns + 2u);
  std::set<std::string> stopped;
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(chain[i]["eventType"], "audit.rag.reindex_started.failed");
    const Json p = readable_payload(f, chain[i]);
    EXPECT_EQ(p["reason"], "stopped_at_shutdown");
    EXPECT_EQ(p["doc_count"], nullptr);
    stopped.insert(p.value("corpus_id", ""));
  }
  EXPECT_EQ(stopped.size(), size_t(kRuns));
  expect_receipt_names_last(f);
}

}  // namespace
}  // namespace zv
