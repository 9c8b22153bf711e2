// The user's stop of a chat turn as the core keeps it: for every outbound
// request of a turn (the runtime's chat, a provider's chat, a web search), a
// stop that comes before the request keeps it from being sent, one that
// comes while it runs ends it, and one that comes after it keeps the turn's
// next request from being sent. The peers record what reached them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/inference/stream.h"
#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_runtime.h"
#include "fakes/provider_keys_fixture.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "services/external_http/brave_search.h"
#include "services/external_http/chat.h"
#include "services/turn_stop/registry.h"
#include "state/audit_entry.h"

namespace zv {
namespace {

using services::turn_stop::TurnStopRegistry;
using testing::audit_lines;
using testing::eventually;
using testing::FakeHttpServer;
using testing::HttpConnection;
using testing::HttpRequest;
using testing::Script;
namespace eh = services::external_http;
namespace inf = commands::inference;

enum class Moment { Before, During, After };

const char* moment_name(Moment m) {
  switch (m) {
    case Moment::Before: return "before";
    case Moment::During: return "during";
    case Moment::After: return "after";
  }
  return "?";
}

TEST(TurnStopRegistry, KeepsTheStopForRequestsStillToComeAndForgetsTheOldest) {
  TurnStopRegistry r;
  auto running = r.register_turn("t1");
  auto other = r.register_turn("t2");
  EXPECT_TRUE(r.stop("t1"));
  EXPECT_TRUE(running->cancelled());
  EXPECT_FALSE(other->cancelled());
  // A request of the stopped turn that registers later starts stopped.
  EXPECT_TRUE(r.register_turn("t1")->cancelled());
  // A request that ended leaves the turn's other requests registered.
  auto a = r.register_turn("t3");
  auto b = r.register_turn("t3");
  r.unregister("t3", a.get());
  EXPECT_TRUE(r.stop("t3"));
  EXPECT_FALSE(a->cancelled());
  EXPECT_TRUE(b->cancelled());
  // Stopping a turn with nothing running is remembered all the same.
  EXPECT_FALSE(r.stop("t4"));
  EXPECT_TRUE(r.stopped("t4"));
  // The set is bounded: once enough later turns stopped, the oldest is forgotten.
  for (size_t i = 0; i < services::turn_stop::kStoppedTurnsKept; ++i) r.stop("later-" + std::to_string(i));
  EXPECT_FALSE(r.stopped("t1"));
  EXPECT_TRUE(r.stopped("later-0"));
}

// A request that ends takes only its own signal away: the turn's stop still
// reaches every other request of the turn, whichever of them ended first.
TEST(TurnStopRegistry, AnEndedRequestTakesOnlyItsOwnSignalAway) {
  for (int ending = -1; ending < 3; ++ending) {
    SCOPED_TRACE(ending < 0 ? std::string("a signal of another turn") : "request " + std::to_string(ending) + " ended");
    TurnStopRegistry r;
    auto elsewhere = r.register_turn("other");
    const std::shared_ptr<CancelSignal> own[] = {r.register_turn("t"), r.register_turn("t"), r.register_turn("t")};
    r.unregister("t", ending < 0 ? elsewhere.get() : own[ending].get());
    EXPECT_TRUE(r.stop("t"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(own[i]->cancelled(), i != ending) << "request " << i;
    EXPECT_FALSE(elsewhere->cancelled());
  }
}

// One provider request of the turn, run with the turn's stop signal against
// the stand-in at `origin`; true when it ended because of the stop.
using ProviderRun = std::function<bool(const std::filesystem::path& dir, const std::string& origin, CancelSignal* stop)>;

bool run_search(const std::filesystem::path& dir, const std::string& origin, CancelSignal* stop) {
  testing::store_active_key(dir, "p1", "brave_search", "key-brave");
  auto out = eh::brave_search::run_brave_search(dir, {"p1", "brave_search", "q", "t1"}, {.origin = origin, .stop = stop});
  return !out && out.error().detail == eh::kStoppedDetail;
}

// The last item of one provider chat of the turn.
Json chat_end(const std::filesystem::path& dir, const std::string& origin, CancelSignal* stop) {
  testing::store_active_key(dir, "p1", "openai", "sk-openai");
  eh::ChatRequest req;
  req.turn_id = "t1";
  req.profile_id = "p1";
  req.provider_id = "openai";
  req.model = "m-1";
  req.messages = Json::parse(R"([{"role":"user","content":"hi"}])");
  auto adapter = eh::chat_adapter_for("openai");
  Json last;
  eh::run_chat_stream(
      dir, req, *adapter,
      [&](const Json& item) {
        last = item;
        return Status{};
      },
      {.origin = origin, .limits = {.connect_timeout_ms = 2000, .stall_timeout_s = 300}, .stop = stop});
  return last;
}

bool run_chat(const std::filesystem::path& dir, const std::string& origin, CancelSignal* stop) {
  return dump_compact(chat_end(dir, origin, stop)).find(eh::kStoppedDetail) != std::string::npos;
}

// The origin of a peer that takes the connection and never answers a TLS
// handshake: the request waits on the connection, unwritten.
std::string silent_tls_origin(const FakeHttpServer& peer) { return "https://127.0.0.1:" + std::to_string(peer.port()); }

TEST(TurnStop, ProviderRequestsOfAStoppedTurnNeverLeave) {
  const std::pair<const char*, ProviderRun> kinds[] = {{"web search", run_search}, {"provider chat", run_chat}};
  for (const auto& [kind, run] : kinds) {
    for (Moment m : {Moment::Before, Moment::During, Moment::After}) {
      SCOPED_TRACE(std::string(kind) + ", stop " + moment_name(m));
      testing::TempDir dir;
      TurnStopRegistry registry;
      const bool hold = m == Moment::During;
      FakeHttpServer peer([hold](const HttpRequest&, HttpConnection& c) {
        if (hold) c.hold(60000);
        else c.respond(200, "{}");
      });
      if (m == Moment::Before) registry.stop("t1");
      std::thread stopper;
      if (m == Moment::During) {
        stopper = std::thread([&] {
          if (eventually([&] { return peer.requests().size() == 1; })) registry.stop("t1");
        });
      }
      auto signal = registry.register_turn("t1");
      const bool stopped = run(dir.path(), peer.origin(), signal.get());
      registry.unregister("t1", signal.get());
      if (stopper.joinable()) stopper.join();
      EXPECT_EQ(stopped, m != Moment::After);
      EXPECT_EQ(peer.requests().size(), m == Moment::Before ? 0u : 1u);
      if (m == Moment::After) {
        // The turn's next request, after the stop, stays on the device.
        registry.stop("t1");
        auto next = registry.register_turn("t1");
        EXPECT_TRUE(run(dir.path(), peer.origin(), next.get()));
        EXPECT_EQ(peer.requests().size(), 1u);
      }
    }
  }
}

// A stopped provider request tells whether it had left: stopped before it,
// or while the connection is still being made (a slow TLS handshake), it
// never reached the provider and says so (a chat in its terminal item, a
// search in its error); stopped while the answer comes, it had.
struct StoppedEnd {
  Json error;    // the adapter error the request ended with
  bool unsent;   // what the request's end says
};

StoppedEnd stopped_chat(const std::filesystem::path& dir, const std::string& origin, CancelSignal* stop) {
  Json end = chat_end(dir, origin, stop);
  EXPECT_EQ(end["kind"], "stream_error");
  return {end["error"], end.value(eh::kUnsentMember, false)};
}

StoppedEnd stopped_search(const std::filesystem::path& dir, const std::string& origin, CancelSignal* stop) {
  testing::store_active_key(dir, "p1", "brave_search", "key-brave");
  auto out = eh::brave_search::run_brave_search(
      dir, {"p1", "brave_search", "q", "t1"},
      {.origin = origin, .limits = {.connect_timeout_ms = 2000, .stall_timeout_s = 60}, .stop = stop});
  if (out) return {Json(), false};
  // The command hands the page this form.
  Json e = out.error().to_command_error();
  return {e, e.value(eh::kUnsentMember, false)};
}

TEST(TurnStop, AStoppedProviderRequestTellsWhetherItLeft) {
  enum class At { Before, Handshake, Answer };
  struct Case {
    const char* name;
    At at;
    bool unsent;
    size_t requests;  // what the provider received
  } cases[] = {
      {"before the request", At::Before, true, 0},
      {"during the TLS handshake", At::Handshake, true, 0},
      {"while the answer comes", At::Answer, false, 1},
  };
  using Run = StoppedEnd (*)(const std::filesystem::path&, const std::string&, CancelSignal*);
  const std::pair<const char*, Run> kinds[] = {{"provider chat", stopped_chat}, {"web search", stopped_search}};
  for (const auto& [kind, run] : kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind) + ", " + c.name);
      testing::TempDir dir;
      FakeHttpServer peer([](const HttpRequest&, HttpConnection& conn) { conn.hold(60000); });
      const std::string origin = c.at == At::Handshake ? silent_tls_origin(peer) : peer.origin();
      CancelSignal stop;
      if (c.at == At::Before) stop.cancel();
      std::thread stopper([&] {
        if (c.at == At::Handshake && eventually([&] { return peer.connections() == 1; })) stop.cancel();
        if (c.at == At::Answer && eventually([&] { return peer.requests().size() == 1; })) stop.cancel();
      });
      StoppedEnd end = run(dir.path(), origin, &stop);
      stopper.join();
      EXPECT_EQ(end.error["kind"], "network");
      EXPECT_EQ(end.error["detail"], eh::kStoppedDetail);
      EXPECT_EQ(end.unsent, c.unsent);
      EXPECT_EQ(peer.requests().size(), c.requests);
    }
  }
}

// A provider chat that reaches the core after its turn's stop is refused,
// so the page knows nothing went out; another turn is not affected.
TEST(TurnStop, AProviderChatStartedAfterTheStopIsRefused) {
  testing::FakeApp f;
  ASSERT_TRUE(f.call("abort_inference_stream", {{"requestId", "turn-1"}}));
  auto request = [](const char* turn) {
    return Json{{"request", {{"turnId", turn}, {"profileId", "p1"}, {"providerId", "claude"}, {"model", "m"}, {"messages", Json::array()}}}};
  };
  auto refused = f.call("external_chat_start", request("turn-1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(dump_compact(refused.error()), R"({"detail":"stopped by the user","kind":"network","provider_id":"claude"})");
  EXPECT_TRUE(f.events().empty());
  // The other turn is accepted; with no key it ends at its key lookup.
  ASSERT_TRUE(f.call("external_chat_start", request("turn-2")));
  ASSERT_TRUE(eventually([&] { return f.events().size() == 1; }));
  EXPECT_EQ(f.events()[0].second["turn_id"], "turn-2");
}

std::vector<std::string> paths_of(const testing::FakeRuntimeServer& rt) {
  std::vector<std::string> out;
  for (auto& r : rt.requests()) out.push_back(r.path);
  return out;
}

// The reason an aborted seal records, read back from its payload hash: the
// payload's other members are known but the stream's duration, which is
// tried up to what the test measured. Empty when no reason fits.
std::string aborted_reason(const Json& seal, const std::string& request_id, uint32_t tokens, int64_t up_to_ms) {
  for (const char* reason : {"stopped_before_request", "user_requested"}) {
    for (int64_t ms = 0; ms <= up_to_ms; ++ms) {
      Json p = {{"duration_ms", ms}, {"pipeline_stage", "local_direct"}, {"protocol", "chat"},
                {"reason", reason},  {"request_id", request_id},         {"tokens_emitted", tokens}};
      if (state::audit_vault::hash_text(dump_sorted_compact(p)) == seal.value("payloadHash", "")) return reason;
    }
  }
  return "";
}

// How long the core would wait for the runtime's slow loaded-model check.
constexpr uint32_t kSlowCheckMs = 60000;

// The runtime's chat through the stream and abort commands, the stop given
// by the turn's id: before the start, while the start checks which model is
// loaded (a slow check), while the answer streams, and after it ended.
TEST(TurnStop, TheRuntimeChatOfAStoppedTurnNeverLeaves) {
  enum class At { Before, Check, Connect, Stream, After };
  struct Case {
    const char* name;
    At at;
    std::vector<std::string> reached;  // what the runtime received
    const char* end;                   // the stream's terminal event type; none when refused
    std::vector<std::string> seals;
    bool unsent = false;  // the terminal event says the request never left
    const char* reason = nullptr;  // the aborted seal's reason
  };
  // Before its task starts, the stream is refused: the caller learns that
  // nothing was sent, and nothing is sealed for it.
  const Case cases[] = {
      {"before the start", At::Before, {}, nullptr, {}},
      {"during the loaded-model check", At::Check, {"/api/ps"}, nullptr, {}},
      // The chat's connection is still being made (a TLS handshake the peer
      // never finishes): the stream ends aborted and says it never left.
      {"while the chat's connection is made", At::Connect, {"/api/ps"}, "aborted",
       {"audit.inference.started", "audit.inference.route_checked", "audit.inference.aborted"}, true,
       "stopped_before_request"},
      {"while the answer streams", At::Stream, {"/api/ps", "/api/chat"}, "aborted",
       {"audit.inference.started", "audit.inference.route_checked", "audit.inference.aborted"}, false, "user_requested"},
      {"after the answer", At::After, {"/api/ps", "/api/chat"}, "done",
       {"audit.inference.started", "audit.inference.route_checked", "audit.inference.completed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const At at = c.at;
    testing::FakeRuntimeServer rt([at](const testing::RecordedRequest& r) {
      if (r.path == "/api/ps") {
        const std::string loaded = Script::http(200, R"({"models":[{"name":"m1"}]})").steps().front().bytes;
        // A runtime slow to answer the check holds it as long as the core waits.
        return at == At::Check ? Script().hold() : Script::raw(loaded);
      }
      if (at == At::Stream) return Script().write(testing::ndjson_head()).write(testing::chunk("{\"message\":{\"content\":\"t\"}}\n")).hold();
      return testing::ndjson_stream(R"({"message":{"content":"t"}})" "\n" R"({"done":true})" "\n");
    });
    FakeHttpServer silent([](const HttpRequest&, HttpConnection& conn) { conn.hold(60000); });
    const std::string chat_url = at == At::Connect ? silent_tls_origin(silent) : rt.base_url();
    testing::FakeApp f;
    auto start = [&] {
      return f.call("start_inference_stream",
                    {{"request", {{"model", "m1"}, {"baseUrl", rt.base_url()}, {"turnId", "turn-1"},
                                  {"messages", {{{"role", "user"}, {"content", "hi"}}}}}}});
    };
    auto stop = [&] { ASSERT_TRUE(f.call("abort_inference_stream", {{"requestId", "turn-1"}})); };
    const auto began = std::chrono::steady_clock::now();
    if (at == At::Before) stop();
    std::thread stopper;
    std::chrono::steady_clock::time_point stopped_at{};
    if (at == At::Check) {
      stopper = std::thread([&] {
        if (!eventually([&] { return rt.requests().size() == 1; })) return;
        stopped_at = std::chrono::steady_clock::now();
        stop();
      });
    }
    services::ai_runtime::Endpoint runtime{rt.port()};
    runtime.limits.list = {kSlowCheckMs, kSlowCheckMs};
    auto started = inf::stream::start_inference_stream(f.app(), [&] {
      inf::StartInferenceRequest r;
      r.model = "m1";
      r.base_url = chat_url;
      r.turn_id = "turn-1";
      r.messages = {{services::inference_gateway::InferenceRole::User, "hi"}};
      return r;
    }(), runtime);
    if (stopper.joinable()) stopper.join();
    if (at == At::Check) {
      // The stop ended the check, not the check's own deadline.
      ASSERT_NE(stopped_at, std::chrono::steady_clock::time_point{});
      EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(kSlowCheckMs / 2));
    }
    if (c.end == nullptr) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), inf::stream::kTurnStopped);
      EXPECT_EQ(f.app().state<inf::AbortRegistry>().size(), 0u);
      EXPECT_TRUE(f.events().empty());
    } else {
      ASSERT_TRUE(started);
    }
    if (at == At::Stream) {
      ASSERT_TRUE(eventually([&] { return !f.events().empty(); }));
      stop();
    }
    if (at == At::Connect) {
      ASSERT_TRUE(eventually([&] { return silent.connections() == 1; }));
      stop();
    }
    ASSERT_TRUE(eventually([&] { return f.app().state<inf::AbortRegistry>().size() == 0 && audit_lines(f.data_dir()).size() == c.seals.size(); }));
    if (c.end != nullptr) {
      auto events = f.events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().second["type"], c.end);
      EXPECT_EQ(events.back().second.value("unsent", false), c.unsent);
    }
    std::vector<std::string> seals;
    for (auto& l : audit_lines(f.data_dir())) seals.push_back(l["eventType"]);
    EXPECT_EQ(seals, c.seals);
    if (c.reason != nullptr) {
      const auto waited = std::chrono::steady_clock::now() - began;
      const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
      const std::string request_id = f.events().back().second.value("requestId", "");
      EXPECT_EQ(aborted_reason(audit_lines(f.data_dir()).back(), request_id, at == At::Stream ? 1 : 0, ms), c.reason);
    }
    EXPECT_EQ(paths_of(rt), c.reached);
    if (at == At::After) {
      // A stop after the answer keeps the turn's next stream (a later
      // pipeline stage) from being sent.
      stop();
      auto next = start();
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error(), inf::stream::kTurnStopped);
      EXPECT_EQ(audit_lines(f.data_dir()).size(), c.seals.size());
      EXPECT_EQ(paths_of(rt), c.reached);
    }
  }
}

}  // namespace
}  // namespace zv
