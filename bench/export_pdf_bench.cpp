// Session PDF export of 5,000 messages: the time to render and the file's
// size (counter "bytes"). "Latin" is an English and German chat, the common
// case that stays on the standard fonts; "Scripts" mixes those lines with
// Thai, Japanese, Chinese, Korean, Arabic, Hebrew and Hindi ones, which need
// embedded, subset faces. Run with --benchmark_filter=ExportPdf.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "services/export_renderer/pdf.h"

namespace {

namespace er = zv::services::export_renderer;

// Four lines, against seven in kScriptLines. session() indexes by the size of the combined list,
// so adding or removing a line changes which lines meet in a message and makes sizes incomparable
// with earlier runs.
const std::vector<std::string> kLatinLines = {
    "Could you summarise the meeting notes from Tuesday and list the open questions about the budget?",
    "Sure. The team agreed to move the launch to May; the open points are hosting costs, the translation "
    "vendor and whether the beta keeps its free tier.",
    "Gr\u00fc\u00dfe aus M\u00fcnchen! K\u00f6nnen wir die \u00dcbersetzung bis Freitag fertigstellen?",
    "Ja, das schaffen wir \u2014 ich schicke dir den Entwurf morgen fr\u00fch.",
};

const std::vector<std::string> kScriptLines = {
    "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a \u0e27\u0e31\u0e19\u0e19\u0e35\u0e49\u0e2d\u0e32"
    "\u0e01\u0e32\u0e28\u0e14\u0e35\u0e21\u0e32\u0e01",
    "\u4eca\u65e5\u306f\u3044\u3044\u5929\u6c17\u3067\u3059\u306d\u3002\u4f1a\u8b70\u306e\u8cc7\u6599\u3092"
    "\u9001\u308a\u307e\u3059\u3002",
    "\u6211\u4eec\u660e\u5929\u4e0b\u5348\u4e09\u70b9\u5f00\u4f1a\uff0c\u8bf7\u51c6\u5907\u9884\u7b97\u62a5"
    "\u544a\u3002",
    "\uc548\ub155\ud558\uc138\uc694. \ub0b4\uc77c \ud68c\uc758\uc5d0\uc11c \ubd59\uaca0\uc2b5\ub2c8\ub2e4.",
    "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0627\u0644\u0627\u062c\u062a\u0645\u0627"
    "\u0639 \u063a\u062f\u0627",
    "\u05e9\u05dc\u05d5\u05dd \u05dc\u05db\u05d5\u05dc\u05dd \u05de\u05d4 \u05e9\u05dc\u05d5\u05de\u05db\u05dd",
    "\u0928\u092e\u0938\u094d\u0924\u0947 \u0906\u092a \u0915\u0948\u0938\u0947 \u0939\u0948\u0902 \u0915\u0932 "
    "\u092e\u093f\u0932\u0924\u0947 \u0939\u0948\u0902",
};

// Builds the same input for a given flag on every call: ids, times and texts are all fixed, so the
// rendered size can be compared between runs.
er::SessionExportInput session(bool scripts) {
  er::SessionExportInput in;
  in.session_id = "s_bench_export";
  in.title = "Release planning";
  in.locale = "en";
  in.exporter_name = "Bench";
  in.created_ms = 1704101400000;
  // A copy, because the script lines are appended to it; the shared constant must stay as it is
  // for the Latin benchmark in the same process.
  std::vector<std::string> lines = kLatinLines;
  if (scripts) lines.insert(lines.end(), kScriptLines.begin(), kScriptLines.end());
  for (size_t i = 0; i < 5000; ++i) {
    er::ExportMessage m;
    m.role = i % 2 ? "assistant" : "user";
    m.content = lines[i % lines.size()] + "\n" + lines[(i * 7 + 3) % lines.size()];
    m.timestamp_ms = in.created_ms + i * 1000;
    if (i % 2) m.model_name = "llama3";
    in.messages.push_back(std::move(m));
  }
  return in;
}

void run(benchmark::State& state, bool scripts) {
  // Built before the loop, so the time measured is the rendering alone.
  const auto in = session(scripts);
  // A constant clock hands the renderer the same time in every iteration.
  const er::Clock clock = [] { return uint64_t{1700000000999}; };
  size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = er::pdf::render_session_pdf(in, clock);
    if (!pdf) {
      // The loop must be left after SkipWithError; returning here also leaves the "bytes" counter
      // unset.
      state.SkipWithError(pdf.error().c_str());
      return;
    }
    // Overwritten, not summed: the counter shows the size of the last PDF.
    bytes = pdf->bytes.size();
    benchmark::DoNotOptimize(pdf->bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ExportPdfLatin5000(benchmark::State& state) { run(state, false); }
void BM_ExportPdfScripts5000(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_ExportPdfLatin5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportPdfScripts5000)->Unit(benchmark::kMillisecond)->UseRealTime();
