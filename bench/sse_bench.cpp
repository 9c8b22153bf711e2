// Throughput of reading a chat answer stream: SSE parsing alone, and parsing
// plus lowering into delta items, over a long recorded-style transcript cut
// into network-sized chunks.
#include <benchmark/benchmark.h>

#include "services/external_http/anthropic.h"
#include "services/external_http/openai_compatible.h"
#include "services/external_http/sse.h"

namespace {

using namespace zv::services::external_http;

// A role-only delta opens the stream, one content delta follows per event, and a finish chunk with
// usage and the [DONE] marker close it: events + 3 in all, so 20,003 for 20,000. The blank line
// after each is what ends an SSE event.
std::string chat_completions_transcript(int events) {
  std::string t = "data: {\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n";
  for (int i = 0; i < events; ++i) {
    t += "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"gpt-x\","
         "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"token " +
         std::to_string(i) + " \"},\"finish_reason\":null}]}\n\n";
  }
  t += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":10,"
       "\"completion_tokens\":" + std::to_string(events) + "}}\n\ndata: [DONE]\n\n";
  return t;
}

// The same number of text deltas in the named-event form, inside the start and stop events of the
// message and its content block: events + 5 in all.
std::string messages_transcript(int events) {
  std::string t = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\","
                  "\"usage\":{\"input_tokens\":10,\"output_tokens\":1}}}\n\n"
                  "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
                  "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  for (int i = 0; i < events; ++i) {
    t += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
         "{\"type\":\"text_delta\",\"text\":\"token " + std::to_string(i) + " \"}}\n\n";
  }
  t += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
       "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
       "\"usage\":{\"output_tokens\":99}}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return t;
}

void parse_only(benchmark::State& state) {
  const std::string text = chat_completions_transcript(20000);
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::size_t events = 0;
  for (auto _ : state) {
    // A new parser for every pass, so no buffered bytes carry over from the last one.
    SseParser p;
    for (std::size_t i = 0; i < text.size(); i += chunk) {
      (void)p.push_bytes(std::string_view(text).substr(i, chunk));
      // Drained after each push, since one chunk may complete no event or many.
      while (p.has_event()) {
        benchmark::DoNotOptimize(p.pop_event());
        ++events;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// make() is called once per pass, so each reading of the stream starts with a fresh adapter as
// well as a fresh parser.
template <class MakeAdapter>
void parse_and_lower(benchmark::State& state, const std::string& text, MakeAdapter make) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::size_t deltas = 0;
  for (auto _ : state) {
    SseParser p;
    auto adapter = make();
    for (std::size_t i = 0; i < text.size(); i += chunk) {
      (void)p.push_bytes(std::string_view(text).substr(i, chunk));
      while (p.has_event()) {
        auto lowered = adapter->lower_event(p.pop_event(), "turn");
        // An event that fails to lower adds nothing to the count and does not stop the pass, so a
        // lower deltas/s can also come from failures.
        if (lowered) deltas += lowered->items.size();
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["deltas/s"] = benchmark::Counter(static_cast<double>(deltas), benchmark::Counter::kIsRate);
}

void chat_completions(benchmark::State& state) {
  // Static, because the library may call this function several times; the text is then built only
  // once.
  static const std::string text = chat_completions_transcript(20000);
  parse_and_lower(state, text, [] { return std::make_unique<openai_compatible::Adapter>("openai"); });
}

void messages(benchmark::State& state) {
  static const std::string text = messages_transcript(20000);
  parse_and_lower(state, text, [] { return std::make_unique<anthropic::Adapter>(); });
}

}  // namespace

// A content event is about 169 bytes, so 64-byte chunks split each over several pushes, while one
// of 65,536 brings some 387 at once; size 1 shows the cost of a push per byte.
BENCHMARK(parse_only)->Arg(1)->Arg(64)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(chat_completions)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(messages)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
