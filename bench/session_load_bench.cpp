// Opening a saved chat, core side: reading a 500-message transcript (about
// 120 KB, the chat window bench's long session) into its lines and writing
// the reply text the page receives. The window's own opening time is in
// bench/chat_render.bench.mjs; this is the part of it spent in the core.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/json.h"
#include "app/headless_app.h"
#include "state/session_store.h"

namespace {

namespace fs = std::filesystem;
namespace store = zv::state::session_store;

constexpr const char* kId = "1765000000000_bench5";

std::string transcript(int messages) {
  std::string text;
  for (int i = 0; i < messages; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      text += R"({"id":"1765000000000_u)" + n + R"(","role":"user","content":"Question )" + n +
              R"(: how do I sort a list in Python?","createdAt":"2026-12-14T00:00:00.000Z"})";
    } else {
      text += R"({"id":"1765000000000_a)" + n + R"(","role":"assistant","content":"Answer )" + n +
              R"(: use **sorted()** or `list.sort()`.\n\n- stable\n- key functions\n\n```python\nitems = sorted(items, key=len)\nprint(items[)" +
              n + R"(])\n```\n\nSee the notes [1] for details.","createdAt":"2026-12-14T00:00:00.000Z","personaId":"default","personaLabel":"Default","model":"llama3:8b"})";
    }
    text += '\n';
  }
  return text;
}

struct SavedChat {
  fs::path dir;
  std::unique_ptr<zv::HeadlessApp> app;

  explicit SavedChat(int messages) {
    std::string tmpl = (fs::temp_directory_path() / "zv-bench-session-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    app = std::make_unique<zv::HeadlessApp>(zv::HeadlessApp::EventSink{}, dir / "data", dir / "res");
    auto root = store::init_dir(*app);
    std::ofstream(*root / "active" / (std::string(kId) + ".jsonl")) << transcript(messages);
    std::ofstream(*root / "active" / (std::string(kId) + ".meta.json")) << "{}";
  }
  ~SavedChat() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_SessionLoad(benchmark::State& state) {
  SavedChat chat(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto lines = store::load(*chat.app, kId, store::kActive);
    if (!lines) {
      state.SkipWithError("the transcript was not read");
      return;
    }
    std::string reply = zv::dump_compact(zv::Json(std::move(*lines)));
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SessionLoad)->Arg(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
