// Audit vault throughput: seals on a day file of 1000 lines (one thread and
// eight), one hold of the chain lock, verification of a 100,000-line chain
// beside the sha256sum of the same file (the hashing floor), the chain checks
// of one start-up on an empty and a 100,000-line day, and tail reads from
// 100,000-line files. Times and rates are on the wall clock (each line's
// name ends in "/real_time"); verification and sha256sum also show their
// processor time as "cpu_ms", sha256sum's counted in its own process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/headless_app.h"
#include "lib/process_cpu.h"
#include "state/audit_chain.h"
#include "state/audit_json.h"
#include "state/audit_vault.h"
#include "state/interaction_log.h"
#include "state/vault_chrono.h"
#include "state/vault_rollover.h"

namespace {

namespace fs = std::filesystem;
namespace av = zv::state::audit_vault;

struct Vault {
  fs::path dir;
  std::unique_ptr<zv::HeadlessApp> app;

  explicit Vault(const std::string& tag) {
    std::string tmpl = (fs::temp_directory_path() / ("zv-bench-" + tag + "-XXXXXX")).string();
    dir = ::mkdtemp(tmpl.data());
    app = std::make_unique<zv::HeadlessApp>(zv::HeadlessApp::EventSink{}, dir / "data", dir / "res");
  }
  ~Vault() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path chain() { return *zv::state::vault_rollover::today_audit_path(*app); }
  fs::path anchor() { return *zv::state::vault_rollover::today_anchor_path(*app); }
};

// A linked chain of `lines` entries for today, written straight to the files.
// With `per_ms` set, the time moves on by one millisecond every `per_ms`
// entries (ending now), so neighbours share milliseconds as fast seals do.
std::string make_chain(size_t lines, size_t per_ms = 0) {
  std::string text, previous(av::kEmptyChainHash);
  uint64_t now = zv::state::vault_chrono::now_ms();
  uint64_t ts = per_ms == 0 ? now : now - lines / per_ms;
  for (size_t i = 0; i < lines; ++i) {
    if (per_ms != 0 && i > 0 && i % per_ms == 0) ++ts;
    av::AuditEntry e;
    e.event_type = "audit.bench.event";
    e.timestamp_ms = ts;
    e.device_hash = av::hash_text("linux|x86_64|bench");
    e.authenticator_hash = av::hash_text("local-unknown");
    e.active_model_hash = av::hash_text("model:none");
    e.route_model_hash = av::hash_text("route:local");
    e.timestamp_hash = av::hash_text(std::to_string(ts));
    e.payload_hash = av::hash_text("{}");
    e.previous_hash = previous;
    e.risk_tier = "low";
    e.seal_hash = av::seal_hash_of(e);
    previous = e.seal_hash;
    text += zv::dump_compact(av::entry_to_json(e)) + "\n";
  }
  return text;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

void reset_day(Vault& v, const std::string& base) {
  write(v.chain(), base);
  std::string last = base.substr(base.rfind("\"sealHash\":\"") + 12, 64);
  write(v.anchor(), last);
}

void BM_SealOnDayOf1000Lines(benchmark::State& state) {
  static std::unique_ptr<Vault> v;
  static std::string base;
  if (state.thread_index() == 0) {
    v = std::make_unique<Vault>("seal");
    base = make_chain(1000);
    reset_day(*v, base);
  }
  int n = 0;
  for (auto _ : state) {
    auto r = av::seal(*v->app, av::AuditSealRequest{.event_type = "audit.bench.seal"});
    if (!r) state.SkipWithError(r.error().c_str());
    // Keep the day near 1000 lines whatever the iteration count.
    if (++n % 64 == 0 && state.thread_index() == 0) {
      state.PauseTiming();
      std::lock_guard lock(av::chain_mutex());
      reset_day(*v, base);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) v.reset();
}
BENCHMARK(BM_SealOnDayOf1000Lines)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What the cross-process chain lock adds to every seal: one hold of it (the
// process-wide mutex, the lock file opened, locked and closed).
void BM_ChainLockHold(benchmark::State& state) {
  Vault v("lock");
  for (auto _ : state) {
    av::ChainLock lock(*v.app);
    benchmark::DoNotOptimize(&lock);
  }
}
BENCHMARK(BM_ChainLockHold)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct BigChain {
  Vault v{"big"};
  BigChain() { reset_day(v, make_chain(100'000)); }
};
BigChain& big() {
  static BigChain b;
  return b;
}

// Sets the file's times to now: the vault remembers its walk of a chain file
// only while the file is as it was, so each iteration walks afresh.
void touch(const fs::path& p) { ::utimensat(AT_FDCWD, p.c_str(), nullptr, 0); }

void BM_Verify100kLines(benchmark::State& state) {
  auto& b = big();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    touch(b.v.chain());
    state.ResumeTiming();
    const double cpu0 = zv::bench::process_and_children_cpu_seconds();
    auto ok = av::verify(*b.v.app);
    cpu += zv::bench::process_and_children_cpu_seconds() - cpu0;
    if (!ok || !*ok) state.SkipWithError("chain did not verify");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(b.v.chain())));
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Verify100kLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chain checks of one start-up on a day of N lines, as they come: the
// interrupted-seal recovery of the set-up, then self-healing's recovery and
// verification, then the interface's own verification.
void BM_StartupChainChecks(benchmark::State& state) {
  Vault v("startup");
  const auto lines = static_cast<size_t>(state.range(0));
  if (lines > 0) reset_day(v, make_chain(lines));
  for (auto _ : state) {
    state.PauseTiming();
    if (lines > 0) touch(v.chain());
    state.ResumeTiming();
    bool ok = av::recover_interrupted_seal(*v.app).has_value() && av::recover_interrupted_seal(*v.app).has_value();
    auto healing = av::verify(*v.app);
    auto again = av::verify(*v.app);
    if (!ok || !healing || !*healing || !again || !*again) state.SkipWithError("chain did not verify");
  }
}
BENCHMARK(BM_StartupChainChecks)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor verification is measured against: sha256sum of the same file.
// Its work is done in a child process, which the table's "CPU" column does
// not count: "cpu_ms" does.
void BM_Sha256sumSameFile(benchmark::State& state) {
  auto& b = big();
  std::string cmd = "sha256sum '" + b.v.chain().string() + "' >/dev/null";
  const double cpu0 = zv::bench::process_and_children_cpu_seconds();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  const double cpu = zv::bench::process_and_children_cpu_seconds() - cpu0;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(b.v.chain())));
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Sha256sumSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuditTail1000Of100k(benchmark::State& state) {
  auto& b = big();
  for (auto _ : state) {
    auto page = av::read_tail(*b.v.app, 1000, std::nullopt);
    if (!page || page->size() != 1000) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_AuditTail1000Of100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InteractionTail1000Of100k(benchmark::State& state) {
  Vault v("rows");
  std::string text;
  for (int i = 0; i < 100'000; ++i)
    text += R"({"schemaVersion":1,"interactionId":"01J0000000000000000000000)" + std::to_string(i % 10) +
            R"(","sessionId":"bench_session_01","timestampMs":)" + std::to_string(1741348800000 + i) +
            R"(,"direction":"user_to_local","actor":"user","model":null,"content":"a prompt of some length for the benchmark","contentClass":"raw_user","tokensIn":null,"tokensOut":null,"latencyMs":null,"linkedAuditSeal":""})" +
            "\n";
  write(*zv::state::vault_rollover::today_interaction_path(*v.app), text);
  for (auto _ : state) {
    auto rows = zv::state::interaction_log::read_tail(*v.app, 1000, std::nullopt);
    if (!rows || rows->size() != 1000) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_InteractionTail1000Of100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The audit viewer on a day of 100,000 entries: its first page, and ten
// older pages read the way the viewer pages (up to and including the oldest
// shown millisecond, asking for the entries already shown in it on top of a
// page), each shaped into the JSON the command answers.
struct ViewerDay {
  Vault v{"viewer"};
  ViewerDay() { reset_day(v, make_chain(100'000, 3)); }
};
ViewerDay& viewer_day() {
  static ViewerDay d;
  return d;
}

size_t page_json_bytes(const std::vector<av::AuditEntry>& page) {
  size_t n = 0;
  for (const auto& e : page) n += zv::dump_compact(av::entry_to_json(e)).size();
  return n;
}

void BM_AuditViewerFirstPageOf100k(benchmark::State& state) {
  auto& d = viewer_day();
  for (auto _ : state) {
    auto page = av::read_tail(*d.v.app, 200, std::nullopt);
    if (!page || page->size() != 200) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page_json_bytes(*page));
  }
}
BENCHMARK(BM_AuditViewerFirstPageOf100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuditViewerTenOlderPagesOf100k(benchmark::State& state) {
  auto& d = viewer_day();
  for (auto _ : state) {
    auto shown = *av::read_tail(*d.v.app, 200, std::nullopt);
    for (int p = 0; p < 10; ++p) {
      uint64_t oldest = shown.back().timestamp_ms;
      uint32_t same_ms = 0;
      for (const auto& e : shown) same_ms += e.timestamp_ms == oldest;
      auto page = av::read_tail(*d.v.app, std::min<uint32_t>(same_ms + 200, 1000), oldest + 1);
      if (!page) {
        state.SkipWithError(page.error().c_str());
        break;
      }
      benchmark::DoNotOptimize(page_json_bytes(*page));
      for (auto& e : *page) {
        if (e.timestamp_ms < oldest || std::none_of(shown.end() - same_ms, shown.end(),
                                                   [&](const auto& s) { return s.seal_hash == e.seal_hash; }))
          shown.push_back(std::move(e));
      }
    }
    if (shown.size() != 2200) state.SkipWithError("pages repeated or skipped entries");
  }
  state.counters["per_page_ms"] = benchmark::Counter(10.0 * state.iterations(), benchmark::Counter::kIsRate |
                                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_AuditViewerTenOlderPagesOf100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
