// The core's share of a chat turn as the chat grows: the conversation scrub
// of a turn that adds two messages (the last answer and the new question),
// alone and with one of the user's own patterns (which may read across the
// joints), and the runtime request built from the scrubbed conversation the
// scrub kept, at 2 and 5,000 messages (as in the turn latency bench); and the
// scrub of a short chat's turn when the chat carries no values and 500.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "base/fs_util.h"
#include "services/inference_gateway/gateway.h"
#include "services/privacy_filter/roundtrip.h"
#include "state/reze_zadado.h"

namespace {

namespace pf = zv::services::privacy_filter;
namespace gw = zv::services::inference_gateway;
namespace fs = std::filesystem;

// A chat id as the session store takes it.
constexpr const char* kChat = "chat_20250101_0001";

// An answer of ~18 KB every 25 messages, short ones between.
std::vector<pf::ConversationMessage> history(size_t n) {
  std::string long_answer;
  for (int i = 0; i < 3000; ++i) long_answer += "w" + std::to_string(i) + (i % 40 == 39 ? "\n\n" : " ");
  std::vector<pf::ConversationMessage> out;
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 0) out.push_back({"user", "Question " + std::to_string(i) + ": how do I sort a list?"});
    else if (i % 25 == 1) out.push_back({"assistant", long_answer});
    else out.push_back({"assistant", "Answer " + std::to_string(i) + ": use **sorted()**.\n\n- stable\n- key functions"});
  }
  return out;
}

struct Chat {
  fs::path dir;
  zv::HeadlessApp app;
  pf::ConversationStore store;
  std::string tag;
  size_t count = 0;
  uint64_t turn = 0;

  explicit Chat(const fs::path& d) : dir(d), app({}, d) {
    (void)zv::fsx::create_dirs(d / "security");
    (void)zv::fsx::atomic_write(d / "security" / "local-profile-credential.txt", "secret");
  }
  ~Chat() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  pf::ConversationScrubResult scrub(std::vector<pf::ConversationMessage> added) {
    pf::ConversationScrubRequest r{kChat, "t" + std::to_string(++turn), "p", {"global"}, {}, tag, count, std::move(added)};
    auto sidecar = [](const std::string&, const std::string&) -> zv::Result<std::vector<pf::scrub::SpanRecord>> {
      return std::vector<pf::scrub::SpanRecord>{};
    };
    auto out = pf::scrub_conversation_and_store(app, store, std::move(r), sidecar);
    if (!out) {
      std::fputs(out.error().c_str(), stderr);
      std::abort();
    }
    tag = out->tag;
    count = out->message_count;
    return std::move(*out);
  }
  std::vector<pf::ConversationMessage> next_turn() {
    return {{"assistant", "Fine, done."}, {"user", "short turn " + std::to_string(turn)}};
  }
};

fs::path temp_dir() {
  auto d = fs::temp_directory_path() / ("zv-turn-bench-" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

void BM_TurnScrub(benchmark::State& state) {
  Chat chat(temp_dir());
  chat.scrub(history(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(chat.scrub(chat.next_turn()));
}

void BM_TurnScrubCustomPattern(benchmark::State& state) {
  Chat chat(temp_dir());
  zv::Json saved = zv::state::reze_zadado::to_json(zv::state::reze_zadado::default_state());
  saved["preferences"]["privacyFilter"]["customPatterns"] = zv::Json::array(
      {{{"id", "pat_span"}, {"name", "span"}, {"category", "custom_secret"}, {"regexSource", "BEGIN.*?END"},
        {"regexHash", "0123456789abcdef"}, {"enabled", true}}});
  auto read = zv::state::reze_zadado::read_ipc_value(saved);
  if (!read || !zv::state::reze_zadado::save(chat.app, std::move(*read))) std::abort();
  chat.scrub(history(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(chat.scrub(chat.next_turn()));
}

void BM_TurnScrubCarriedValues(benchmark::State& state) {
  Chat chat(temp_dir());
  chat.scrub(history(2));
  if (state.range(0) > 0) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) text += "person" + std::to_string(i) + "@example.org, ";
    pf::ScrubAndStoreRequest seed{text, kChat, "seed", "p", {"global"}, {}, {}};
    auto none = [](const std::string&, const std::string&) -> zv::Result<std::vector<pf::scrub::SpanRecord>> {
      return std::vector<pf::scrub::SpanRecord>{};
    };
    if (auto seeded = pf::scrub_and_store(chat.app, seed, none); !seeded) {
      std::fputs(seeded.error().c_str(), stderr);
      std::abort();
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(chat.scrub(chat.next_turn()));
}

void BM_TurnRuntimeRequest(benchmark::State& state) {
  Chat chat(temp_dir());
  chat.scrub(history(static_cast<size_t>(state.range(0))));
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    chat.scrub(chat.next_turn());
    state.ResumeTiming();
    auto out = chat.store.take_for_request(kChat, "t" + std::to_string(chat.turn));
    gw::InferenceRequest req;
    req.model = "llama3:8b";
    req.encoded_messages = std::move(out->json);
    auto body = gw::request_body(req);
    bytes = 0;
    for (auto piece : body.pieces) bytes += piece.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

// A fixed number of turns: each adds two messages, so the chat stays near its size.
BENCHMARK(BM_TurnScrub)->Arg(2)->Arg(5000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurnScrubCustomPattern)->Arg(2)->Arg(5000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurnScrubCarriedValues)->Arg(0)->Arg(500)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurnRuntimeRequest)->Arg(2)->Arg(5000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
