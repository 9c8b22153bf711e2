#include "services/privacy_filter/literals.h"

#include <algorithm>
#include <deque>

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
};

Char char_of(uint32_t cp, size_t start) {
  bool word = is_letter_or_digit(cp);
  return {start, cp, word, word ? script_of(cp) : 0};
}

// The character that begins at `pos`.
Char char_at(std::string_view text, size_t pos) {
  uint32_t cp = 0;
  if (pos >= text.size() || utf8::decode_at(text, pos, cp) == 0) return {};
  return char_of(cp, pos);
}

// The character that ends right before `pos`.
Char char_before(std::string_view text, size_t pos) {
  if (pos == 0) return {};
  size_t at = pos - 1;
  while (at > 0 && pos - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  uint32_t cp = 0;
  if (utf8::decode_at(text, at, cp) != pos - at) return {};
  return char_of(cp, at);
}

// Whether two neighbours belong to one word: both letters or digits, of one
// script (a combining mark goes with what it stands beside).
bool joined(const Char& a, const Char& b) {
  return a.word && b.word && (a.script == b.script || a.script == kInherited || b.script == kInherited);
}

// Whether a break mark stands before `c`, after `before`: where a word
// ends or a character that is not a letter or digit comes.
bool break_between(const Char& before, const Char& c) { return !c.word || (before.word && !joined(before, c)); }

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

// Whether the letters of one word before `first` (an Arabic letter) are the
// prefixes Arabic writes attached to the next word: a conjunction (و ف), a
// preposition (ب ك ل), the article (ال), or ل with the article (لل), in that
// order, each at most once, a tatweel anywhere between.
bool after_arabic_prefix(std::string_view text, const Char& first) {
  constexpr size_t kLongest = 8;  // "وبال" with tatweels, and some slack
  std::u32string run;
  Char at = first;
  for (;;) {
    Char before = char_before(text, at.start);
    if (before.start == kNone || !joined(before, at) || before.script != kArabic) break;
    if (run.size() == kLongest) return false;
    if (before.cp != U'\u0640') run.insert(run.begin(), static_cast<char32_t>(before.cp));
    at = before;
  }
  std::u32string_view rest(run);
  if (rest.empty()) return false;
  if (rest.front() == U'\u0648' || rest.front() == U'\u0641') rest.remove_prefix(1);
  if (rest.starts_with(U"\u0644\u0644")) return rest.size() == 2;
  if (!rest.empty() && (rest.front() == U'\u0628' || rest.front() == U'\u0643' || rest.front() == U'\u0644'))
    rest.remove_prefix(1);
  return rest.empty() || rest == U"\u0627\u0644";
}

Reach reach_of(const TextShape& shape) {
  // A long number (an account, a card, a phone) is no word of the user's.
  if (shape.number) return shape.secret || shape.chars >= 8 ? kLongNumber : kNumber;
  return shape.secret || shape.unspaced ? kAnywhere : kWhole;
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
    Char c = char_of(cp, pos);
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
  bool letter = false, digit = false, other = false, spaced = false, number = true;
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
      other = true;
      continue;
    }
    s.letter_or_digit = true;
    if (!is_decimal_digit(cp)) letter = true;
    uint32_t script = script_of(cp);
    if (script != kCjk && script != kThai && script != kInherited) spaced = true;
  }
  s.number = number && s.digits > 0;
  s.unspaced = letter && !spaced;
  s.secret = s.chars >= 8 && ((letter && digit) || other);
  return s;
}

std::string_view carried_form(std::string_view value) {
  auto edge = [](char c) { return c == '"' || c == '\'' || c == '`' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!value.empty() && edge(value.front())) value.remove_prefix(1);
  while (!value.empty() && edge(value.back())) value.remove_suffix(1);
  return value;
}

LiteralSet::LiteralSet(const std::vector<std::string_view>& texts)
    : nodes_(1), lengths_(texts.size(), 0) {
  for (uint32_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty() || !utf8::is_valid(texts[i])) continue;
    Reach reach = reach_of(shape_of(texts[i]));
    std::string t = with_breaks(texts[i], reach == kWhole || reach == kNumber);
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
    if (nodes_[at].longest[reach] < 0) nodes_[at].longest[reach] = static_cast<int32_t>(i);
    lengths_[i] = static_cast<uint32_t>(texts[i].size());
  }
  // Breadth first, so that every fail link points at a node already done.
  std::deque<int32_t> queue;
  for (const auto& [c, to] : nodes_[0].next) queue.push_back(to);
  while (!queue.empty()) {
    int32_t at = queue.front();
    queue.pop_front();
    for (size_t r = 0; r < nodes_[at].longest.size(); ++r)
      if (nodes_[at].longest[r] < 0) nodes_[at].longest[r] = nodes_[nodes_[at].fail].longest[r];
    for (const auto& [c, to] : nodes_[at].next) {
      int32_t f = nodes_[at].fail;
      while (f > 0 && child(f, c) < 0) f = nodes_[f].fail;
      int32_t via = child(f, c);
      nodes_[to].fail = via >= 0 && via != to ? via : 0;
      queue.push_back(to);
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

std::vector<LiteralSet::Found> LiteralSet::find(std::string_view text) const {
  std::vector<Found> starts;
  if (empty()) return starts;
  // The end of the text is a break.
  int32_t state = step(0, kBreak);
  for (size_t i = text.size(); i-- > 0;) {
    auto c = static_cast<unsigned char>(text[i]);
    state = step(state, c);
    if ((c & 0xC0) == 0x80) continue;  // within a character: no text begins here
    Char here = char_at(text, i);
    if (!here.word) state = step(state, kBreak);
    // Of each reach, the longest text beginning here that ends where it
    // may; the longest of them that may begin here too. A whole word may
    // not when it begins a word that goes on before it.
    const auto& longest = nodes_[state].longest;
    Char before;
    bool before_read = false;
    auto glued = [&] {
      if (!before_read) before = char_before(text, i);
      before_read = true;
      return here.word && joined(before, here) && !(here.script == kArabic && after_arabic_prefix(text, here));
    };
    int32_t best = -1;
    for (size_t r = 0; r < longest.size(); ++r) {
      int32_t t = longest[r];
      if (t < 0 || (best >= 0 && lengths_[t] <= lengths_[best])) continue;
      if ((r == kWhole || r == kNumber) && glued()) continue;
      if ((r == kNumber || r == kLongNumber) && !number_apart(text, i, i + lengths_[t])) continue;
      best = t;
    }
    if (best >= 0) starts.push_back({i, lengths_[best], static_cast<uint32_t>(best)});
    // The break between two words, read after the first character of the
    // later one (a text that begins there has been read).
    if (here.word) {
      if (!before_read) before = char_before(text, i);
      if (before.start != kNone && break_between(before, here)) state = step(state, kBreak);
    }
  }
  // By start now; taken from the left, each where no earlier one reaches.
  std::reverse(starts.begin(), starts.end());
  std::vector<Found> found;
  size_t furthest = 0;
  for (const auto& f : starts) {
    if (!found.empty() && f.start < furthest) continue;
    furthest = f.start + f.length;
    found.push_back(f);
  }
  return found;
}

}  // namespace zv::services::privacy_filter
