// Throughput of reading a provider stream: SSE parsing alone, and parsing plus
// lowering into stream items, over a long recorded-style transcript cut into
// network-sized pieces.
#include <benchmark/benchmark.h>

#include <string>

#include "services/external_http/anthropic.h"
#include "services/external_http/openai_compatible.h"
#include "services/external_http/sse.h"

namespace {

using namespace zv::services::external_http;

// About 4 MB of chat-completions chunks of a few words each, as a long answer
// streams them, with a usage chunk and the end marker.
const std::string& chat_completions_transcript() {
  // Built once, on the first call, and then shared. The benchmarks call this before their loops,
  // so building the text is not timed.
  static const std::string t = [] {
    std::string s;
    const char* words[] = {"The", " quick", " brown", " fox", " jumps", " over", " the", " lazy", " dög", " ✓"};
    // The size is tested before each chunk is added, so the text passes 4,194,304 bytes by less
    // than one chunk before the two closing events. The last two words hold multi-byte characters,
    // which a piece boundary may cut in half.
    for (int i = 0; s.size() < (4u << 20); ++i) {
      s += "data: {\"id\":\"chatcmpl-9x\",\"object\":\"chat.completion.chunk\",\"created\":1718000000,"
           "\"model\":\"gpt-4o-mini\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
      s += words[i % 10];
      s += "\"},\"finish_reason\":null}]}\n\n";
    }
    s += "data: {\"model\":\"gpt-4o-mini\",\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":99}}\n\n";
    s += "data: [DONE]\n\n";
    return s;
  }();
  return t;
}

// The deltas end their lines with CRLF while the first and last events use LF, so the parser meets
// both in one stream. Every event needs its "event:" line, because the benchmark dereferences the
// event name.
const std::string& messages_transcript() {
  static const std::string t = [] {
    std::string s = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\",\"usage\":{\"input_tokens\":20}}}\n\n";
    for (int i = 0; s.size() < (4u << 20); ++i) {
      s += "event: content_block_delta\r\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
           "\"delta\":{\"type\":\"text_delta\",\"text\":\" word";
      // One or two digits, so event lengths vary and the piece boundaries fall at changing places
      // within events.
      s += std::to_string(i % 100);
      s += "\"}}\r\n\r\n";
    }
    s += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return s;
  }();
  return t;
}

// Bytes per push. A transcript of about 4 MB makes some 3,000 pushes, and most boundaries fall
// inside an event, so the parser has to carry the unfinished part over to the next push.
constexpr size_t kPiece = 1400;

void BM_SseParseOnly(benchmark::State& state) {
  const std::string& body = chat_completions_transcript();
  size_t events = 0;
  for (auto _ : state) {
    // A new parser per iteration, so no pass starts with bytes or state left by the one before.
    SseParser p;
    for (size_t at = 0; at < body.size(); at += kPiece) {
      (void)p.push_bytes(std::string_view(body).substr(at, kPiece));
      while (p.has_event()) benchmark::DoNotOptimize(p.pop_event()), ++events;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  // The count runs over all iterations, and the library divides it by the total measured time,
  // which is CPU time here since real time is not asked for.
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SseParseOnly)->Unit(benchmark::kMillisecond);

void BM_ChatCompletionsParseAndLower(benchmark::State& state) {
  const std::string& body = chat_completions_transcript();
  const std::string turn = "turn", provider = "openai";
  size_t items = 0;
  for (auto _ : state) {
    SseParser p;
    // Lives as long as the parser: one lowering state serves the whole stream, across pieces.
    openai_compatible::StreamState st;
    for (size_t at = 0; at < body.size(); at += kPiece) {
      (void)p.push_bytes(std::string_view(body).substr(at, kPiece));
      while (p.has_event()) {
        auto lowered = openai_compatible::lower_event(p.pop_event().data, turn, provider, st);
        // Counts the items that came out, not the events that went in, so "deltas/s" need not
        // equal the parser's "events/s". The result is dereferenced directly, so the transcript
        // must hold just events that lower without an error.
        items += lowered->items.size();
        benchmark::DoNotOptimize(lowered);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["deltas/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChatCompletionsParseAndLower)->Unit(benchmark::kMillisecond);

void BM_MessagesParseAndLower(benchmark::State& state) {
  const std::string& body = messages_transcript();
  const std::string turn = "turn";
  size_t items = 0;
  for (auto _ : state) {
    SseParser p;
    anthropic::StreamState st;
    for (size_t at = 0; at < body.size(); at += kPiece) {
      (void)p.push_bytes(std::string_view(body).substr(at, kPiece));
      while (p.has_event()) {
        // Popped into a local because both its name and its data are needed; a second pop_event()
        // would take the next event.
        SseEvent e = p.pop_event();
        auto lowered = anthropic::lower_event(*e.event, e.data, turn, st);
        items += lowered->items.size();
        benchmark::DoNotOptimize(lowered);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["deltas/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessagesParseAndLower)->Unit(benchmark::kMillisecond);

}  // namespace
