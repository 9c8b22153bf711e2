// IPC through the real webview: the round trip of a trivial synchronous
// command from the page through the bridge and back, and events per second
// from a worker thread to a page listener. Needs a display (run it under
// xvfb-run); it opens the embedded interface in a private data directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "app/registries.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace {

zv::shell::PageDriver* g_page = nullptr;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Arrival times of the benchmarked command at the core (main thread only).
std::vector<std::chrono::steady_clock::time_point> g_arrivals;

// Each iteration makes a batch of sequential calls from the page. The page's
// clock is coarsened to a millisecond, so each round trip is timed in the core
// as the gap between two consecutive arrivals: handling, the reply's way to
// the page, the promise resuming and the next call's way back.
void BM_IpcRoundTrip(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  std::vector<double> samples;
  const std::string body = "for (let i = 0; i < " + std::to_string(batch + 1) +
                           "; i++) await window.__ipc.invoke('get_shell_status', { bench: true }); return true;";
  for (auto _ : state) {
    g_arrivals.clear();
    auto r = g_page->call(body);
    if (!r || g_arrivals.size() != static_cast<std::size_t>(batch + 1)) {
      state.SkipWithError("the page did not answer");
      return;
    }
    double total = 0;
    for (std::size_t i = 1; i < g_arrivals.size(); ++i) {
      double us = std::chrono::duration<double, std::micro>(g_arrivals[i] - g_arrivals[i - 1]).count();
      samples.push_back(us);
      total += us;
    }
    state.SetIterationTime(total / 1e6);
  }
  state.SetItemsProcessed(static_cast<int64_t>(samples.size()));
  state.counters["median_us"] = percentile(samples, 0.5);
  state.counters["p99_us"] = percentile(samples, 0.99);
  state.counters["calls"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_IpcRoundTrip)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Each iteration emits `count` events from a worker thread and waits until
// the page's listener has seen them all.
void BM_EventsFromWorker(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double seconds = 0;
  int64_t delivered = 0;
  for (auto _ : state) {
    auto armed = g_page->call("window.__benchDone = new Promise((resolve) => { let n = 0;"
                              " const off = window.__ipc.on('bench://tick', () => { if (++n === " +
                              std::to_string(count) + ") { off(); resolve(n); } }); }); return true;");
    if (!armed) {
      state.SkipWithError("the page did not answer");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    std::thread worker([count] {
      for (int i = 0; i < count; ++i) (void)g_page->app().emit("bench://tick", zv::Json{{"seq", i}});
    });
    auto seen = g_page->call("return await window.__benchDone;");
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    worker.join();
    if (!seen || *seen != count) {
      state.SkipWithError("events were lost");
      return;
    }
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    delivered += count;
  }
  state.SetItemsProcessed(delivered);
  state.counters["events_per_s"] = seconds > 0 ? static_cast<double>(delivered) / seconds : 0;
}
BENCHMARK(BM_EventsFromWorker)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Keep the webview's storage away from the user's own data.
  auto tmp = std::filesystem::temp_directory_path() / ("zv-ipc-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp / "cache").c_str(), 1);

  zv::shell::Builder builder;
  zv::register_registries(builder.managed());
  auto* dispatcher = new zv::Dispatcher();
  zv::register_all_commands(*dispatcher);
  builder.invoke_handler([dispatcher](zv::AppHandle& app, const std::string& name, zv::Json args, zv::shell::Reply r) {
    // Unknown keys are ignored by the command; this one marks the benchmark's calls.
    if (name == "get_shell_status" && args.contains("bench")) g_arrivals.push_back(std::chrono::steady_clock::now());
    return dispatcher->invoke(app, name, std::move(args), std::move(r));
  });
  zv::shell::RunOptions options;
  options.driver = [](zv::shell::PageDriver& page) {
    g_page = &page;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  };
  auto ran = builder.run(&argc, &argv, zv::shell::generated_context(), std::move(options));
  std::filesystem::remove_all(tmp);
  if (!ran) {
    std::fprintf(stderr, "zv-ipc-bench: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
