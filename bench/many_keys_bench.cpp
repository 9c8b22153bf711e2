// Calls whose commands read their fields by key, each given a map of many
// keys where a record belongs: the arguments' text read as the window reads
// a page's call, then the command run to its answer. Every key was once
// looked up among all the others: save_reze_zadado_state took 0.93 s with
// 16,384 keys, 4.5 s with 32,768 and 17.5 s with 65,536, the window's thread
// held all along. Read in time linear in the message, the time per key
// (`ns_per_key`) stays about the same as the map doubles.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_app.h"
#include "base/json.h"
#include "commands/dispatcher.h"

namespace {

namespace fs = std::filesystem;

// A map of `n` keys where the command's record belongs, as a call's text.
using Call = std::string (*)(const std::string& keys);
const std::vector<std::pair<const char*, Call>>& calls() {
  static const std::vector<std::pair<const char*, Call>> c = {
      {"save_reze_zadado_state", [](const std::string& k) { return R"({"state":)" + k + "}"; }},
      {"seal_audit_event",
       [](const std::string& k) {
         return R"({"request":{"eventType":"audit.bench.many_keys","riskTier":"low","approved":true,"payload":)" + k +
                "}}";
       }},
      {"create_local_profile", [](const std::string& k) { return R"({"request":)" + k + "}"; }},
      {"sessions_export_pdf", [](const std::string& k) { return R"({"request":)" + k + "}"; }},
      {"ai_runtime_pull_model", [](const std::string& k) { return R"({"request":)" + k + "}"; }},
  };
  return c;
}

std::string many_keys(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ",\"field_" : "\"field_") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

struct Bench {
  fs::path dir;
  std::unique_ptr<zv::HeadlessApp> app;
  zv::Dispatcher dispatcher;

  Bench() {
    std::string tmpl = (fs::temp_directory_path() / "zv-bench-keys-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    app = std::make_unique<zv::HeadlessApp>(zv::HeadlessApp::EventSink{}, dir / "data", dir / "res");
    zv::register_all_commands(dispatcher);
  }
  ~Bench() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_ManyKeys(benchmark::State& state, const char* command, Call call) {
  Bench b;
  const int n = static_cast<int>(state.range(0));
  const std::string text = call(many_keys(n));
  bool answered = false;
  for (auto _ : state) {
    auto parsed = zv::parse_ipc_args(text);
    auto r = zv::invoke_and_wait(b.dispatcher, *b.app, command, std::move(parsed.value));
    answered = r || !r.error().is_null();
    benchmark::DoNotOptimize(r);
  }
  if (!answered) state.SkipWithError("no answer");
  state.counters["per_key"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(text.size());
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const auto& [command, call] : calls()) {
    benchmark::RegisterBenchmark((std::string("BM_ManyKeys/") + command).c_str(), BM_ManyKeys, command, call)
        ->Arg(16'384)
        ->Arg(32'768)
        ->Arg(60'000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
