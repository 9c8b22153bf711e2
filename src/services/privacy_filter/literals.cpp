#include "services/privacy_filter/literals.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "services/privacy_filter/regex.h"

namespace zv::services::privacy_filter {

namespace {

// The break mark: a byte no UTF-8 text holds.
constexpr unsigned char kBreak = 0xFF;
constexpr size_t kNone = static_cast<size_t>(-1);

// Where a text counts (see the header), as the automaton keeps them apart.
enum Reach : uint8_t {
  kWhole = 0,       // an ordinary word: whole only
  kNumber = 1,      // a short number: whole, and not within a longer number
  kLongNumber = 2,  // a secret-shaped number: not within a longer number
  kAnywhere = 3,    // a secret or a word of an unspaced script
};

// The script of a letter or digit, coarsely: what tells where a word of
// one script meets a word of another. Combining marks go with either side;
// scripts not named here are told apart by their 128-character blocks.
enum Script : uint32_t { kInherited, kLatin, kGreek, kCyrillic, kArmenian, kHebrew, kArabic, kThai, kHangul, kCjk };

uint32_t script_of(uint32_t cp) {
  if (cp < 0x80) return kLatin;
  struct Span {
    uint32_t from, to;
    Script script;
  };
  static constexpr Span kSpans[] = {
      {0x0000, 0x024F, kLatin},     {0x0250, 0x02FF, kLatin},     {0x0300, 0x036F, kInherited},
      {0x0370, 0x03FF, kGreek},     {0x0400, 0x052F, kCyrillic},  {0x0530, 0x058F, kArmenian},
      {0x0590, 0x05FF, kHebrew},    {0x0600, 0x06FF, kArabic},    {0x0750, 0x077F, kArabic},
      {0x0870, 0x08FF, kArabic},    {0x0E00, 0x0E7F, kThai},      {0x1100, 0x11FF, kHangul},
      {0x1AB0, 0x1AFF, kInherited}, {0x1C80, 0x1C8F, kCyrillic},  {0x1D00, 0x1DBF, kLatin},
      {0x1DC0, 0x1DFF, kInherited}, {0x1E00, 0x1EFF, kLatin},     {0x1F00, 0x1FFF, kGreek},
      {0x200C, 0x200D, kInherited}, {0x2070, 0x209F, kLatin},     {0x20D0, 0x20FF, kInherited},
      {0x2C60, 0x2C7F, kLatin},     {0x2DE0, 0x2DFF, kCyrillic},  {0x2E80, 0x2FDF, kCjk},
      {0x3000, 0x30FF, kCjk},       {0x3130, 0x318F, kHangul},    {0x31F0, 0x31FF, kCjk},
      {0x3400, 0x4DBF, kCjk},       {0x4E00, 0x9FFF, kCjk},       {0xA640, 0xA69F, kCyrillic},
      {0xA720, 0xA7FF, kLatin},     {0xAB30, 0xAB6F, kLatin},     {0xAC00, 0xD7AF, kHangul},
      {0xF900, 0xFAFF, kCjk},       {0xFB00, 0xFB06, kLatin},     {0xFB1D, 0xFB4F, kHebrew},
      {0xFB50, 0xFDFF, kArabic},    {0xFE20, 0xFE2F, kInherited}, {0xFE70, 0xFEFF, kArabic},
      {0xFF10, 0xFF5A, kLatin},     {0xFF66, 0xFF9F, kCjk},       {0x1D400, 0x1D7FF, kLatin},
      {0x20000, 0x3FFFF, kCjk},
  };
  auto it = std::upper_bound(std::begin(kSpans), std::end(kSpans), cp,
                             [](uint32_t c, const Span& s) { return c < s.from; });
  if (it != std::begin(kSpans) && cp <= std::prev(it)->to) return std::prev(it)->script;
  return 0x100 + (cp >> 7);
}

// One character of a text as the matcher sees it.
struct Char {
  size_t start = kNone;  // kNone: none there, or no UTF-8
  uint32_t cp = 0;
  bool word = false;
  uint32_t script = 0;
  size_t size = 0;
  size_t end() const { return start + size; }
};

Char char_of(uint32_t cp, size_t start, size_t size) {
  bool word = is_letter_or_digit(cp);
  return {start, cp, word, word ? script_of(cp) : 0, size};
}

// The character that begins at `pos`.
Char char_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return {};
  if (auto b = static_cast<unsigned char>(text[pos]); b < 0x80) return char_of(b, pos, 1);
  uint32_t cp = 0;
  size_t n = utf8::decode_at(text, pos, cp);
  if (n == 0) return {};
  return char_of(cp, pos, n);
}

// The character that ends right before `pos`.
Char char_before(std::string_view text, size_t pos) {
  if (pos == 0) return {};
  if (auto b = static_cast<unsigned char>(text[pos - 1]); b < 0x80) return char_of(b, pos - 1, 1);
  size_t at = pos - 1;
  while (at > 0 && pos - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  uint32_t cp = 0;
  if (utf8::decode_at(text, at, cp) != pos - at) return {};
  return char_of(cp, at, pos - at);
}

// Whether two neighbours belong to one word: both letters or digits, of one
// script (a combining mark goes with what it stands beside).
bool joined(const Char& a, const Char& b) {
  return a.word && b.word && (a.script == b.script || a.script == kInherited || b.script == kInherited);
}

// Whether a break mark stands before `c`, after `before`: where a word
// ends or a character that is not a letter or digit comes.
bool break_between(const Char& before, const Char& c) { return !c.word || (before.word && !joined(before, c)); }

bool is_blank(uint32_t cp) {
  return cp == ' ' || cp == '\t' || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F;
}

bool is_number_separator(uint32_t cp) { return cp == '.' || cp == ',' || cp == '-' || cp == ':' || cp == '/'; }

// Whether [start, end) is no part of a longer number: no digit beside it,
// nor one across a separator.
bool number_apart(std::string_view text, size_t start, size_t end) {
  Char before = char_before(text, start);
  if (before.start != kNone) {
    if (is_decimal_digit(before.cp)) return false;
    if (is_number_separator(before.cp)) {
      Char further = char_before(text, before.start);
      if (further.start != kNone && is_decimal_digit(further.cp)) return false;
    }
  }
  Char after = char_at(text, end);
  if (after.start != kNone) {
    if (is_decimal_digit(after.cp)) return false;
    if (is_number_separator(after.cp)) {
      Char further = char_at(text, end + 1);
      if (further.start != kNone && is_decimal_digit(further.cp)) return false;
    }
  }
  return true;
}

// The letters of the word that goes on before `first`, in their order, at
// most `longest` of them (none when there are more); the marks `skip` names
// (a tatweel, vowel points) are left out, a few of them.
template <class Skip>
std::optional<std::u32string> letters_before(std::string_view text, const Char& first, size_t longest, Skip skip) {
  std::u32string run;
  Char at = first;
  for (size_t read = 0;; ++read) {
    Char before = char_before(text, at.start);
    if (before.start == kNone || !joined(before, at) || before.script != first.script) break;
    if (read == 4 * longest) return std::nullopt;
    if (!skip(before.cp)) {
      if (run.size() == longest) return std::nullopt;
      run.insert(run.begin(), static_cast<char32_t>(before.cp));
    }
    at = before;
  }
  return run;
}

constexpr char32_t kTatweel = U'\u0640';
constexpr char32_t kLam = U'\u0644';

bool is_tatweel(uint32_t cp) { return cp == kTatweel; }

// The vowel and cantillation marks Hebrew and Arabic write over or under a
// letter: they belong to the letter before them.
bool is_vowel_mark(uint32_t cp) {
  if (cp >= 0x0591 && cp <= 0x05C7) return cp != 0x05BE && cp != 0x05C0 && cp != 0x05C3 && cp != 0x05C6;
  return (cp >= 0x064B && cp <= 0x065F) || cp == 0x0670 || (cp >= 0x06D6 && cp <= 0x06DC) ||
         (cp >= 0x06DF && cp <= 0x06E4) || cp == 0x06E7 || cp == 0x06E8 || (cp >= 0x06EA && cp <= 0x06ED);
}

// Whether the letters of one word before `first` (an Arabic letter) are the
// prefixes Arabic writes attached to the next word: a conjunction (و ف), a
// preposition (ب ك ل), the article (ال), or ل with the article (لل), in that
// order, each at most once, a tatweel anywhere between.
bool after_arabic_prefix(std::string_view text, const Char& first) {
  auto run = letters_before(text, first, 4, is_tatweel);
  if (!run || run->empty()) return false;
  std::u32string_view rest(*run);
  if (rest.front() == U'\u0648' || rest.front() == U'\u0641') rest.remove_prefix(1);
  if (rest.starts_with(U"\u0644\u0644")) return rest.size() == 2;
  if (!rest.empty() && (rest.front() == U'\u0628' || rest.front() == U'\u0643' || rest.front() == kLam))
    rest.remove_prefix(1);
  return rest.empty() || rest == U"\u0627\u0644";
}

// Whether `first` (the ل that begins a word without its article's alif)
// follows the preposition ل, itself after a conjunction or not: للشارقة,
// وللشارقة.
bool after_lam(std::string_view text, const Char& first) {
  auto run = letters_before(text, first, 2, is_tatweel);
  return run && (*run == U"\u0644" || *run == U"\u0648\u0644" || *run == U"\u0641\u0644");
}

// Whether the letters of one word before `first` (a Hebrew letter) are the
// prefixes Hebrew writes attached to the next word: up to three of ו ה ב כ
// ל מ ש, the conjunction ו only first (ובחיפה, מהחיפה, וכשבחיפה is one too
// many), vowel points between them or not.
bool after_hebrew_prefix(std::string_view text, const Char& first) {
  auto run = letters_before(text, first, 3, is_vowel_mark);
  if (!run || run->empty()) return false;
  for (size_t i = 0; i < run->size(); ++i) {
    char32_t c = (*run)[i];
    if (std::u32string_view(U"\u05D5\u05D4\u05D1\u05DB\u05DC\u05DE\u05E9").find(c) == std::u32string_view::npos) return false;
    if (c == U'\u05D5' && i > 0) return false;
  }
  return true;
}

// Whether `first` begins a word although letters of its script come before
// it: those letters are what the language writes onto the next word.
bool attached_before(std::string_view text, const Char& first) {
  if (first.script == kArabic) return after_arabic_prefix(text, first);
  if (first.script == kHebrew) return after_hebrew_prefix(text, first);
  return false;
}

// The particles Korean writes onto a noun, the common ones: subject, topic
// and object (이 가 은 는 을 를), place and direction (에 에서 서 에게 께 께서
// 한테 로 으로), possession (의), "and" and "with" (와 과 랑 이랑 하고),
// "also", "only", "until", "from", "than", "like" (도 만 까지 부터 보다 처럼),
// the copula, quoting and polite endings (이다 입니다 이에요 예요 에요 이야 야
// 요 이고 이나 나 라고 이라고 라는 이라는), the vocative (아) and the
// honorifics written onto a name (씨 님).
constexpr std::u32string_view kKoreanParticles[] = {
    U"은",   U"는",   U"이",   U"가",     U"을",     U"를",   U"에",   U"에서", U"서",   U"에게", U"께",
    U"께서", U"한테", U"로",   U"으로",   U"의",     U"와",   U"과",   U"랑",   U"이랑", U"하고", U"도",
    U"만",   U"까지", U"부터", U"보다",   U"처럼",   U"이다", U"입니다", U"이에요", U"예요", U"에요", U"이야",
    U"야",   U"요",   U"이고", U"이나",   U"나",     U"라고", U"이라고", U"라는", U"이라는", U"아",  U"씨",
    U"님"};

// Whether `run` is made of at most `left` particles.
bool particles(std::u32string_view run, int left) {
  if (run.empty()) return true;
  if (left == 0) return false;
  for (auto p : kKoreanParticles)
    if (run.starts_with(p) && particles(run.substr(p.size()), left - 1)) return true;
  return false;
}

// Whether the value ending with `last` (at `end`) is a word of its own there:
// what follows does not join it, once the vowel marks written over its last
// letter are passed; a Korean word may also be followed by up to three
// particles that end the word.
bool attached_after(std::string_view text, size_t end, const Char& last) {
  Char next = char_at(text, end);
  while (next.start != kNone && is_vowel_mark(next.cp) && next.script == last.script) next = char_at(text, next.end());
  if (!joined(last, next)) return true;
  if (last.script != kHangul) return false;
  constexpr size_t kLongest = 6;  // 이라고요 and some slack
  std::u32string run;
  Char prev = last;
  for (; next.start != kNone && joined(prev, next); prev = next, next = char_at(text, next.end())) {
    if (run.size() == kLongest) return false;
    run.push_back(static_cast<char32_t>(next.cp));
  }
  return particles(run, 3);
}

Reach reach_of(const TextShape& shape) {
  // A long number (an account, a card, a phone) is no word of the user's.
  if (shape.number) return shape.secret || shape.chars >= 8 ? kLongNumber : kNumber;
  return shape.secret || shape.unspaced ? kAnywhere : kWhole;
}

// Whether a word's end is looked at rather than stored: its language may
// write more onto it (Korean particles, Arabic and Hebrew vowel marks).
bool open_ended(std::string_view t) {
  Char last = char_before(t, t.size());
  return last.word && (last.script == kHangul || last.script == kArabic || last.script == kHebrew);
}

// `t` as the automaton reads it: a break mark before each character that is
// not a letter or digit and between two words, and, when `closed`, one
// after the end when the last character is a letter or digit.
std::string with_breaks(std::string_view t, bool closed) {
  std::string out;
  out.reserve(t.size() + 4);
  Char last;
  for (size_t pos = 0; pos < t.size();) {
    uint32_t cp = 0;
    size_t n = utf8::decode_at(t, pos, cp);
    Char c = char_of(cp, pos, n);
    if (break_between(last, c)) out.push_back(static_cast<char>(kBreak));
    out.append(t.substr(pos, n));
    pos += n;
    last = c;
  }
  if (closed && last.word) out.push_back(static_cast<char>(kBreak));
  return out;
}

}  // namespace

TextShape shape_of(std::string_view text) {
  TextShape s;
  bool letter = false, digit = false, other = false, spaced = false, number = true, hangul = true;
  for (size_t pos = 0; pos < text.size();) {
    bool first = pos == 0;
    char32_t cp = utf8::next_scalar(text, pos);
    ++s.chars;
    if (is_decimal_digit(cp)) {
      digit = true;
      ++s.digits;
    } else if (std::u32string_view(U".,:-/_ ").find(cp) == std::u32string_view::npos && !(first && cp == U'+')) {
      number = false;
    }
    if (!is_letter_or_digit(cp)) {
      // A blank between words makes a name ("Anna Berg"), not a secret.
      if (!is_blank(cp)) other = true;
      continue;
    }
    s.letter_or_digit = true;
    if (!is_decimal_digit(cp)) letter = true;
    uint32_t script = script_of(cp);
    if (script != kCjk && script != kThai && script != kInherited) spaced = true;
    if (script != kHangul && script != kInherited) hangul = false;
  }
  s.number = number && s.digits > 0;
  s.unspaced = letter && !spaced;
  s.hangul = letter && hangul;
  s.secret = s.chars >= 8 && ((letter && digit) || other);
  return s;
}

std::string_view carried_form(std::string_view value) {
  auto edge = [](char c) { return c == '"' || c == '\'' || c == '`' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!value.empty() && edge(value.front())) value.remove_prefix(1);
  while (!value.empty() && edge(value.back())) value.remove_suffix(1);
  return value;
}

namespace {

// Whether the work should end here: `stop` is asked on every 4096th step.
bool should_stop(const LiteralSet::Stop& stop, uint64_t& steps) {
  return stop && (++steps & 4095) == 0 && stop();
}

}  // namespace

LiteralSet::LiteralSet(const std::vector<std::string_view>& texts, const Stop& stop) : nodes_(1) {
  uint64_t steps = 0;
  for (uint32_t i = 0; i < texts.size(); ++i) {
    if (should_stop(stop, steps)) {
      stopped_ = true;
      return;
    }
    if (texts[i].empty() || !utf8::is_valid(texts[i])) continue;
    add(texts[i], i, false);
    // A word that begins with the Arabic article is also written without the
    // article's alif after the preposition ل (الشارقة in للشارقة).
    std::string_view t = texts[i];
    if (t.starts_with("\u0627\u0644") && t.size() > 4 && reach_of(shape_of(t)) == kWhole) add(t.substr(2), i, true);
  }
  link(stop);
  if (!stopped_) index_prefixes();
}

void LiteralSet::add(std::string_view text, uint32_t index, bool elided) {
  Reach reach = reach_of(shape_of(text));
  bool open = reach == kWhole && open_ended(text);
  std::string t = with_breaks(text, !open && (reach == kWhole || reach == kNumber));
  // Stored backwards: a scan from the end of a text then reads, at each
  // place, the longest text that begins there.
  int32_t at = 0;
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    auto c = static_cast<unsigned char>(*it);
    int32_t to = child(at, c);
    if (to < 0) {
      to = static_cast<int32_t>(nodes_.size());
      Node n;
      n.depth = nodes_[at].depth + 1;
      nodes_.push_back(std::move(n));
      auto& next = nodes_[at].next;
      next.insert(std::upper_bound(next.begin(), next.end(), std::pair{c, INT32_MAX}), {c, to});
    }
    at = to;
  }
  // Two equal texts: the first keeps the place.
  auto entry = static_cast<int32_t>(entries_.size());
  int32_t& slot = open ? nodes_[at].own_open : nodes_[at].longest[reach];
  if (slot >= 0) return;
  slot = entry;
  entries_.push_back({std::string(text), index, static_cast<uint8_t>(reach), open, elided});
}

void LiteralSet::link(const Stop& stop) {
  // Breadth first, so that every fail link points at a node already done.
  std::deque<int32_t> queue;
  for (const auto& [c, to] : nodes_[0].next) queue.push_back(to);
  uint64_t steps = 0;
  while (!queue.empty()) {
    if (should_stop(stop, steps)) {
      stopped_ = true;
      return;
    }
    int32_t at = queue.front();
    queue.pop_front();
    Node& node = nodes_[at];
    const Node& fail = nodes_[node.fail];
    for (size_t r = 0; r < node.longest.size(); ++r)
      if (node.longest[r] < 0) node.longest[r] = fail.longest[r];
    node.open_node = node.own_open >= 0 ? at : fail.open_node;
    for (const auto& [c, to] : nodes_[at].next) {
      int32_t f = nodes_[at].fail;
      while (f > 0 && child(f, c) < 0) f = nodes_[f].fail;
      int32_t via = child(f, c);
      nodes_[to].fail = via >= 0 && via != to ? via : 0;
      queue.push_back(to);
    }
  }
}

namespace {

uint32_t prefix_at(const char* p) {
  uint32_t key;
  std::memcpy(&key, p, sizeof key);
  return key;
}

// The first two bytes of a text, as the bit of the screen that stands for them.
uint32_t pair_at(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 8 | static_cast<unsigned char>(p[1]);
}

// Whether a break would follow the text that ends at `end`: what comes
// there does not join its last character.
bool break_after(std::string_view text, size_t end) {
  Char last = char_before(text, end);
  return !last.word || !joined(last, char_at(text, end));
}

}  // namespace

void LiteralSet::index_prefixes() {
  for (const auto& e : entries_)
    if (e.length() < 4) return;
  prefix_bits_.assign(1 << 10, 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint32_t key = prefix_at(entries_[i].bytes.data());
    uint32_t h = pair_at(entries_[i].bytes.data());
    prefix_bits_[h >> 6] |= uint64_t{1} << (h & 63);
    prefix_order_.emplace_back(key, static_cast<int32_t>(i));
  }
  // By first four bytes, then longest first.
  std::stable_sort(prefix_order_.begin(), prefix_order_.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries_[a.second].length() > entries_[b.second].length();
  });
  // The scan slides a window as long as the shortest entry (at most 64
  // bytes) and reads the two bytes that end it: how far it may slide before
  // those two bytes could end the first bytes of an entry.
  window_ = 64;
  for (const auto& e : entries_) window_ = std::min<size_t>(window_, e.length());
  slide_.assign(1 << 16, static_cast<uint8_t>(window_ - 1));
  for (const auto& e : entries_) {
    for (size_t j = 0; j + 2 <= window_; ++j) {
      uint8_t& s = slide_[pair_at(e.bytes.data() + j)];
      s = std::min(s, static_cast<uint8_t>(window_ - 2 - j));
    }
  }
}

int32_t LiteralSet::child(int32_t state, unsigned char c) const {
  const auto& next = nodes_[state].next;
  auto it = std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char b) { return e.first < b; });
  return it != next.end() && it->first == c ? it->second : -1;
}

int32_t LiteralSet::step(int32_t state, unsigned char c) const {
  for (;;) {
    int32_t to = child(state, c);
    if (to >= 0) return to;
    if (state == 0) return 0;
    state = nodes_[state].fail;
  }
}

int32_t LiteralSet::choose(std::string_view text, size_t at, const Matched& matched) const {
  // Of each reach, the longest text beginning here that ends where it may;
  // the longest of them that may begin here too. A whole word may not when
  // it begins a word that goes on before it.
  Char here = char_at(text, at);
  int glued_memo = -1;
  auto glued = [&] {
    if (glued_memo < 0) glued_memo = here.word && joined(char_before(text, at), here) && !attached_before(text, here);
    return glued_memo == 1;
  };
  auto begins_here = [&](const Entry& e) { return e.elided ? after_lam(text, here) : !glued(); };
  int32_t best = -1;
  auto longer = [&](int32_t e) { return best < 0 || entries_[e].length() > entries_[best].length(); };
  for (size_t r = 0; r < matched.longest.size(); ++r) {
    int32_t e = matched.longest[r];
    if (e < 0 || !longer(e)) continue;
    if ((r == kWhole || r == kNumber) && !begins_here(entries_[e])) continue;
    if ((r == kNumber || r == kLongNumber) && !number_apart(text, at, at + entries_[e].length())) continue;
    best = e;
  }
  // Then the words whose end is looked at, longest first.
  for (int32_t e : matched.open) {
    if (e < 0 || !longer(e)) break;
    size_t end = at + entries_[e].length();
    if (begins_here(entries_[e]) && attached_after(text, end, char_before(text, end))) return e;
  }
  return best;
}

std::vector<LiteralSet::Found> LiteralSet::find_by_automaton(std::string_view text, const Stop& stop) const {
  std::vector<Found> starts;
  // The end of the text is a break.
  int32_t state = step(0, kBreak);
  uint64_t steps = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (should_stop(stop, steps)) break;
    auto c = static_cast<unsigned char>(text[i]);
    state = step(state, c);
    if ((c & 0xC0) == 0x80) continue;  // within a character: no text begins here
    Char here = char_at(text, i);
    if (!here.word) state = step(state, kBreak);
    const Node& node = nodes_[state];
    Matched matched;
    matched.longest = node.longest;
    size_t open = 0;
    for (int32_t n = node.open_node; n > 0 && open < matched.open.size(); n = nodes_[nodes_[n].fail].open_node)
      matched.open[open++] = nodes_[n].own_open;
    int32_t best = choose(text, i, matched);
    if (best >= 0) starts.push_back({i, entries_[best].length(), entries_[best].text});
    // The break between two words, read after the first character of the
    // later one (a text that begins there has been read).
    if (here.word) {
      Char before = char_before(text, i);
      if (before.start != kNone && break_between(before, here)) state = step(state, kBreak);
    }
  }
  std::reverse(starts.begin(), starts.end());
  return starts;
}

bool LiteralSet::find_by_prefix(std::string_view text, std::vector<Found>& starts, const Stop& stop) const {
  const size_t n = text.size();
  // What checking the places a text begins may cost before the automaton
  // takes over: a few times the text's length.
  const uint64_t budget = 8 * uint64_t{n} + 65536;
  uint64_t work = 0;
  const size_t m = window_;
  const uint8_t* slide = slide_.data();
  const uint64_t* bits = prefix_bits_.data();
  // `end` is where the two bytes that end the window begin; a window whose
  // two last bytes end no entry's first bytes is passed over whole.
  uint64_t steps = 0;
  for (size_t end = m - 2; end + 2 <= n;) {
    if (should_stop(stop, steps)) break;
    uint8_t s = slide[pair_at(text.data() + end)];
    if (s > 0) {
      end += s;
      continue;
    }
    size_t i = end - (m - 2);
    ++end;
    uint32_t h = pair_at(text.data() + i);
    if (!((bits[h >> 6] >> (h & 63)) & 1)) continue;
    uint32_t key = prefix_at(text.data() + i);
    auto bucket = std::lower_bound(prefix_order_.begin(), prefix_order_.end(), key,
                                   [](const auto& p, uint32_t k) { return p.first < k; });
    if (bucket == prefix_order_.end() || bucket->first != key) continue;
    Matched matched;
    size_t open = 0;
    for (; bucket != prefix_order_.end() && bucket->first == key; ++bucket) {
      int32_t e = bucket->second;
      const Entry& entry = entries_[e];
      if (entry.length() > n - i) continue;
      work += entry.length();
      if (work > budget) return false;
      if (std::memcmp(text.data() + i, entry.bytes.data(), entry.length()) != 0) continue;
      if (entry.open) {
        if (open < matched.open.size()) matched.open[open++] = e;
        continue;
      }
      // As stored, a whole word or short number holds the break after it.
      bool closed = entry.reach == kWhole || entry.reach == kNumber;
      if (matched.longest[entry.reach] >= 0 || (closed && !break_after(text, i + entry.length()))) continue;
      matched.longest[entry.reach] = e;
    }
    int32_t best = choose(text, i, matched);
    if (best >= 0) starts.push_back({i, entries_[best].length(), entries_[best].text});
  }
  return true;
}

std::vector<LiteralSet::Found> LiteralSet::find(std::string_view text, Search how, const Stop& stop) const {
  std::vector<Found> starts;
  if (empty()) return starts;
  if (how != Search::kAuto || prefix_bits_.empty() || !find_by_prefix(text, starts, stop))
    starts = find_by_automaton(text, stop);
  // By start now; taken from the left, each where no earlier one reaches.
  size_t kept = 0;
  size_t furthest = 0;
  for (const auto& f : starts) {
    if (kept > 0 && f.start < furthest) continue;
    furthest = f.start + f.length;
    starts[kept++] = f;
  }
  starts.resize(kept);
  return starts;
}

}  // namespace zv::services::privacy_filter
