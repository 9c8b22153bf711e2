// A user's own scrub pattern over text where Latin letters and Arabic ones
// alternate (every place between them is a word boundary), at growing sizes,
// beside the same pattern over Latin prose of the same size: the time grows
// with the text and stays within a small factor of the prose's.
#include <benchmark/benchmark.h>

#include <string>

#include "services/privacy_filter/regex.h"

namespace {

namespace pf = zv::services::privacy_filter;

constexpr const char* kSources[] = {R"(\b\w+\B)", R"((?:\b\w)+\b)", R"(\b[\w.-]+@\w+\b)", R"(\bPROJ-\d{4}\b)"};

std::string repeat_to(const std::string& unit, size_t size) {
  std::string out;
  while (out.size() + unit.size() <= size) out += unit;
  return out;
}

void run(benchmark::State& state, const std::string& unit) {
  const char* source = kSources[state.range(0)];
  const auto text = repeat_to(unit, static_cast<size_t>(state.range(1)) << 10);
  auto re = pf::Regex::compile_user(source);
  if (!re) {
    state.SkipWithError(re.error().detail.c_str());
    return;
  }
  int64_t failures = 0;
  for (auto _ : state) {
    size_t found = 0;
    auto scanned = re->for_each_match(text, [&](const pf::RegexMatch&) { ++found; });
    if (!scanned) ++failures;
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(source);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["failed_scans"] = static_cast<double>(failures);
}

void BM_UserPatternAlternatingScripts(benchmark::State& state) { run(state, "a\u0628"); }
void BM_UserPatternLatinProse(benchmark::State& state) { run(state, "lorem ipsum dolor sit amet "); }

// Pattern index, then the text's size in KiB.
BENCHMARK(BM_UserPatternAlternatingScripts)
    ->ArgsProduct({{0, 1, 2, 3}, {64, 256, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UserPatternLatinProse)
    ->ArgsProduct({{0, 1, 2, 3}, {64, 256, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
