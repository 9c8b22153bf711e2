// Calls whose commands read their fields by key, each given a map of many
// keys where a record belongs: the arguments' text read as the window reads
// a page's call, then the command run to its answer. Every key was once
// looked up among all the others: save_reze_zadado_state took 0.93 s with
// 16,384 keys, 4.5 s with 32,768 and 17.5 s with 65,536, the window's thread
// held all along. Two commands built a map of their own from the page's map
// key by key the same way: privacy_filter_seal_event its category counts
// (5.5 s with 16,000 keys, no answer in 70 s with 60,000), external_chat_start
// a tool's schema holding a key with a NUL (11.8 s of the stream's worker with
// 32,000) and rag_create_corpus the meta it is given as text. Read in time linear in the message, the
// time per key (`per_key`) stays about the same as the map doubles.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_app.h"
#include "base/json.h"
#include "commands/dispatcher.h"
#include "services/provider_keys/lookup.h"

namespace {

namespace fs = std::filesystem;

// A map of `n` keys where the command's record belongs, as a call's text.
// A call that `streams` is answered at once; its work runs on a worker that
// ends with an event, which the run waits for.
using Text = std::string (*)(const std::string& keys);
struct Call {
  const char* command;
  Text text;
  bool streams = false;
};
const std::vector<Call>& calls() {
  static const std::vector<Call> c = {
      {"save_reze_zadado_state", [](const std::string& k) { return R"({"state":)" + k + "}"; }},
      {"seal_audit_event",
       [](const std::string& k) {
         return R"({"request":{"eventType":"audit.bench.many_keys","riskTier":"low","approved":true,"payload":)" + k +
                "}}";
       }},
      {"create_local_profile", [](const std::string& k) { return R"({"request":)" + k + "}"; }},
      {"sessions_export_pdf", [](const std::string& k) { return R"({"request":)" + k + "}"; }},
      {"ai_runtime_pull_model", [](const std::string& k) { return R"({"request":)" + k + "}"; }},
      {"privacy_filter_seal_event",
       [](const std::string& k) {
         return R"({"request":{"eventType":"privacy.bench.many_keys","inferenceModel":"m","scrubberModel":"s",)"
                R"("routeDestination":"local","userPiiBypass":false,"injectionGuardModel":"INJECTION_GUARD_OFF",)"
                R"("categoryCounts":)" +
                k + "}}";
       }},
      // The meta comes as text; it names no model, so no corpus is made.
      {"rag_create_corpus",
       [](const std::string& k) { return zv::Json{{"id", "bench_corpus_keys"}, {"metaRaw", k}}.dump(); }},
      // The tool's schema holds a key with a NUL, which leaves renamed.
      {"external_chat_start",
       [](const std::string& k) {
         return R"({"request":{"turnId":"bench-turn","profileId":"p1","providerId":"claude","model":"m",)"
                R"("messages":[{"role":"user","content":"hi"}],"tools":[)" +
                k.substr(0, k.size() - 1) + R"(,"a\u0000b":0}]}})";
       },
       true},
  };
  return c;
}

std::string many_keys(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ",\"field_" : "\"field_") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

// A network of its own for the threads the calling thread starts from now
// on: a chat's worker ends at its provider's name, which no one answers
// there, and nothing leaves the machine. Needs root.
class PrivateNetwork {
 public:
  PrivateNetwork() : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    entered_ = home_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
  }
  ~PrivateNetwork() {
    if (entered_) (void)::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
  }
  bool entered() const { return entered_; }

 private:
  int home_;
  bool entered_ = false;
};

struct Bench {
  PrivateNetwork network;  // entered before the app starts its threads
  fs::path dir;
  std::mutex mu;
  std::condition_variable cv;
  int events = 0;
  std::unique_ptr<zv::HeadlessApp> app;
  zv::Dispatcher dispatcher;

  Bench() {
    std::string tmpl = (fs::temp_directory_path() / "zv-bench-keys-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    app = std::make_unique<zv::HeadlessApp>(
        [this](const std::string&, const zv::Json&) {
          std::lock_guard lock(mu);
          ++events;
          cv.notify_all();
        },
        dir / "data", dir / "res");
    zv::register_all_commands(dispatcher);
    namespace lookup = zv::services::provider_keys::lookup;
    (void)lookup::set_provider_key(dir / "data", "p1", "claude", "main", "bench-key");
    (void)lookup::set_active_key(dir / "data", "p1", "claude", "main");
  }
  ~Bench() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Waits for the `n`th event; false when none came within a minute.
  bool event(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::minutes(1), [&] { return events >= n; });
  }
};

void BM_ManyKeys(benchmark::State& state, Call call) {
  Bench b;
  if (call.streams && !b.network.entered()) {
    state.SkipWithError("a private network needs root");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const std::string text = call.text(many_keys(n));
  bool answered = false;
  int runs = 0;
  for (auto _ : state) {
    auto parsed = zv::parse_ipc_args(text);
    auto r = zv::invoke_and_wait(b.dispatcher, *b.app, call.command, std::move(parsed.value));
    answered = r || !r.error().is_null();
    if (call.streams && r) answered = b.event(++runs);
    benchmark::DoNotOptimize(r);
  }
  if (!answered) state.SkipWithError("no answer");
  state.counters["per_key"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(text.size());
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const auto& call : calls()) {
    benchmark::RegisterBenchmark((std::string("BM_ManyKeys/") + call.command).c_str(), BM_ManyKeys, call)
        ->Arg(16'384)
        ->Arg(32'768)
        ->Arg(60'000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
