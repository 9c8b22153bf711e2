#include "services/privacy_filter/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/utf8.h"

namespace zv::services::privacy_filter {

namespace {

// Backtracking budget of one search. Far above what any text of ordinary
// shape needs, low enough that a pathological subject fails in well under a
// second instead of pinning a worker.
constexpr uint32_t kMatchLimit = 20'000'000;
constexpr uint32_t kDepthLimit = 100'000;
constexpr size_t kJitStackMax = 8u << 20;
constexpr uint32_t kHeapLimitKiB = 64u << 10;

std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// One JIT stack and match context per thread, shared by every expression.
struct ThreadMatchState {
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* stack = nullptr;
  ThreadMatchState() {
    ctx = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(64 * 1024, kJitStackMax, nullptr);
    pcre2_set_match_limit(ctx, kMatchLimit);
    pcre2_set_depth_limit(ctx, kDepthLimit);
    // Only an expression PCRE2 cannot compile to machine code runs in its
    // interpreter, whose backtracking lives on the heap.
    pcre2_set_heap_limit(ctx, kHeapLimitKiB);
    pcre2_jit_stack_assign(ctx, nullptr, stack);
  }
  ~ThreadMatchState() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(ctx);
  }
};

pcre2_match_context* thread_match_context() {
  thread_local ThreadMatchState state;
  return state.ctx;
}

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  // The same expression anchored, tried only where a match can begin.
  pcre2_code* anchored = nullptr;
  int value_group = -1;
  bool jit = false;
  bool guarded = false;
  std::string prefix;
  bool first[256] = {};
  bool run[256] = {};
  bool has_run = false;
  char stop = 0;
  StartHint hint = StartHint::kAny;
  // kRunBeforeAnchor
  bool anchor_run[256] = {};
  std::string anchor;
  std::vector<std::string> followers;
  // kListed: the bytes a match can begin with, when PCRE2 knows them.
  bool first_bytes[256] = {};
  bool has_first_bytes = false;
  // kScreenedStarts: whether three ASCII bytes can begin a match (0: not
  // asked yet, 1: they can, 2: they cannot), filled in as texts show them.
  uint8_t* ascii_triples = nullptr;
  // A user's expression: compiled with a callout before every step, each
  // one a chance to look at the clock. When it begins with tests of position
  // and then a repeat of one character, the callouts before its first step
  // (`attempt_pos`) and right after that repeat (`reach_pos`) let a scan
  // skip the starts a failed attempt has already settled.
  bool user = false;
  size_t attempt_pos = SIZE_MAX;
  size_t reach_pos = SIZE_MAX;
  ~Impl() {
    pcre2_code_free(code);
    pcre2_code_free(anchored);
    std::free(ascii_triples);
  }
};

namespace {

// A junction of a Latin letter or digit with a letter (or a combining mark)
// of another script, in either order: where Unicode's word rule sees no
// boundary but the text changes script. Written as lookarounds only, so
// PCRE2 still works out which bytes a match can begin with; each looks at
// one character on each side. The other script's side is never ASCII, which
// is tested first: inside an ASCII word a junction costs two byte
// comparisons. A letter of the common script counts as another script's (the
// Japanese long vowel mark, the Arabic tatweel); a mark of the inherited or
// common script belongs to the letter it follows.
constexpr std::string_view kJunction =
    R"re((?![\x00-\x7F])(?<=[\p{Latin}\d])(?!(?=[\P{L}\p{Latin}])[\P{M}\p{Latin}\p{Inherited}\p{Common}]))re"
    R"re(|(?<![\x00-\x7F])(?<=[^\P{L}\p{Latin}]|[^\P{M}\p{Latin}\p{Inherited}\p{Common}])(?![^\p{Latin}\d]|\z))re";

// What each kind of boundary is written out as.
struct BoundaryForms {
  std::string boundary;      // \b
  std::string not_boundary;  // \B
  std::string word_start;    // [[:<:]], PCRE2's \b(?=\w)
  std::string word_end;      // [[:>:]], PCRE2's \b(?<=\w)
};

BoundaryForms forms_around(std::string boundary, std::string not_boundary) {
  return {boundary, std::move(not_boundary), boundary + "(?=\\w)", boundary + "(?<=\\w)"};
}

// A boundary is one of the two, and atomic: once one alternative holds, a
// failure later never comes back to try the others (they would leave the
// same position), so a repeat around it keeps no frame per pass and a group
// such as (?:\b\w)+ runs over a million characters of alternating scripts.
// Not one: the plain test first, which settles every place inside a word of
// one script.
const BoundaryForms& lookaround_forms() {
  static const BoundaryForms forms =
      forms_around("(?>\\b|" + std::string(kJunction) + ")", "\\B(?!" + std::string(kJunction) + ")");
  return forms;
}

// A user's expression, whose scans call back before every step anyway, asks
// the callout about the junction: the same test, compiled into a few bytes
// instead of some hundred per boundary, so an expression with many (a
// repeated group holding two) stays within PCRE2's size limit.
constexpr uint32_t kJunctionCallout = 254;    // holds at a junction
constexpr uint32_t kNoJunctionCallout = 253;  // holds elsewhere
const BoundaryForms& callout_forms() {
  static const BoundaryForms forms =
      forms_around("(?>\\b|(?C" + std::to_string(kJunctionCallout) + "))",
                   "\\B(?C" + std::to_string(kNoJunctionCallout) + ")");
  return forms;
}

pcre2_code* compile_code(std::string_view pattern, uint32_t extra, int& err, PCRE2_SIZE& err_offset) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | extra, &err, &err_offset, cctx);
  pcre2_compile_context_free(cctx);
  return code;
}

// One item of a pattern as PCRE2 itself reads it: where it begins in the
// pattern as written, and how far it reaches before the next item (white
// space and comments of extended mode included).
struct Item {
  size_t pos = 0;
  size_t len = 0;
};

// The callout places of a compiled expression, in the order of the text,
// each once (a repeated group's items are compiled once per copy).
std::vector<Item> callout_items(const pcre2_code* code) {
  std::vector<Item> items;
  pcre2_callout_enumerate(
      code,
      [](pcre2_callout_enumerate_block* b, void* data) {
        static_cast<std::vector<Item>*>(data)->push_back({b->pattern_position, b->next_item_length});
        return 0;
      },
      &items);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.pos < b.pos; });
  items.erase(std::unique(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.pos == b.pos; }),
              items.end());
  return items;
}

// Every item of `pattern`, in order, asked of PCRE2: compiled with an
// automatic callout before each item, whose places it lists. No list for a
// pattern PCRE2 refuses.
std::vector<Item> pattern_items(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = compile_code(pattern, PCRE2_AUTO_CALLOUT, err, off);
  if (!code) return {};
  std::vector<Item> items = callout_items(code);
  pcre2_code_free(code);
  return items;
}

size_t boundary_length(std::string_view pattern, const Item& item) {
  return pattern[item.pos] == '[' ? 7 : 2;
}

// What an item that is a word boundary becomes, or nothing. A \b of its own
// reaches past its two characters to the next item; a backslash quoted by
// \Q...\E is an item of one character, followed by a letter b of its own.
std::string_view boundary_form(std::string_view pattern, const Item& item, const BoundaryForms& forms) {
  std::string_view text = pattern.substr(item.pos, item.len);
  if (text.starts_with("\\b")) return forms.boundary;
  if (text.starts_with("\\B")) return forms.not_boundary;
  if (text.starts_with("[[:<:]]")) return forms.word_start;
  if (text.starts_with("[[:>:]]")) return forms.word_end;
  return {};
}

// `pattern` with each boundary PCRE2 reads in it written out in `forms`.
std::string widened(std::string_view pattern, const BoundaryForms& forms) {
  std::string out;
  size_t copied = 0;
  for (const Item& item : pattern_items(pattern)) {
    std::string_view form = boundary_form(pattern, item, forms);
    if (form.empty()) continue;
    out.append(pattern.substr(copied, item.pos - copied));
    out.append(form);
    copied = item.pos + boundary_length(pattern, item);
  }
  if (copied == 0) return std::string(pattern);
  out.append(pattern.substr(copied));
  return out;
}

// Which code points a one-character class takes, asked of PCRE2 itself a
// block of 256 at a time on first need, so the answer always follows the
// library's Unicode tables.
class CodePointClass {
 public:
  explicit CodePointClass(const char* pattern) : pattern_(pattern) {}
  bool contains(uint32_t cp) {
    if (cp >= kLimit) return false;
    size_t block = cp >> 8;
    if (!ready_[block].load(std::memory_order_acquire)) fill(block);
    return (bits_[cp >> 6] >> (cp & 63)) & 1;
  }

 private:
  static constexpr uint32_t kLimit = 0x110000;
  void fill(size_t block) {
    std::lock_guard lock(mu_);
    if (ready_[block].load(std::memory_order_relaxed)) return;
    if (!code_) {
      int err = 0;
      PCRE2_SIZE off = 0;
      code_ = compile_code(pattern_, PCRE2_ANCHORED, err, off);
      md_ = pcre2_match_data_create(1, nullptr);
    }
    for (uint32_t cp = static_cast<uint32_t>(block) << 8; cp < ((block + 1) << 8) && cp < kLimit; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      unsigned char buf[4];
      size_t n = encode(cp, buf);
      if (pcre2_match(code_, buf, n, 0, 0, md_, nullptr) >= 0) bits_[cp >> 6] |= uint64_t{1} << (cp & 63);
    }
    ready_[block].store(true, std::memory_order_release);
  }
  static size_t encode(uint32_t cp, unsigned char* b) {
    if (cp < 0x80) { b[0] = static_cast<unsigned char>(cp); return 1; }
    if (cp < 0x800) { b[0] = 0xC0 | (cp >> 6); b[1] = 0x80 | (cp & 63); return 2; }
    if (cp < 0x10000) { b[0] = 0xE0 | (cp >> 12); b[1] = 0x80 | ((cp >> 6) & 63); b[2] = 0x80 | (cp & 63); return 3; }
    b[0] = 0xF0 | (cp >> 18); b[1] = 0x80 | ((cp >> 12) & 63); b[2] = 0x80 | ((cp >> 6) & 63); b[3] = 0x80 | (cp & 63);
    return 4;
  }

  const char* pattern_;
  std::mutex mu_;
  pcre2_code* code_ = nullptr;
  pcre2_match_data* md_ = nullptr;
  std::array<std::atomic<bool>, kLimit / 256> ready_{};
  std::array<uint64_t, kLimit / 64> bits_{};
};

// Both live as long as the process.
CodePointClass& digit_table() {
  static CodePointClass* table = new CodePointClass("\\d");
  return *table;
}

CodePointClass& letter_or_digit_table() {
  static CodePointClass* table = new CodePointClass("[\\p{L}\\p{M}\\p{N}]");
  return *table;
}

// The two sides of a junction, as the written-out form has them.
CodePointClass& latin_or_digit_table() {
  static CodePointClass* table = new CodePointClass("[\\p{Latin}\\d]");
  return *table;
}

CodePointClass& other_script_table() {
  static CodePointClass* table =
      new CodePointClass("[^\\P{L}\\p{Latin}]|[^\\P{M}\\p{Latin}\\p{Inherited}\\p{Common}]");
  return *table;
}

uint32_t decode_at(const unsigned char* s, size_t p, size_t n) {
  unsigned char c = s[p];
  if (c < 0x80) return c;
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  uint32_t cp = c & (0x3F >> (len - 1));
  for (size_t i = 1; i < len && p + i < n; ++i) cp = (cp << 6) | (s[p + i] & 0x3F);
  return cp;
}

// The junction of kJunction at `pos` of a valid UTF-8 subject, worked out
// from the same tables of PCRE2's: a Latin letter or digit before and another
// script's letter or mark after, or the other way round. At either end of
// the subject a Latin letter or digit beside it makes a plain boundary
// already; two ASCII characters are never of two scripts.
bool is_script_junction(const unsigned char* s, size_t n, size_t pos) {
  if (pos == 0 || pos >= n) return false;
  size_t before = pos - 1;
  while (before > 0 && (s[before] & 0xC0) == 0x80) --before;
  const bool before_ascii = s[before] < 0x80;
  const bool after_ascii = s[pos] < 0x80;
  if (before_ascii && after_ascii) return false;
  const uint32_t prev = decode_at(s, before, n);
  const uint32_t next = decode_at(s, pos, n);
  if (!after_ascii && latin_or_digit_table().contains(prev) && other_script_table().contains(next)) return true;
  return !before_ascii && other_script_table().contains(prev) && latin_or_digit_table().contains(next);
}

bool is_ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The first position at or after `p` where \b\d could match, or npos. An
// ASCII digit right after an ASCII word character is never one; a non-ASCII
// character before a digit is left to PCRE2 to judge. `text` is valid UTF-8.
size_t next_digit_start(std::string_view text, size_t p) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  while (p < n) {
    unsigned char c = s[p];
    if (c < 0x80) {
      if (c >= '0' && c <= '9' && (p == 0 || !is_ascii_word(s[p - 1]))) return p;
      ++p;
      continue;
    }
    uint32_t cp;
    size_t len;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else {
      ++p;  // a continuation byte: only reached when starting mid-character
      continue;
    }
    if (p + len > n) return std::string_view::npos;
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (s[p + i] & 0x3F);
    if (digit_table().contains(cp)) return p;
    p += len;
  }
  return std::string_view::npos;
}

}  // namespace

namespace {

// A guarded scan, or any scan of a user's expression, may run this long per
// MiB of subject (plus a fixed second) before it is abandoned.
constexpr auto kScanBudgetBase = std::chrono::seconds(1);
constexpr auto kScanBudgetPerMiB = std::chrono::seconds(2);
constexpr int kCalloutTimeout = -1000;

struct CalloutData {
  const Regex::Impl* impl;
  void* scan;
};

}  // namespace

std::chrono::steady_clock::duration scan_budget(size_t bytes) {
  return kScanBudgetBase +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(kScanBudgetPerMiB * bytes) / (1u << 20);
}

int Regex::guard_callout(void* block_ptr, void* data_ptr) {
  auto* block = static_cast<pcre2_callout_block*>(block_ptr);
  auto* data = static_cast<CalloutData*>(data_ptr);
  const Impl& impl = *data->impl;
  auto& scan = *static_cast<Scan*>(data->scan);
  const auto* subject = reinterpret_cast<const unsigned char*>(block->subject);
  size_t len = block->subject_length;
  if (block->callout_number == 2) {
    size_t v = block->current_position;
    if (v >= len || subject[v] != static_cast<unsigned char>(impl.stop)) scan.skip_until_ = std::max(scan.skip_until_, v);
    return 0;
  }
  if ((++scan.callouts_ & 63) == 0 && std::chrono::steady_clock::now() > scan.deadline_) {
    scan.timed_out_ = true;
    return kCalloutTimeout;
  }
  size_t s = block->start_match;
  if (s < scan.skip_until_) return 1;
  size_t p = s;
  if (!impl.prefix.empty()) {
    if (len - s < impl.prefix.size() || std::memcmp(subject + s, impl.prefix.data(), impl.prefix.size()) != 0)
      return 0;
    p += impl.prefix.size();
  }
  if (impl.has_run && p < len && impl.first[subject[p]]) {
    while (p < len && impl.run[subject[p]]) ++p;
    // Only this attempt may start inside [s, p); should it fail, later starts
    // there would fail the same way.
    scan.skip_until_ = std::max(scan.skip_until_, p);
  }
  return 0;
}

// Between two steps PCRE2 reads at most one stretch of the subject, so a
// look at the clock every 16 steps stops a runaway within a few
// milliseconds of its deadline, whatever the expression. The callouts of the
// written-out boundaries ask whether scripts meet where the match stands.
//
// The attempts of a search begin left to right, and one that begins with a
// repeat of one character without an upper bound reaches the end of that
// character's run. When it fails, an attempt from a later start inside the
// run would try the rest of the expression at a subset of the same places,
// after tests of position that hold or not; so it fails too and is skipped.
// That is the early failure PCRE2's compiled code finds by itself, which the
// callouts turn off; without it a word boundary at every character of a long
// word (where scripts alternate) would cost time quadratic in its length.
int Regex::user_callout(void* block_ptr, void* data_ptr) {
  auto* block = static_cast<pcre2_callout_block*>(block_ptr);
  auto* data = static_cast<CalloutData*>(data_ptr);
  const Impl& impl = *data->impl;
  auto& scan = *static_cast<Scan*>(data->scan);
  if ((++scan.callouts_ & 15) == 0 && std::chrono::steady_clock::now() > scan.deadline_) {
    scan.timed_out_ = true;
    return kCalloutTimeout;
  }
  if (block->callout_number == kJunctionCallout || block->callout_number == kNoJunctionCallout) {
    bool junction = is_script_junction(block->subject, block->subject_length, block->current_position);
    return junction == (block->callout_number == kJunctionCallout) ? 0 : 1;
  }
  if (block->pattern_position == impl.attempt_pos) {
    size_t start = block->start_match;
    if (!scan.attempt_open_ || start != scan.attempt_start_) {
      if (scan.attempt_open_) scan.skip_until_ = std::max(scan.skip_until_, scan.attempt_reach_);
      scan.attempt_open_ = true;
      scan.attempt_start_ = start;
      scan.attempt_reach_ = 0;
    }
    return start < scan.skip_until_ ? 1 : 0;
  }
  if (block->pattern_position == impl.reach_pos)
    scan.attempt_reach_ = std::max(scan.attempt_reach_, static_cast<size_t>(block->current_position));
  return 0;
}

namespace {

std::string match_error(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return "backtracking limit exceeded";
    case kCalloutTimeout:
      return std::string(kScanTimeExceeded);
    default:
      return pcre_message(rc);
  }
}

size_t next_char_boundary(std::string_view text, size_t p) {
  ++p;
  while (!utf8::is_char_boundary(text, p)) ++p;
  return p;
}

Status set_anchor_run(Regex::Impl& impl, const AnchorRun& run) {
  if (run.anchor.empty()) return fail("an anchor run needs an anchor");
  for (char c : run.run_class) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail("an anchor run's bytes must be ASCII");
    impl.anchor_run[static_cast<unsigned char>(c)] = true;
  }
  if (impl.anchor_run[static_cast<unsigned char>(run.anchor[0])]) return fail("an anchor may not start with a run byte");
  impl.anchor = std::string(run.anchor);
  for (auto f : run.followers) impl.followers.emplace_back(f);
  return {};
}

void set_first_bytes(Regex::Impl& impl) {
  const uint8_t* bitmap = nullptr;
  if (pcre2_pattern_info(impl.code, PCRE2_INFO_FIRSTBITMAP, &bitmap) != 0 || !bitmap) return;
  for (int b = 0; b < 256; ++b) impl.first_bytes[b] = (bitmap[b / 8] >> (b % 8)) & 1;
  impl.has_first_bytes = true;
}

bool begins_a_match(const Regex::Impl& impl, std::string_view chars, pcre2_match_data* md) {
  int rc = pcre2_match(impl.anchored, reinterpret_cast<PCRE2_SPTR>(chars.data()), chars.size(), 0,
                       PCRE2_PARTIAL_HARD | PCRE2_NO_UTF_CHECK, md, nullptr);
  return rc >= 0 || rc == PCRE2_ERROR_PARTIAL;
}

Status set_screen(Regex::Impl& impl, std::string_view pattern) {
  for (std::string_view behind : {"\\b", "\\B", "(?<", "^", "$", "\\A", "\\G", "\\K", "\\z", "\\Z"})
    if (pattern.find(behind) != std::string_view::npos) return fail("a screened expression may not look around its start");
  // Zeroed pages are only touched where a text's triples land.
  if (impl.has_first_bytes) impl.ascii_triples = static_cast<uint8_t*>(std::calloc(128 * 128 * 128, 1));
  return {};
}

size_t utf8_length(unsigned char lead) { return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Whether a match can begin at a place, as far as its first three characters
// tell, asked of PCRE2 by partial matching and remembered: three ASCII bytes
// for every scan of the expression, other characters for this scan.
class StartScreen {
 public:
  explicit StartScreen(const Regex::Impl& impl) : impl_(impl), md_(pcre2_match_data_create(1, nullptr)) {}
  ~StartScreen() { pcre2_match_data_free(md_); }
  StartScreen(const StartScreen&) = delete;
  StartScreen& operator=(const StartScreen&) = delete;

  bool may_start_at(std::string_view text, size_t p) {
    auto a = static_cast<unsigned char>(text[p]);
    if (!impl_.first_bytes[a]) return false;
    size_t n = text.size();
    if (p + 2 < n) {
      auto b = static_cast<unsigned char>(text[p + 1]);
      auto c = static_cast<unsigned char>(text[p + 2]);
      if ((a | b | c) < 0x80) {
        std::atomic_ref<uint8_t> known(impl_.ascii_triples[(a * 128 + b) * 128 + c]);
        uint8_t v = known.load(std::memory_order_relaxed);
        if (v == 0) {
          v = begins_a_match(impl_, text.substr(p, 3), md_) ? 1 : 2;
          known.store(v, std::memory_order_relaxed);
        }
        return v == 1;
      }
    }
    size_t end = p;
    for (int i = 0; i < 3 && end < n; ++i) end = std::min(n, end + utf8_length(static_cast<unsigned char>(text[end])));
    std::string chars(text.substr(p, end - p));
    auto it = seen_.find(chars);
    if (it != seen_.end()) return it->second;
    bool begins = begins_a_match(impl_, chars, md_);
    seen_.emplace(std::move(chars), begins);
    return begins;
  }

 private:
  const Regex::Impl& impl_;
  pcre2_match_data* md_;
  std::unordered_map<std::string, bool> seen_;
};

std::string compile_error(int err, PCRE2_SIZE offset) {
  return pcre_message(err) + " at offset " + std::to_string(offset);
}

struct Widened {
  pcre2_code* code = nullptr;
  std::string text;
};

// Compiles `pattern` as written first, so that it is refused exactly when
// PCRE2 refuses it, with the offset in the text as written (a boundary that
// PCRE2 will not quantify stays refused once written out as a group that
// could be); then with its word boundaries written out.
Result<Widened> compile_as_written_then_widened(std::string_view pattern, uint32_t options) {
  int err = 0;
  PCRE2_SIZE err_offset = 0;
  pcre2_code* as_written = compile_code(pattern, options, err, err_offset);
  if (!as_written) return fail(compile_error(err, err_offset));
  std::string text = with_script_boundaries(pattern);
  if (text == pattern) return Widened{as_written, std::move(text)};
  pcre2_code_free(as_written);
  pcre2_code* code = compile_code(text, options, err, err_offset);
  if (!code) return fail("its word boundaries cannot also stand where scripts meet (" + compile_error(err, err_offset) + ")");
  return Widened{code, std::move(text)};
}

// Why a user's expression, which PCRE2 accepts, cannot run within the time
// limit; empty when it can.
std::string unsupported_feature(pcre2_code* code, std::string_view pattern) {
  if (!callout_items(code).empty())
    return "callouts such as (?C1) are not supported: the privacy filter needs its own to stop a pattern that runs "
           "too long";
  uint32_t has_single_byte = 0;
  pcre2_pattern_info(code, PCRE2_INFO_HASBACKSLASHC, &has_single_byte);
  if (has_single_byte) return "\\C is not supported: it matches a single byte and could cut a character in two";
  uint32_t jit_available = 0;
  pcre2_config(PCRE2_CONFIG_JIT, &jit_available);
  if (!jit_available) return {};
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  size_t jit_size = 0;
  pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jit_size);
  if (jit_size > 0) return {};
  if (pattern.find("(*NO_JIT)") != std::string_view::npos)
    return "(*NO_JIT) is not supported: the privacy filter runs every pattern compiled to machine code, within its "
           "time limit";
  return "PCRE2 cannot compile this pattern to machine code, which the privacy filter's time limit relies on";
}

// Whether an attempt's outcome could depend on where it began other than
// through the text, or a search could end before its last attempt:
// recursion and subroutine calls, conditions, \G, verbs. Looked for in the
// whole text from the first item on, comments and classes included: a false
// alarm only costs the skipping. (Alternatives at the top are no risk: the
// callout before the first item belongs to the first alternative, and a
// skipped start fails that one only.)
bool attempts_depend_on_start(std::string_view pattern) {
  for (std::string_view risky : {"(?R", "(?&", "(?P>", "\\g<", "\\g'", "(?(", "\\G", "(*"})
    if (pattern.find(risky) != std::string_view::npos) return true;
  for (size_t i = pattern.find("(?"); i != std::string_view::npos; i = pattern.find("(?", i + 1)) {
    std::string_view rest = pattern.substr(i + 2);
    if (rest.starts_with('+') || rest.starts_with('-')) rest.remove_prefix(1);
    if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') return true;
  }
  return false;
}

bool is_position_test(std::string_view item) {
  for (std::string_view test : {"\\b", "\\B", "^", "$", "\\A", "\\z", "\\Z", "[[:<:]]", "[[:>:]]"})
    if (item == test) return true;
  // An option setting such as (?i) or (?^x).
  if (item.size() < 3 || !item.starts_with("(?") || !item.ends_with(')')) return false;
  std::string_view letters = item.substr(2, item.size() - 3);
  return std::all_of(letters.begin(), letters.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '^' || c == '-';
  });
}

// + or * or {m,}, greedy, lazy or possessive.
bool is_unbounded_quantifier(std::string_view q) {
  auto plain = [](std::string_view c) {
    if (c == "+" || c == "*") return true;
    if (c.size() < 4 || c.front() != '{' || !c.ends_with(",}")) return false;
    std::string_view digits = c.substr(1, c.size() - 3);
    return std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; });
  };
  if (plain(q)) return true;
  return q.size() >= 2 && (q.back() == '?' || q.back() == '+') && plain(q.substr(0, q.size() - 1));
}

bool is_one_character(std::string_view atom) {
  if (atom.empty()) return false;
  if (atom == ".") return true;
  if (atom.front() == '[') return atom.size() >= 3 && atom.back() == ']' && atom != "[[:<:]]" && atom != "[[:>:]]";
  if (atom.starts_with("\\p") || atom.starts_with("\\P")) {
    std::string_view name = atom.substr(2);
    if (name.size() == 1) return (name[0] >= 'A' && name[0] <= 'Z');
    return name.size() > 2 && name.front() == '{' && name.find('}') == name.size() - 1;
  }
  if (atom[0] == '\\') {
    if (atom.size() != 2) return false;
    auto c = static_cast<unsigned char>(atom[1]);
    return std::string_view("dDwWsShHvVN").find(static_cast<char>(c)) != std::string_view::npos ||
           (c < 0x80 && std::ispunct(c));
  }
  auto lead = static_cast<unsigned char>(atom[0]);
  if (atom.size() != utf8_length(lead)) return false;
  return lead >= 0x80 ||
         (lead > ' ' && lead < 0x7F && std::string_view("^$.[]|()?*+{}#").find(atom[0]) == std::string_view::npos);
}

// One character class, a character or an escape for one, repeated without an
// upper bound: "\w+", "[a-z0-9]{2,}", ".*?", "\d++".
bool is_repeat_of_one_character(std::string_view item) {
  for (size_t split = 1; split < item.size(); ++split)
    if (is_unbounded_quantifier(item.substr(split)) && is_one_character(item.substr(0, split))) return true;
  return false;
}

// Finds the callouts that let a scan skip settled starts (Impl::attempt_pos,
// reach_pos), for an expression that begins with tests of position and then
// a repeat of one character, and whose attempts depend on their start only
// through those.
void set_user_skips(Regex::Impl& impl, std::string_view pattern) {
  std::vector<Item> items = pattern_items(pattern);
  if (items.empty() || attempts_depend_on_start(pattern.substr(items[0].pos))) return;
  auto text_of = [&](const Item& item) { return pattern.substr(item.pos, item.len); };
  size_t run = 0;
  while (run < items.size() && is_position_test(text_of(items[run]))) ++run;
  if (run == items.size() || !is_repeat_of_one_character(text_of(items[run]))) return;
  // Each boundary written out before a place moves it on in the widened text.
  auto widened_place = [&](size_t pos) {
    size_t moved = pos;
    for (const Item& item : items) {
      if (item.pos >= pos) break;
      std::string_view form = boundary_form(pattern, item, callout_forms());
      if (!form.empty()) moved += form.size() - boundary_length(pattern, item);
    }
    return moved;
  };
  size_t attempt = widened_place(items[0].pos);
  size_t reach = widened_place(items[run].pos + items[run].len);
  std::vector<Item> compiled = callout_items(impl.code);
  auto has_callout_at = [&](size_t pos) {
    return std::any_of(compiled.begin(), compiled.end(), [&](const Item& c) { return c.pos == pos; });
  };
  if (compiled.empty() || compiled.front().pos != attempt || !has_callout_at(reach)) return;
  impl.attempt_pos = attempt;
  impl.reach_pos = reach;
}

}  // namespace

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern, const ScanGuard* guard, StartHint hint, const AnchorRun* run) {
  if ((hint == StartHint::kRunBeforeAnchor) != (run != nullptr)) return fail("an anchor run goes with its hint");
  int err = 0;
  PCRE2_SIZE err_offset = 0;
  uint32_t options = hint == StartHint::kRunBeforeAnchor ? PCRE2_USE_OFFSET_LIMIT : 0;
  const std::string original(pattern);
  ZV_TRY(rewritten, compile_as_written_then_widened(original, options));
  pcre2_code* code = rewritten.code;
  pattern = rewritten.text;
  auto impl = std::make_unique<Impl>();
  impl->code = code;
  impl->hint = hint;
  // A screened expression runs its anchored form only (the plain one is kept
  // for what PCRE2 can tell about it), so only that form is worth the JIT.
  if (hint != StartHint::kScreenedStarts) impl->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  if (hint == StartHint::kDigitAtWordStart || hint == StartHint::kListed || hint == StartHint::kScreenedStarts) {
    // Without the start optimisations: an anchored attempt would otherwise
    // look ahead for a required byte (the '.' of an address) as far as a few
    // thousand bytes each time, and the attempts come one per candidate.
    impl->anchored = compile_code(pattern, PCRE2_ANCHORED | PCRE2_NO_START_OPTIMIZE, err, err_offset);
    if (!impl->anchored) return fail(pcre_message(err) + " at offset " + std::to_string(err_offset));
    pcre2_jit_compile(impl->anchored, PCRE2_JIT_COMPLETE);
  }
  if (hint == StartHint::kListed || hint == StartHint::kScreenedStarts) set_first_bytes(*impl);
  if (hint == StartHint::kScreenedStarts) ZV_TRY(set_screen(*impl, original));
  if (run) ZV_TRY(set_anchor_run(*impl, *run));
  int group = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>("value"));
  impl->value_group = group > 0 ? group : -1;
  if (guard) {
    impl->guarded = true;
    impl->prefix = std::string(guard->prefix);
    for (char c : guard->first_class) impl->first[static_cast<unsigned char>(c)] = true;
    for (char c : guard->run_class) impl->run[static_cast<unsigned char>(c)] = true;
    impl->stop = guard->stop;
    impl->has_run = !guard->run_class.empty();
  }
  return Regex(std::move(impl));
}

std::expected<Regex, UserPatternRefusal> Regex::compile_user(std::string_view pattern) {
  auto refused = [](bool unsupported, std::string detail) {
    return std::unexpected(UserPatternRefusal{unsupported, std::move(detail)});
  };
  int err = 0;
  PCRE2_SIZE err_offset = 0;
  pcre2_code* as_written = compile_code(pattern, 0, err, err_offset);
  if (!as_written) return refused(false, compile_error(err, err_offset));
  std::string why = unsupported_feature(as_written, pattern);
  pcre2_code_free(as_written);
  if (!why.empty()) return refused(true, why);
  pcre2_code* timed = compile_code(widened(pattern, callout_forms()), PCRE2_AUTO_CALLOUT, err, err_offset);
  if (!timed && err == PCRE2_ERROR_PATTERN_TOO_LARGE)
    return refused(true, "it is too large to run with a look at the clock between its steps, which the privacy "
                         "filter's time limit needs (" + compile_error(err, err_offset) + ")");
  if (!timed) return refused(true, "its word boundaries cannot also stand where scripts meet (" +
                                       compile_error(err, err_offset) + ")");
  auto impl = std::make_unique<Impl>();
  impl->code = timed;
  impl->user = true;
  // With a callout before an assertion that is a condition, PCRE2 cannot
  // compile to machine code; its interpreter runs the expression then, timed
  // by the same callouts.
  impl->jit = pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE) == 0;
  int group = pcre2_substring_number_from_name(impl->code, reinterpret_cast<PCRE2_SPTR>("value"));
  impl->value_group = group > 0 ? group : -1;
  set_user_skips(*impl, pattern);
  return Regex(std::move(impl));
}

Regex::Scan::Scan(const Regex& re, std::string_view text, Subject subject, std::span<const size_t> starts,
                  bool listed, size_t from)
    : re_(re), text_(text), starts_(starts), listed_(listed), pos_(from), first_(subject == Subject::kUnchecked) {
  match_data_ = pcre2_match_data_create_from_pattern(re.impl_->code, nullptr);
  deadline_ = std::chrono::steady_clock::now() + scan_budget(text.size() - std::min(from, text.size()));
}

Regex::Scan::~Scan() { pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_)); }

// Tried only where a match can begin; the leftmost start that matches gives
// the same match as the unanchored search.
int Regex::Scan::search_digit_starts(void* md, void* ctx) {
  int rc = PCRE2_ERROR_NOMATCH;
  for (size_t p = next_digit_start(text_, pos_); p != std::string_view::npos; p = next_digit_start(text_, p + 1)) {
    rc = pcre2_match(re_.impl_->anchored, reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), p,
                     PCRE2_NO_UTF_CHECK, static_cast<pcre2_match_data*>(md), static_cast<pcre2_match_context*>(ctx));
    if (rc != PCRE2_ERROR_NOMATCH) break;
  }
  return rc;
}

// Each run before an anchor is searched on its own, the search stopping at
// the run's end: a start outside every such run cannot match, so the first
// match found is the unanchored search's.
int Regex::Scan::search_anchor_runs(void* md, void* ctx_ptr) {
  const Impl& impl = *re_.impl_;
  auto* ctx = static_cast<pcre2_match_context*>(ctx_ptr);
  const char* s = text_.data();
  size_t n = text_.size();
  auto anchored_here = [&](size_t a) {
    std::string_view rest = text_.substr(a);
    if (!rest.starts_with(impl.anchor)) return false;
    if (impl.followers.empty()) return true;
    rest.remove_prefix(impl.anchor.size());
    for (const auto& f : impl.followers)
      if (rest.starts_with(f)) return true;
    return false;
  };
  int rc = PCRE2_ERROR_NOMATCH;
  for (size_t a = pos_; a < n; ++a) {
    const void* hit = std::memchr(s + a, impl.anchor[0], n - a);
    if (!hit) break;
    a = static_cast<size_t>(static_cast<const char*>(hit) - s);
    if (!anchored_here(a)) continue;
    size_t r = a;
    while (r > pos_ && impl.anchor_run[static_cast<unsigned char>(s[r - 1])]) --r;
    if (r == a) continue;
    pcre2_set_offset_limit(ctx, a - 1);
    rc = pcre2_match(impl.code, reinterpret_cast<PCRE2_SPTR>(s), n, r, PCRE2_NO_UTF_CHECK,
                     static_cast<pcre2_match_data*>(md), ctx);
    if (rc != PCRE2_ERROR_NOMATCH) break;
  }
  pcre2_set_offset_limit(ctx, PCRE2_UNSET);
  return rc;
}

int Regex::Scan::search_listed(void* md, void* ctx) {
  const Impl& impl = *re_.impl_;
  while (next_start_ < starts_.size() && starts_[next_start_] < pos_) ++next_start_;
  for (; next_start_ < starts_.size(); ++next_start_) {
    size_t p = starts_[next_start_];
    if (impl.has_first_bytes && (p >= text_.size() || !impl.first_bytes[static_cast<unsigned char>(text_[p])]))
      continue;
    int rc = pcre2_match(impl.anchored, reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), p,
                         PCRE2_NO_UTF_CHECK, static_cast<pcre2_match_data*>(md),
                         static_cast<pcre2_match_context*>(ctx));
    if (rc != PCRE2_ERROR_NOMATCH) return rc;
  }
  return PCRE2_ERROR_NOMATCH;
}

Result<bool> Regex::Scan::next(RegexMatch& out) {
  if (pos_ > text_.size()) return false;
  auto* md = static_cast<pcre2_match_data*>(match_data_);
  const Impl& impl = *re_.impl_;
  bool narrowed = impl.hint == StartHint::kDigitAtWordStart || impl.hint == StartHint::kRunBeforeAnchor ||
                  (impl.hint == StartHint::kListed && listed_);
  // The subject is checked for valid UTF-8 once; later searches skip it. A
  // narrowed search may never look at parts of the text, so it checks first.
  if (first_ && narrowed) {
    ZV_TRY(check_utf8(text_));
    first_ = false;
  }
  uint32_t options = first_ ? 0 : PCRE2_NO_UTF_CHECK;
  first_ = false;
  pcre2_match_context* ctx = thread_match_context();
  CalloutData data{re_.impl_.get(), this};
  if (impl.guarded) {
    pcre2_set_callout(ctx, [](pcre2_callout_block* b, void* d) { return Regex::guard_callout(b, d); }, &data);
  } else if (impl.user) {
    attempt_open_ = false;  // an attempt that ended in a match settles nothing
    pcre2_set_callout(ctx, [](pcre2_callout_block* b, void* d) { return Regex::user_callout(b, d); }, &data);
  }
  int rc;
  if (!narrowed) {
    rc = pcre2_match(impl.code, reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), pos_, options, md, ctx);
  } else if (impl.hint == StartHint::kDigitAtWordStart) {
    rc = search_digit_starts(md, ctx);
  } else if (impl.hint == StartHint::kRunBeforeAnchor) {
    rc = search_anchor_runs(md, ctx);
  } else {
    rc = search_listed(md, ctx);
  }
  if (impl.guarded || impl.user) pcre2_set_callout(ctx, nullptr, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) {
    pos_ = text_.size() + 1;
    return false;
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  if (rc < 0) return fail(match_error(rc));
  out.start = ov[0];
  out.end = ov[1];
  out.value_start = out.start;
  out.value_end = out.end;
  int g = impl.value_group;
  if (g > 0 && g < rc && ov[2 * g] != PCRE2_UNSET) {
    out.value_start = ov[2 * g];
    out.value_end = ov[2 * g + 1];
  }
  // Step over one whole character after an empty match.
  pos_ = out.end > out.start ? out.end : next_char_boundary(text_, out.end);
  return true;
}

Result<std::vector<size_t>> Regex::match_starts(std::string_view text, Subject subject, size_t from) const {
  if (subject == Subject::kUnchecked) {
    ZV_TRY(check_utf8(text));
  }
  std::vector<size_t> starts;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  pcre2_match_context* ctx = thread_match_context();
  // A user's expression is timed here as in any scan.
  std::optional<Scan> timing;
  CalloutData data{impl_.get(), nullptr};
  if (impl_->user) {
    data.scan = &timing.emplace(*this, text, Subject::kValidUtf8, std::span<const size_t>{}, false, from);
    pcre2_set_callout(ctx, [](pcre2_callout_block* b, void* d) { return Regex::user_callout(b, d); }, &data);
  }
  const auto* s = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = PCRE2_ERROR_NOMATCH;
  if (impl_->ascii_triples) {
    // The first bytes never include a continuation byte, so every place
    // tried is a character boundary.
    StartScreen screen(*impl_);
    for (size_t p = from; p < text.size(); ++p) {
      if (!screen.may_start_at(text, p)) continue;
      rc = pcre2_match(impl_->anchored, s, text.size(), p, PCRE2_NO_UTF_CHECK, md, ctx);
      if (rc >= 0) starts.push_back(p);
      else if (rc != PCRE2_ERROR_NOMATCH) break;
    }
    if (rc >= 0) rc = PCRE2_ERROR_NOMATCH;
  } else {
    for (size_t p = from; p <= text.size(); p = next_char_boundary(text, starts.back())) {
      if (timing) timing->attempt_open_ = false;
      rc = pcre2_match(impl_->code, s, text.size(), p, PCRE2_NO_UTF_CHECK, md, ctx);
      if (rc < 0) break;
      starts.push_back(pcre2_get_ovector_pointer(md)[0]);
    }
  }
  if (impl_->user) pcre2_set_callout(ctx, nullptr, nullptr);
  pcre2_match_data_free(md);
  if (rc != PCRE2_ERROR_NOMATCH) return fail(match_error(rc));
  return starts;
}

Status Regex::check_utf8(std::string_view text) {
  // The empty expression matches at once, after PCRE2's own check of the
  // whole subject, so the failure reads exactly as a scan's would.
  static const Regex empty = [] {
    auto compiled = compile("");
    if (!compiled) std::abort();
    return std::move(*compiled);
  }();
  ZV_TRY(empty.search(text));
  return {};
}

Result<bool> Regex::search(std::string_view text) const {
  Scan scan(*this, text);
  RegexMatch m;
  return scan.next(m);
}

std::string with_script_boundaries(std::string_view pattern) { return widened(pattern, lookaround_forms()); }

bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  return letter_or_digit_table().contains(cp);
}

bool is_decimal_digit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return digit_table().contains(cp);
}

}  // namespace zv::services::privacy_filter
