// Scrub throughput on 1 MiB and 10 MiB of mixed multilingual text with planted
// personal data, for the global layer and for all layers, and with a chat's
// carried names; and on adversarial inputs built from long runs that tempt a
// backtracking engine.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/privacy_filter/literals.h"
#include "services/privacy_filter/scrub.h"

namespace {

namespace scrub = zv::services::privacy_filter::scrub;

constexpr size_t kMiB = 1u << 20;

const std::vector<std::string> kGlobal = {"global"};
const std::vector<std::string> kAll = {"global", "country:AE", "country:SG", "country:TH", "country:NO"};

std::string repeat_to(const std::string& unit, size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  // Keep the cut on a character boundary.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

// One stretch of the mixed text.
constexpr std::string_view kMixedUnit =
    "The quarterly review is attached; please send comments to kari.nordmann@example.no before Friday. "
    "Server 10.20.30.40 and db01.internal were patched, see /home/ola/repo/notes.md for details. "
    "Kunden ringte fra telefon: 22 22 33 33 og oppga kontonummer: 1234.56.78903 for refusjonen. "
    "ติดต่อคุณสมชายที่เบอร์ โทร 081-234-5678 หรืออีเมลในระบบ เลขประจำตัวประชาชน 1101700203671 "
    "يرجى الاتصال على رقم الجوال 0501234567 وإرسال رقم الهوية 784-1987-1234567-1 إلى القسم. "
    "Singapore clinic: Phone: 6123 4567, NRIC: S1234567D, UEN: 201912345K. Card 4111 1111 1111 1111. "
    "Nothing sensitive in this sentence at all, just ordinary prose about weather and trains. ";

const std::string& mixed_text(size_t size = kMiB) {
  static const std::string text_1 = repeat_to(std::string(kMixedUnit), kMiB);
  if (size == kMiB) return text_1;
  // The 10 MiB text repeats the 1 MiB one.
  static const std::string text_10 = repeat_to(text_1, 10 * kMiB);
  return text_10;
}

void run_scrub(benchmark::State& state, const std::string& text, const std::vector<std::string>& layers) {
  int64_t failures = 0;
  for (auto _ : state) {
    auto r = scrub::scrub_with_layers(text, layers);
    if (!r) ++failures;
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["failed_scrubs"] = static_cast<double>(failures);
}

void BM_ScrubMixedGlobal(benchmark::State& state) { run_scrub(state, mixed_text(), kGlobal); }
void BM_ScrubMixedAllLayers(benchmark::State& state) { run_scrub(state, mixed_text(), kAll); }
void BM_ScrubMixed10MiBGlobal(benchmark::State& state) { run_scrub(state, mixed_text(10 * kMiB), kGlobal); }
void BM_ScrubMixed10MiBAllLayers(benchmark::State& state) { run_scrub(state, mixed_text(10 * kMiB), kAll); }

// A chat that carries 200 names (each in one of several scripts, with a
// capital, so each counts where it begins a word, whatever follows, in any
// case) over 1 MiB and 10 MiB of the mixed text with some of them planted
// with endings and in capitals: the carried values' cost on a long text.
const std::vector<std::string>& carried_names() {
  static const std::vector<std::string> names = [] {
    static const char* kNames[] = {"Kovács Boglárka", "Mira Castell", "Debrecen", "Hamburg", "Дмитрий", "김민준",
                                   "ნინო", "சென்னை", "Αθηνά", "أحمد"};
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
      std::string name = kNames[i % 10];
      if (i >= 10) name += {' ', static_cast<char>('A' + i / 26), static_cast<char>('a' + i % 26)};
      out.push_back(name);
    }
    return out;
  }();
  return names;
}

const std::string& planted_text(size_t size) {
  // Each stretch of the mixed text followed by the names in their forms.
  static const std::string planted = repeat_to(
      std::string(kMixedUnit) + " Kovács Boglárkának írtam; MIRA CASTELL signed; Debrecenben; Дмитрию; 김민준에게 "
                                "ნინოს சென்னையில் ΑΘΗΝΆ لأحمد. ",
      kMiB);
  static const std::string planted_10 = repeat_to(planted, 10 * kMiB);
  return size == kMiB ? planted : planted_10;
}

void run_carried_names(benchmark::State& state, size_t size) {
  zv::services::privacy_filter::RoundtripMap base;
  for (size_t i = 0; i < carried_names().size(); ++i)
    base.emplace(scrub::make_placeholder("ENV_VAR_VALUE", static_cast<uint32_t>(i + 1)), carried_names()[i]);
  const std::string& text = planted_text(size);
  int64_t failures = 0;
  for (auto _ : state) {
    auto r = scrub::scrub_with_layers(text, kGlobal, {}, {}, &base);
    if (!r) ++failures;
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["failed_scrubs"] = static_cast<double>(failures);
}

// The search for those names alone (LiteralSet::find) over the 1 MiB text:
// putting it in the form names are matched on, and matching.
void BM_CarriedNamesFind(benchmark::State& state) {
  std::vector<std::string_view> names(carried_names().begin(), carried_names().end());
  zv::services::privacy_filter::LiteralSet set(names);
  const std::string& text = planted_text(kMiB);
  size_t found = 0;
  for (auto _ : state) {
    auto f = set.find(text);
    found = f.size();
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["found"] = static_cast<double>(found);
}

void BM_ScrubCarriedNames(benchmark::State& state) { run_carried_names(state, kMiB); }
void BM_ScrubCarriedNames10MiB(benchmark::State& state) { run_carried_names(state, 10 * kMiB); }

// Each adversarial input is 1 MiB long and scrubbed with all layers.
const std::vector<std::pair<const char*, std::string>>& adversarial() {
  static const std::vector<std::pair<const char*, std::string>> inputs = {
      {"dotted_words", repeat_to("a.", kMiB)},
      {"url_without_host", repeat_to("https://a:", kMiB)},
      {"hyphen_runs", repeat_to("a-", kMiB)},
      {"spaced_digits", repeat_to("1 ", kMiB)},
      {"digit_run", repeat_to("1", kMiB)},
      {"ip_addresses", repeat_to("192.0.2.1 ", kMiB)},
      {"label_then_blanks", repeat_to("Phone" + std::string(200, ' '), kMiB)},
      {"label_word_then_blanks", repeat_to("Reach" + std::string(200, ' '), kMiB)},
      {"account_then_blanks", repeat_to("account" + std::string(200, ' '), kMiB)},
      {"passport_then_blanks", repeat_to("passport" + std::string(200, ' '), kMiB)},
      {"unterminated_key_blocks", repeat_to("-----BEGIN RSA PRIVATE KEY-----\n", kMiB)},
      {"address_parts_without_blanks", repeat_to("https://a/b?c=d&", kMiB)},
      {"addresses_with_token_paths", repeat_to("https://hooks.example.com/services/T0/B0/Xy7Zq9Wv3Ut5Rs1Pq8On2Ml4 ", kMiB)},
  };
  return inputs;
}

void BM_ScrubAdversarial(benchmark::State& state) {
  const auto& [name, text] = adversarial()[static_cast<size_t>(state.range(0))];
  state.SetLabel(name);
  run_scrub(state, text, kAll);
}

BENCHMARK(BM_ScrubMixedGlobal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrubMixedAllLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrubMixed10MiBGlobal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrubMixed10MiBAllLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrubCarriedNames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CarriedNamesFind)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrubCarriedNames10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrubAdversarial)->DenseRange(0, 12)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
