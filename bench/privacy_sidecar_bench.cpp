// Round trip of a 4 KiB scrub request through the wire protocol to the
// shipped sidecar, and the time from spawning the sidecar to its greeting.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <filesystem>

#include "base/data_dir.h"
#include "app/headless_app.h"
#include "services/privacy_filter_sidecar/ipc.h"
#include "services/privacy_filter_sidecar/process.h"

namespace {

namespace sc = zv::services::privacy_filter_sidecar;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path script() { return zv::executable_dir() / "sidecar" / "sidecar.py"; }
fs::path workdir() { return fs::temp_directory_path() / "zv-bench-sidecar"; }

void BM_SidecarScrubRoundTrip4KiB(benchmark::State& state) {
  auto child = sc::process::start(script(), workdir(), 30s);
  if (!child) {
    state.SkipWithError(child.error().c_str());
    return;
  }
  std::string text;
  while (text.size() < 4096) text += "Kari Nordmann met Ola in Oslo about the invoice for Bergen. ";
  text.resize(4096);
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = sc::ipc::send_request((*child)->port(), sc::scrub_request("bench", "gliner_multi_pii_v1", text), 120s);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[static_cast<size_t>(0.99 * static_cast<double>(micros.size() - 1))];
  }
}

void BM_SidecarStartToGreeting(benchmark::State& state) {
  for (auto _ : state) {
    auto child = sc::process::start(script(), workdir(), 30s);
    if (!child) state.SkipWithError(child.error().c_str());
    state.PauseTiming();
    child->reset();  // ends the group and reaps it
    state.ResumeTiming();
  }
}

BENCHMARK(BM_SidecarScrubRoundTrip4KiB)->Unit(benchmark::kMicrosecond)->Iterations(500)->UseRealTime();
BENCHMARK(BM_SidecarStartToGreeting)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
