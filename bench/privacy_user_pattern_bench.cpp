// A user's own scrub pattern over text where Latin letters and Arabic ones
// alternate (every place between them is a word boundary), at growing sizes,
// beside the same pattern over Latin prose of the same size: the time grows
// with the text and stays within a small factor of the prose's. And a whole
// scrub of 8 MiB of ordinary prose with a pattern that finds a value in
// every word (about 1.2 million), against its budget of 17 s: most of its
// time goes after the scan, into merging, numbering and replacing.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/scrub.h"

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

// Ordinary prose: words of a few thousand kinds, some far more common than
// others, with numbers and punctuation; the same for every run.
std::string prose(size_t size) {
  std::mt19937 rng(7);
  const char* syllables[] = {"ka", "ri", "no", "ber", "sen", "tal", "vik", "mo", "lund", "e",
                             "str", "and", "ol", "fjord", "ut", "hei", "gar", "lin", "da", "sk"};
  std::vector<std::string> words(20000);
  for (auto& w : words)
    for (size_t n = 1 + rng() % 4; n-- > 0;) w += syllables[rng() % std::size(syllables)];
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    out += words[static_cast<size_t>(u * u * u * static_cast<double>(words.size()))];
    uint32_t r = rng() % 16;
    out += r == 0 ? ". " : r == 1 ? ", " : r == 2 ? " " + std::to_string(rng() % 100000) + " " : " ";
  }
  out.resize(size);
  return out;
}

constexpr const char* kEveryWord[] = {R"(\w+)", R"((?=(\w+))\1\b)"};

void BM_UserPatternScrub8MiBProse(benchmark::State& state) {
  const char* source = kEveryWord[state.range(0)];
  static const std::string text = prose(8u << 20);
  auto re = pf::Regex::compile_user(source);
  if (!re) {
    state.SkipWithError(re.error().detail.c_str());
    return;
  }
  const std::vector<pf::scrub::CustomPattern> custom = {{"every word", "CUSTOM_OTHER", &*re, source}};
  const std::vector<std::string> layers = {"global"};
  int64_t too_slow = 0;
  size_t replaced = 0;
  for (auto _ : state) {
    auto r = pf::scrub::scrub_with_layers(text, layers, custom);
    if (r) replaced = r->redaction_log.size();
    else ++too_slow;
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(source);
  state.counters["too_slow"] = static_cast<double>(too_slow);
  state.counters["replaced"] = static_cast<double>(replaced);
}

// The pattern's index; three rounds, each some seconds.
BENCHMARK(BM_UserPatternScrub8MiBProse)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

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
