// Peers that answer a byte at a time: every request to the local runtime and
// to a provider ends by its own deadline, however promptly each byte comes.
// Each stand-in's answer is valid and would be complete after half a minute,
// so a request with only a time-out per read would succeed there instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/fake_runtime.h"
#include "fakes/provider_keys_fixture.h"
#include "fakes/temp_dir.h"
#include "base/runtime.h"
#include "services/ai_runtime/detect.h"
#include "services/ai_runtime/sync.h"
#include "services/ai_runtime/unload.h"
#include "services/external_http/chat.h"
#include "services/external_http/tavily_search.h"
#include "services/inference_gateway/gateway.h"
#include "services/lifecycle/safe_shutdown.h"
#include "services/rag_engine/embed.h"

namespace zv::services {
namespace {

using testing::FakeRuntimeServer;
using testing::RecordedRequest;
using testing::Script;
namespace rt = ai_runtime;
namespace ext = external_http;
namespace gw = inference_gateway;

constexpr int kDripMs = 20;
// What a test may wait for a request whose deadline is half a second, its
// key read from the store (a memory-hard derivation) included: long enough
// for a machine busy with twice its cores' work, and half of what a request
// with no deadline of its own takes against these peers.
constexpr auto kEndsWithin = std::chrono::seconds(15);

std::string head(const std::string& content_type, size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

// `json` whole and valid, led by enough blanks that it takes half a minute
// at a byte every kDripMs.
Script dripped_json(const std::string& json) {
  std::string body = std::string(1500, ' ') + json;
  return Script().drip(head("application/json", body.size()) + body, 1, kDripMs);
}

Script whole_json(const std::string& json) { return Script::http(200, json); }

// The runtime's limits for these tests: each wait for data is longer than a
// drip's pause, the whole call short.
rt::Endpoint runtime_at(uint16_t port) {
  rt::Endpoint ep{port};
  ep.limits.list = {1000, 500};
  ep.limits.unload = {1000, 500};
  ep.limits.sync = {1000, 500};
  ep.limits.unload_all_ms = 800;
  return ep;
}

std::string unload_text(const rt::UnloadOutcome& out) {
  return (out.timed_out ? "timed out " : "in time ") + dump_compact(rt::per_model_json(out));
}

// Provider keys stored once, apart from the requests that are timed.
struct StoredKeys {
  testing::TempDir dir;
  StoredKeys() {
    testing::store_active_key(dir.path(), "p1", "openai", "sk");
    testing::store_active_key(dir.path(), "p1", "tavily_search", "k");
  }
};

std::string chat_end(const StoredKeys& keys, uint16_t port, ext::HttpLimits limits) {
  const auto& dir = keys.dir;
  ext::ChatRequest request;
  request.turn_id = "t1";
  request.profile_id = "p1";
  request.provider_id = "openai";
  request.model = "m";
  request.messages = Json::parse(R"([{"role":"user","content":"hi"}])");
  auto adapter = ext::chat_adapter_for("openai");
  std::mutex mu;
  std::string last;
  ext::run_chat_stream(
      dir.path(), request, *adapter,
      [&](const Json& item) {
        std::lock_guard lock(mu);
        last = dump_compact(item);
        return Status{};
      },
      {.origin = "http://127.0.0.1:" + std::to_string(port), .limits = limits});
  return last;
}

// How a chat streamed from the runtime at `port` ended: "done", or the
// error's code, stage and detail.
std::string runtime_chat_end(uint16_t port, gw::StreamLimits limits) {
  Runtime rt(2, 2);
  gw::InferenceRequest request;
  request.model = "m";
  request.messages = {{gw::InferenceRole::User, "hi"}};
  request.base_url = "http://127.0.0.1:" + std::to_string(port);
  request.limits = limits;
  auto [tx, rx] = gw::cancel_channel();
  gw::ItemReceiver items = gw::run_inference(rt, std::move(request), std::move(rx));
  std::string last;
  while (auto item = items.recv()) {
    if (auto* e = std::get_if<gw::InferenceError>(&*item)) {
      last = std::string(e->code()) + ":" + std::string(e->stage()) + ":" + e->detail();
    } else if (std::get<gw::InferenceChunk>(*item).kind == gw::InferenceChunk::Kind::Done) {
      last = "done";
    }
  }
  return last;
}

const std::string kNdjsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n";

std::string runtime_line(const std::string& text) {
  return R"({"message":{"role":"assistant","content":")" + text + "\"},\"done\":false}\n";
}

struct Case {
  const char* kind;
  std::function<Script(const RecordedRequest&)> peer;
  std::function<std::string(uint16_t port, FakeRuntimeServer& peer)> call;
  std::string outcome;  // contained in what the call gave
};

TEST(DrippingPeers, EveryRequestEndsByItsDeadline) {
  const StoredKeys keys;
  const std::string sse = "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n";
  const std::vector<Case> cases = {
      {"the runtime watch's check",
       [](const RecordedRequest&) { return dripped_json(R"({"models":[{"name":"m1"}]})"); },
       [](uint16_t port, FakeRuntimeServer&) {
         return dump_compact(rt::to_json(rt::verify_loaded_model("m1", runtime_at(port))));
       },
       R"({"kind":"probe_failed","intended":"m1","reason":"ollama_timeout"})"},
      {"detection, the installed models",
       [](const RecordedRequest&) { return dripped_json(R"({"models":[{"name":"m1"}]})"); },
       [](uint16_t port, FakeRuntimeServer&) { return rt::probe_runtime(runtime_at(port)).message; },
       "The local runtime probe timed out."},
      {"detection, the loaded models",
       [](const RecordedRequest& r) {
         return r.path == "/api/tags" ? whole_json(R"({"models":[{"name":"m1"}]})")
                                      : dripped_json(R"({"models":[{"name":"m1"}]})");
       },
       [](uint16_t port, FakeRuntimeServer&) {
         auto report = rt::probe_runtime(runtime_at(port));
         return std::string(rt::status_text(report.status)) + " with " + std::to_string(report.loaded_models.size());
       },
       "detected with 0"},
      {"keep-alive sync",
       [](const RecordedRequest&) { return dripped_json(R"({"done":true})"); },
       [](uint16_t port, FakeRuntimeServer&) {
         testing::FakeApp f;
         auto r = rt::sync_local_ai_model(f.app(), {"m1", std::nullopt}, runtime_at(port));
         return r ? std::string("synced") : r.error();
       },
       "Ollama sync transport error: Timeout"},
      {"unload, the listing",
       [](const RecordedRequest&) { return dripped_json(R"({"models":[{"name":"m1"}]})"); },
       [](uint16_t port, FakeRuntimeServer&) { return unload_text(rt::unload_loaded_models(runtime_at(port))); },
       "timed out []"},
      {"unload, a model",
       [](const RecordedRequest& r) {
         return r.path == "/api/ps" ? whole_json(R"({"models":[{"name":"m1"}]})") : dripped_json(R"({"done":true})");
       },
       [](uint16_t port, FakeRuntimeServer&) { return unload_text(rt::unload_loaded_models(runtime_at(port))); },
       R"(timed out [{"model":"m1","success":false,"error":"transport_error: Timeout"}])"},
      // One model's own limit is longer than what is left of the whole: the
      // whole's ends it.
      {"unload, a model past the whole's limit",
       [](const RecordedRequest& r) {
         return r.path == "/api/ps" ? whole_json(R"({"models":[{"name":"m1"}]})") : dripped_json(R"({"done":true})");
       },
       [](uint16_t port, FakeRuntimeServer&) {
         auto ep = runtime_at(port);
         ep.limits.unload = {20000, 20000};
         return unload_text(rt::unload_loaded_models(ep));
       },
       R"(timed out [{"model":"m1","success":false,"error":"transport_error: Timeout"}])"},
      // Each unload is answered within its own limit, but not all of them
      // within the whole's: the models left are not asked.
      {"unload, every model",
       [](const RecordedRequest& r) {
         if (r.path == "/api/ps") {
           return whole_json(R"({"models":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"},{"name":"e"}]})");
         }
         return Script().sleep(300).write(head("application/json", 13) + R"({"done":true})");
       },
       [](uint16_t port, FakeRuntimeServer& peer) {
         auto out = rt::unload_loaded_models(runtime_at(port));
         size_t asked = peer.requests().size() - 1;
         return unload_text(out) + (asked < out.attempted ? " some not asked" : " all asked");
       },
       R"({"model":"e","success":false,"error":"transport_error: Timeout"}] some not asked)"},
      {"embeddings",
       [](const RecordedRequest&) { return dripped_json(R"({"embeddings":[[0.5]]})"); },
       [](uint16_t port, FakeRuntimeServer&) {
         auto r = rag_engine::embed::embed_batch("m", {"a"}, {port, {}, 1});
         return r ? std::string("embedded") : r.error().message;
       },
       "no answer within 1 s"},
      {"a provider's stream, its head",
       [](const RecordedRequest&) {
         std::string h = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Pad: " + std::string(1500, 'a') +
                         "\r\n\r\ndata: [DONE]\n\n";
         return Script().drip(h, 1, kDripMs);
       },
       [&](uint16_t port, FakeRuntimeServer&) {
         return chat_end(keys, port, {.connect_timeout_ms = 2000, .stall_timeout_s = 0, .head_timeout_ms = 500});
       },
       R"("detail":"no answer within 500 ms")"},
      {"a provider's stream, its body",
       [&](const RecordedRequest&) {
         std::string body;
         while (body.size() < 1500) body += sse;
         return Script()
             .write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")
             .drip(body + "data: [DONE]\n\n", 1, kDripMs);
       },
       [&](uint16_t port, FakeRuntimeServer&) {
         return chat_end(keys, port, {.connect_timeout_ms = 2000, .stall_timeout_s = 1, .stall_min_bytes = 1024});
       },
       R"("detail":"stream read failed: fewer than 1024 bytes received in 1 s")"},
      {"the runtime's chat stream, its head",
       [](const RecordedRequest&) {
         std::string h = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nX-Pad: " + std::string(1500, 'a') +
                         "\r\n\r\n{\"done\":true}\n";
         return Script().drip(h, 1, kDripMs);
       },
       [](uint16_t port, FakeRuntimeServer&) { return runtime_chat_end(port, {.head_timeout_ms = 500}); },
       "timeout:request:no answer within 500 ms"},
      {"the runtime's chat stream, its body",
       [](const RecordedRequest&) {
         std::string body;
         while (body.size() < 1500) body += runtime_line("x");
         return Script().write(kNdjsonHead).drip(body + "{\"done\":true}\n", 1, kDripMs);
       },
       [](uint16_t port, FakeRuntimeServer&) {
         return runtime_chat_end(port, {.stall_timeout_s = 1, .stall_min_bytes = 1024});
       },
       "timeout:stream:fewer than 1024 bytes received in 1 s"},
      {"a provider's search",
       [](const RecordedRequest&) { return dripped_json(R"({"results":[]})"); },
       [&](uint16_t port, FakeRuntimeServer&) {
         const auto& dir = keys.dir;
         ext::SearchOptions options{.origin = "http://127.0.0.1:" + std::to_string(port),
                                    .limits = {.connect_timeout_ms = 2000, .stall_timeout_s = 60, .total_timeout_ms = 500}};
         auto r = ext::tavily_search::run_tavily_search(dir.path(), {"p1", "tavily_search", "q"}, options);
         return r ? std::string("answered") : dump_compact(r.error().to_json());
       },
       "timed out"},
  };
  for (const auto& c : cases) {
    FakeRuntimeServer peer(c.peer);
    const auto start = std::chrono::steady_clock::now();
    std::string got = c.call(peer.port(), peer);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_THAT(got, ::testing::HasSubstr(c.outcome)) << c.kind;
    EXPECT_LT(took, kEndsWithin) << c.kind;
    // The request left before the call gave up; on a busy machine the peer
    // may read it only after that.
    const auto read_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (peer.requests().empty() && std::chrono::steady_clock::now() < read_by)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(peer.requests().empty()) << c.kind;
  }
}

// A stream that keeps making progress is never cut, however long it runs:
// well past its head's limit and through pauses, as long as enough arrives
// within each stretch of the no-progress limit.
TEST(DrippingPeers, AStreamThatKeepsArrivingRunsToItsEnd) {
  struct Stream {
    const char* kind;
    std::string head, event, end;
    std::function<std::string(uint16_t port)> call;
    std::string outcome;
  };
  const StoredKeys keys;
  const std::vector<Stream> streams = {
      {"a provider's stream", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n",
       "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(1100, 'x') + "\"}}]}\n\n",
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n",
       [&](uint16_t port) {
         return chat_end(keys, port,
                         {.connect_timeout_ms = 2000, .stall_timeout_s = 2, .head_timeout_ms = 2000, .stall_min_bytes = 1024});
       },
       R"("kind":"stream_end")"},
      {"the runtime's chat stream", kNdjsonHead, runtime_line(std::string(1100, 'x')), "{\"done\":true}\n",
       [](uint16_t port) {
         return runtime_chat_end(port, {.head_timeout_ms = 2000, .stall_timeout_s = 2, .stall_min_bytes = 1024});
       },
       "done"},
  };
  for (const auto& s : streams) {
    // A pause of half the no-progress limit: room for a busy machine's late
    // wake-ups, and the stream still runs twice its head's limit.
    Script script;
    script.write(s.head);
    for (int i = 0; i < 4; ++i) script.write(s.event).sleep(1000);
    script.write(s.end);
    FakeRuntimeServer peer([&](const RecordedRequest&) { return script; });
    EXPECT_THAT(s.call(peer.port()), ::testing::HasSubstr(s.outcome)) << s.kind;
  }
}

}  // namespace
}  // namespace zv::services

namespace zv::services {
namespace {

// The tests above shorten every limit; these are the product's own, which the
// README and the window's Quit rely on (a model list within 2.5 s, the
// shutdown's waits within 6 s, so Quit in about 7 s).
TEST(DrippingPeers, TheProductsOwnLimits) {
  const rt::CallLimits runtime;
  EXPECT_EQ(runtime.list.total_ms, 2500u);
  EXPECT_EQ(runtime.unload.total_ms, 5000u);
  EXPECT_EQ(runtime.unload_all_ms, 6000u);
  const lifecycle::ShutdownBudget quit;
  EXPECT_EQ(quit.all_within, std::chrono::seconds(6));
  EXPECT_EQ(quit.runs_within, std::chrono::seconds(2));
  EXPECT_EQ(quit.kept_for_sidecar, std::chrono::seconds(2));
  EXPECT_EQ(privacy_filter_sidecar::StopTimings{}.kept_for_kill, std::chrono::seconds(1));
  EXPECT_EQ(runtime.sync.total_ms, 120000u);
  EXPECT_LE(runtime.list.read_timeout_ms, runtime.list.total_ms);

  const ext::HttpLimits provider;
  EXPECT_EQ(provider.head_timeout_ms, 120000);
  EXPECT_EQ(provider.stall_timeout_s, 300);
  EXPECT_EQ(provider.stall_min_bytes, 1024);
  EXPECT_EQ(provider.total_timeout_ms, 0);  // a stream that keeps arriving is never cut

  const ext::SearchOptions search;
  EXPECT_EQ(search.limits.total_timeout_ms, 60000);

  const gw::StreamLimits local;
  EXPECT_EQ(local.head_timeout_ms, 180000);
  EXPECT_EQ(local.stall_timeout_s, 300);
  EXPECT_EQ(local.stall_min_bytes, 1024);

  EXPECT_EQ(rag_engine::embed::kEmbedStallSeconds, 120);
  EXPECT_EQ(rag_engine::embed::kEmbedStallMinBytes, 1024);
}

}  // namespace
}  // namespace zv::services
