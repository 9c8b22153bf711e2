// What refusing a call costs whose arguments put a big structure where a text
// or a number belongs: a line of 10 MB holding 2,000,000 short strings, given
// to the headless runner (zv-invoke) as the window's bridge gives a page's
// call to the core. Reported per command: the runner's peak resident memory
// and wall time for the whole run, beside an empty call's, and its answer.
// Built whole, such a line once cost 534-681 MB and 2-14 s.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs_util.h"
#include "base/ipc_limits.h"
#include "base/json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kElements = 2'000'000;
constexpr int kRounds = 3;

// 2,000,000 strings of five bytes each with its comma: 10 MB.
std::string many_strings() {
  std::string s = "[";
  s.reserve(static_cast<std::size_t>(kElements) * 5 + 2);
  for (int i = 0; i < kElements; ++i) s += i ? ",\"ab\"" : "\"ab\"";
  s += "]";
  return s;
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  std::string answer;
};

// Runs the runner once with the line in `input` on its standard input, in a
// data folder of its own. The resident memory a child holds before it starts
// the runner counts in the runner's peak, so the lines are in files and
// this process holds none of them when it starts one.
Run run_invoke(const fs::path& exe, const fs::path& home, const fs::path& input) {
  int out[2];
  if (::pipe(out) != 0) return {};
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) ::_exit(127);
    ::dup2(::fileno(in), 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  Run r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.answer.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peak_kib = usage.ru_maxrss;
  return r;
}

struct Case {
  std::string label;
  std::string command;
  std::string args;  // with @ where the 2,000,000 strings stand
};

void BM_ArgumentRefusal_10MB_2M_Strings(benchmark::State& state) {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "zv-invoke";
  std::string tmpl = (fs::temp_directory_path() / "zv-bench-args-XXXXXX").string();
  const fs::path home = ::mkdtemp(tmpl.data());
  const std::vector<Case> cases = {
      {"sessions_load id", "sessions_load", R"({"id":@,"scope":"active"})"},
      {"sync_local_ai_model request.keep_alive", "sync_local_ai_model", R"({"request":{"model":"m","keep_alive":@}})"},
      {"rag_query queryText", "rag_query", R"({"id":"corpus_00000001","queryText":@,"topK":3})"},
      {"audit_vault_read_tail limit", "audit_vault_read_tail", R"({"limit":@,"beforeTimestampMs":null})"},
  };
  // Each line in a file of its own, written before anything is measured.
  auto file_of = [&](const std::string& name, const std::string& command, std::string args) {
    if (auto at = args.find('@'); at != std::string::npos) args.replace(at, 1, many_strings());
    fs::path p = home / (name + ".jsonl");
    std::ofstream(p, std::ios::binary) << R"({"cmd":")" << command << R"(","args":)" << args << "}\n";
    return p;
  };
  const fs::path empty = file_of("empty", "get_shell_status", "{}");
  std::vector<fs::path> lines;
  for (std::size_t i = 0; i < cases.size(); ++i) lines.push_back(file_of(std::to_string(i), cases[i].command, cases[i].args));
  for (auto _ : state) {
    zv::Json report = zv::Json::object();
    auto measure = [&](const fs::path& line) {
      std::vector<double> times;
      long peak = 0;
      std::string answer;
      for (int i = 0; i < kRounds; ++i) {
        Run r = run_invoke(exe, home, line);
        times.push_back(r.seconds);
        peak = std::max(peak, r.peak_kib);
        answer = r.answer;
      }
      std::sort(times.begin(), times.end());
      zv::Json j = zv::Json::object();
      j["ms"] = static_cast<int>(times[times.size() / 2] * 1000);
      j["peak_MiB"] = static_cast<double>(peak / 102) / 10.0;
      j["answer"] = answer.substr(0, 160);
      return j;
    };
    report["empty call"] = measure(empty);
    // The reading alone, in this process: the line read and refused.
    {
      std::string line = *zv::fsx::read_file(lines[0]);
      std::vector<double> times;
      for (int i = 0; i < kRounds; ++i) {
        auto t0 = Clock::now();
        auto parsed = zv::parse_ipc_args(line, 1);
        benchmark::DoNotOptimize(parsed);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
      std::sort(times.begin(), times.end());
      report["reading alone ms"] = static_cast<int>(times[times.size() / 2] * 1000);
    }
    report["line_bytes"] = fs::file_size(lines[0]) - 1;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      zv::Json j = measure(lines[i]);
      if (j["answer"].get<std::string>().find("more than " + std::to_string(zv::kMaxArgsValues) + " values") ==
          std::string::npos) {
        state.SkipWithError(("not refused as too many values: " + cases[i].label).c_str());
      }
      report[cases[i].label] = std::move(j);
    }
    std::printf("[bench] argument refusal, a 10 MB line of 2,000,000 strings where a text or number belongs "
                "(zv-invoke, whole run): %s\n",
                zv::dump_compact(report).c_str());
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_ArgumentRefusal_10MB_2M_Strings)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
