#include "services/privacy_filter/literals.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "services/privacy_filter/normal_form.h"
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
  kStart = 4,       // a name: where it begins a word, any ending after it
};

// A letter's script as the matcher tells scripts apart: Unicode's, with Han,
// kana and Bopomofo as one (Japanese and Chinese run them together in one
// word), a combining mark of no script of its own as kInherited (it goes
// with what it stands beside), and a character common to several scripts
// as the one it belongs with: ー with kana, the tatweel with Arabic; one
// common to all (a digit, a mathematical letter) as Latin.
constexpr uint32_t kInherited = USCRIPT_INHERITED;

uint32_t common_script(uint32_t cp) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode scripts[16];
  int n = uscript_getScriptExtensions(static_cast<UChar32>(cp), scripts, 16, &err);
  if (U_FAILURE(err) || n <= 0) return USCRIPT_LATIN;
  for (int i = 0; i < n; ++i) {
    UScriptCode s = scripts[i];
    if (s == USCRIPT_HAN || s == USCRIPT_HIRAGANA || s == USCRIPT_KATAKANA || s == USCRIPT_BOPOMOFO) return USCRIPT_HAN;
    if (s == USCRIPT_ARABIC) return USCRIPT_ARABIC;
  }
  return scripts[0] == USCRIPT_COMMON || scripts[0] == USCRIPT_INHERITED ? USCRIPT_LATIN : scripts[0];
}

uint32_t script_of(uint32_t cp) {
  if (cp < 0x80) return USCRIPT_LATIN;
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode s = uscript_getScript(static_cast<UChar32>(cp), &err);
  if (U_FAILURE(err)) return USCRIPT_UNKNOWN;
  switch (s) {
    case USCRIPT_COMMON: return common_script(cp);
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_BOPOMOFO: return USCRIPT_HAN;
    default: return s;
  }
}

// The scripts written without spaces between words: in them a name runs on
// into the words around it.
bool unspaced_script(uint32_t script) {
  switch (script) {
    case USCRIPT_HAN: case USCRIPT_YI: case USCRIPT_THAI: case USCRIPT_LAO: case USCRIPT_KHMER:
    case USCRIPT_MYANMAR: case USCRIPT_TIBETAN: case USCRIPT_TAI_LE: case USCRIPT_NEW_TAI_LUE: case USCRIPT_LANNA:
    case USCRIPT_TAI_VIET: case USCRIPT_BALINESE: case USCRIPT_JAVANESE: return true;
    default: return false;
  }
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

// Whether two neighbours belong to one word: both letters, digits or marks
// of one script (a combining mark of no script goes with what it stands
// beside; an Indic vowel sign or virama is of its letter's script).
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
    if (before.start == kNone || !joined(before, at)) break;
    if (before.script != first.script && before.script != kInherited) break;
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

// The prepositions Amharic and Tigrinya write onto the next word: Amharic's
// በ ለ የ ከ ወደ ስለ እንደ እስከ (in, for, of, from, towards, about, like,
// until) and Tigrinya's ብ ን (by, for).
constexpr std::u32string_view kEthiopicPrefixes[] = {U"በ",  U"ለ",   U"የ",   U"ከ", U"ወደ",
                                                     U"ስለ", U"እንደ", U"እስከ", U"ብ", U"ን"};

// Whether `run` is made of at most `left` of those prepositions.
bool ethiopic_prefixes(std::u32string_view run, int left) {
  if (run.empty()) return true;
  if (left == 0) return false;
  for (auto p : kEthiopicPrefixes)
    if (run.starts_with(p) && ethiopic_prefixes(run.substr(p.size()), left - 1)) return true;
  return false;
}

// Whether the letters of one word before `first` (an Ethiopic letter) are
// up to two of the prepositions written onto it: ለአበበ, የአበበ, በየቀኑ.
bool after_ethiopic_prefix(std::string_view text, const Char& first) {
  auto run = letters_before(text, first, 6, [](uint32_t) { return false; });
  return run && !run->empty() && ethiopic_prefixes(*run, 2);
}

// Whether `first` begins a word although letters of its script come before
// it: those letters are what the language writes onto the next word.
bool attached_before(std::string_view text, const Char& first) {
  switch (first.script) {
    case USCRIPT_ARABIC: return after_arabic_prefix(text, first);
    case USCRIPT_HEBREW: return after_hebrew_prefix(text, first);
    case USCRIPT_ETHIOPIC: return after_ethiopic_prefix(text, first);
    default: return false;
  }
}

Reach reach_of(const TextShape& shape) {
  // A long number (an account, a card, a phone) is no word of the user's.
  if (shape.number) return shape.secret || shape.chars >= 8 ? kLongNumber : kNumber;
  if (shape.secret || shape.unspaced) return kAnywhere;
  return shape.name ? kStart : kWhole;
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

// Whether `text` is shaped like an e-mail address: one @ between a local
// part and a dotted domain, no blank, colon or slash.
bool email_shaped(std::string_view text) {
  size_t at = text.find('@');
  if (at == 0 || at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
  if (text.find_first_of(" \t:/") != std::string_view::npos) return false;
  std::string_view domain = text.substr(at + 1);
  size_t dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && domain.back() != '.';
}

// Whether a letter is a lower-case one where a name would begin with a
// capital. Georgian's letters count as without case: its capitals are
// written only in headings, never to begin a name.
bool lower_case_letter(uint32_t cp) { return u_islower(static_cast<UChar32>(cp)) && script_of(cp) != USCRIPT_GEORGIAN; }

// Whether a name is one word of letters that begins with a capital (Mark,
// Will, Prod): such a word may be an ordinary one too, which a sentence
// writes in lower case or with an ending of its own (market, willing).
bool one_capitalised_word(std::string_view text) {
  bool first = true;
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = utf8::next_scalar(text, pos);
    if (!is_letter_or_digit(cp) || is_decimal_digit(cp)) return false;
    if (first && script_of(cp) != kInherited) {
      if (!u_isupper(static_cast<UChar32>(cp)) && !u_istitle(static_cast<UChar32>(cp))) return false;
      first = false;
    }
  }
  return !first;
}

// Whether a one-word name found at [start, end) of `text` stands in a case
// it is matched in: in capitals (MARK), or with the capitals and lower-case
// letters of its own (Mark); and the rest of the word after it, an
// ending, in the case of its last letter (Markin, MARKIN, not MARKet).
bool keeps_case(std::string_view text, size_t start, size_t end, const CaseBound& name) {
  std::string_view occurrence = text.substr(start, end - start);
  // As written: its own case, read without ICU.
  std::string found = occurrence == name.written ? name.cases : letter_cases(occurrence);
  if (found.find('l') != std::string::npos && found != name.cases) return false;
  const bool capitals = found.empty() || found.back() == 'U';
  Char last = char_before(text, end);
  // A few letters of an ending tell its case.
  for (size_t pos = end, read = 0; last.start != kNone && read < 16; ++read) {
    Char next = char_at(text, pos);
    if (next.start == kNone || !joined(last, next)) break;
    auto c = static_cast<UChar32>(next.cp);
    bool upper = u_isupper(c) || u_istitle(c);
    bool lower = u_islower(c) && u_toupper(c) != c;
    if ((upper && !capitals) || (lower && capitals)) return false;
    last = next;
    pos = next.end();
  }
  return true;
}

// What a name holds besides letters and blanks: Jean-Pierre, O'Brien,
// N’Diaye, St. John.
bool name_mark(uint32_t cp) { return cp == '-' || cp == '\'' || cp == 0x2019 || cp == '.'; }

}  // namespace

TextShape shape_of(std::string_view text) {
  TextShape s;
  bool letter = false, digit = false, other = false, spaced = false, number = true, syllabic = true, blank = false;
  bool marks_of_names = true;
  std::optional<bool> lower_first;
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
      if (is_blank(cp)) {
        blank = true;
      } else {
        other = true;
        if (!name_mark(cp)) marks_of_names = false;
      }
      continue;
    }
    s.letter_or_digit = true;
    uint32_t script = script_of(cp);
    if (!is_decimal_digit(cp)) {
      letter = true;
      if (!lower_first && script != kInherited) lower_first = lower_case_letter(cp);
    }
    if (!unspaced_script(script) && script != kInherited) spaced = true;
    if (script != USCRIPT_HANGUL && script != USCRIPT_ETHIOPIC && script != kInherited) syllabic = false;
  }
  s.number = number && s.digits > 0;
  s.unspaced = letter && !spaced;
  s.syllabic = letter && syllabic;
  s.secret = s.chars >= 8 && ((letter && digit) || other);
  bool word = letter && !s.number && !s.secret && !s.unspaced;
  // A code (AB1234) keeps to the whole-word rule: a name has no digit.
  s.name = word && !digit && (blank || !lower_first.value_or(true));
  // An address's or a password's case is part of it, but not an e-mail's
  // nor a name's held as a secret for its marks (Jean-Pierre Dupont); a
  // word of a script without spaces has none, but forms of its own (ﾀﾅｶ).
  bool name_like = s.secret && letter && !digit && marks_of_names;
  s.any_case = word || s.unspaced || name_like || (s.secret && email_shaped(text));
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

LiteralSet::LiteralSet(const std::vector<std::string_view>& texts, const Stop& stop, const std::vector<bool>& whole) {
  uint64_t steps = 0;
  for (uint32_t i = 0; i < texts.size(); ++i) {
    if (should_stop(stop, steps)) {
      stopped_ = true;
      return;
    }
    std::string_view t = texts[i];
    if (t.empty() || !utf8::is_valid(t)) continue;
    TextShape shape = shape_of(t);
    Reach reach = reach_of(shape);
    if (reach == kStart && i < whole.size() && whole[i]) reach = kWhole;
    Matcher& matcher = shape.any_case ? folded_ : exact_;
    std::string bytes = shape.any_case ? normal_form(t) : std::string(t);
    // Nothing but what the normal form leaves out (soft hyphens) is nothing.
    if (bytes.empty()) continue;
    if (shape.name && one_capitalised_word(t)) {
      case_of_.resize(texts.size());
      case_of_[i] = {std::string(t), letter_cases(t)};
    }
    matcher.add(bytes, i, reach, false);
    if (reach != kStart) continue;
    // A word that begins with the Arabic article is also written without the
    // article's alif after the preposition ل (الشارقة in للشارقة).
    if (bytes.starts_with("\u0627\u0644") && bytes.size() > 4)
      matcher.add(std::string_view(bytes).substr(2), i, reach, true);
    // Hungarian lengthens a name's last a or e before the ending it writes
    // onto it: Boglárka, Boglárkának; Emese, Emesének.
    if (bytes.ends_with('a') || bytes.ends_with('e'))
      matcher.add(bytes.substr(0, bytes.size() - 1) + (bytes.back() == 'a' ? "\u00E1" : "\u00E9"), i, reach, false);
  }
  exact_.finish(stop, steps);
  folded_.finish(stop, steps);
}

void LiteralSet::Matcher::add(std::string_view text, uint32_t index, uint8_t reach, bool elided) {
  std::string t = with_breaks(text, reach == kWhole || reach == kNumber);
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
  int32_t& slot = nodes_[at].longest[reach];
  if (slot >= 0) return;
  slot = entry;
  entries_.push_back({std::string(text), index, reach, elided});
  longest_ = std::max(longest_, text.size());
}

void LiteralSet::Matcher::finish(const Stop& stop, uint64_t& steps) {
  link(stop, steps);
  if (!stopped_) index_prefixes();
}

void LiteralSet::Matcher::link(const Stop& stop, uint64_t& steps) {
  // Breadth first, so that every fail link points at a node already done.
  std::deque<int32_t> queue;
  for (const auto& [c, to] : nodes_[0].next) queue.push_back(to);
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

void LiteralSet::Matcher::index_prefixes() {
  if (entries_.empty()) return;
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

int32_t LiteralSet::Matcher::child(int32_t state, unsigned char c) const {
  const auto& next = nodes_[state].next;
  auto it = std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char b) { return e.first < b; });
  return it != next.end() && it->first == c ? it->second : -1;
}

int32_t LiteralSet::Matcher::step(int32_t state, unsigned char c) const {
  for (;;) {
    int32_t to = child(state, c);
    if (to >= 0) return to;
    if (state == 0) return 0;
    state = nodes_[state].fail;
  }
}

int32_t LiteralSet::Matcher::choose(std::string_view text, size_t at, const Longest& longest) const {
  // Of each reach, the longest text beginning here that ends where it may;
  // the longest of them that may begin here too. A word or a name may not
  // where a word goes on before it.
  Char here = char_at(text, at);
  int glued_memo = -1;
  auto glued = [&] {
    if (glued_memo < 0) glued_memo = here.word && joined(char_before(text, at), here) && !attached_before(text, here);
    return glued_memo == 1;
  };
  auto begins_here = [&](const Entry& e) { return e.elided ? after_lam(text, here) : !glued(); };
  int32_t best = -1;
  for (size_t r = 0; r < longest.size(); ++r) {
    int32_t e = longest[r];
    if (e < 0 || (best >= 0 && entries_[e].length() <= entries_[best].length())) continue;
    if ((r == kWhole || r == kNumber || r == kStart) && !begins_here(entries_[e])) continue;
    if ((r == kNumber || r == kLongNumber) && !number_apart(text, at, at + entries_[e].length())) continue;
    best = e;
  }
  return best;
}

std::vector<LiteralSet::Found> LiteralSet::Matcher::find_by_automaton(std::string_view text, const Stop& stop) const {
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
    int32_t best = choose(text, i, nodes_[state].longest);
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

bool LiteralSet::Matcher::find_by_prefix(std::string_view text, std::vector<Found>& starts, const Stop& stop) const {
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
    Longest longest{-1, -1, -1, -1, -1};
    for (; bucket != prefix_order_.end() && bucket->first == key; ++bucket) {
      int32_t e = bucket->second;
      const Entry& entry = entries_[e];
      if (entry.length() > n - i) continue;
      work += entry.length();
      if (work > budget) return false;
      if (std::memcmp(text.data() + i, entry.bytes.data(), entry.length()) != 0) continue;
      // As stored, a whole word or short number holds the break after it.
      bool closed = entry.reach == kWhole || entry.reach == kNumber;
      if (longest[entry.reach] >= 0 || (closed && !break_after(text, i + entry.length()))) continue;
      longest[entry.reach] = e;
    }
    int32_t best = choose(text, i, longest);
    if (best >= 0) starts.push_back({i, entries_[best].length(), entries_[best].text});
  }
  return true;
}

std::vector<LiteralSet::Found> LiteralSet::Matcher::starts(std::string_view text, Search how,
                                                           const Stop& stop) const {
  std::vector<Found> starts;
  if (empty()) return starts;
  if (how != Search::kAuto || prefix_bits_.empty() || !find_by_prefix(text, starts, stop))
    starts = find_by_automaton(text, stop);
  return starts;
}

std::vector<LiteralSet::Found> LiteralSet::find_folded(std::string_view text, Search how, const Stop& stop) const {
  // A long text is put in its normal form a piece at a time, each with as
  // much of the text around it as a match there looks at before its start
  // and reaches after it in the normal form (a run of blanks, or of letters
  // whose form is shorter, reaches further in the text): the copy stays
  // small enough for its memory to be reused, not taken anew page by page.
  constexpr size_t kPiece = 64 * 1024;
  constexpr size_t kAround = 256;
  const size_t reach = folded_.longest() + kAround;
  std::vector<Found> found;
  NormalText normal;
  for (size_t from = 0; from < text.size();) {
    // Making a piece's form is work of its own: asked before each.
    if (stop && stop()) break;
    size_t to = normal_boundary(text, from + kPiece);
    size_t lo = from > kAround ? normal_boundary(text, from - kAround) : 0;
    normal.reset(lo);
    normal.append(text, lo, to);
    const size_t piece_end = normal.text().size();
    for (size_t hi = to, step = 3 * folded_.longest() + kAround;
         hi < text.size() && normal.text().size() < piece_end + reach; step *= 2) {
      size_t next = normal_boundary(text, hi + step);
      normal.append(text, hi, next);
      hi = next;
    }
    for (const auto& m : folded_.starts(normal.text(), how, stop)) {
      size_t start = normal.original_start(m.start);
      if (start < from) continue;
      if (start >= to) break;
      size_t end = normal.original_end(m.start + m.length);
      if (m.text < case_of_.size() && !case_of_[m.text].cases.empty() && !keeps_case(text, start, end, case_of_[m.text]))
        continue;
      found.push_back({start, end - start, m.text});
    }
    from = to;
  }
  return found;
}

std::vector<LiteralSet::Found> LiteralSet::find(std::string_view text, Search how, const Stop& stop) const {
  if (empty()) return {};
  std::vector<Found> starts = exact_.starts(text, how, stop);
  if (!folded_.empty()) {
    std::vector<Found> more = find_folded(text, how, stop);
    // One list by start; of two that begin at one place, the longer.
    std::vector<Found> both;
    both.reserve(starts.size() + more.size());
    size_t a = 0, b = 0;
    while (a < starts.size() || b < more.size()) {
      if (b == more.size() || (a < starts.size() && starts[a].start < more[b].start)) {
        both.push_back(starts[a++]);
      } else if (a == starts.size() || more[b].start < starts[a].start) {
        both.push_back(more[b++]);
      } else {
        both.push_back(more[b].length > starts[a].length ? more[b] : starts[a]);
        ++a, ++b;
      }
    }
    starts = std::move(both);
  }
  // By start now; taken from the left, each that reaches past the earlier
  // ones.
  size_t kept = 0;
  size_t furthest = 0;
  for (const auto& f : starts) {
    if (kept > 0 && f.start + f.length <= furthest) continue;
    furthest = f.start + f.length;
    starts[kept++] = f;
  }
  starts.resize(kept);
  return starts;
}

}  // namespace zv::services::privacy_filter
