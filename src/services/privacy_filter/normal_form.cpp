#include "services/privacy_filter/normal_form.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "base/utf8.h"

namespace zv::services::privacy_filter {

namespace {

const icu::Normalizer2* nfkc_casefold() {
  static const icu::Normalizer2* n = [] {
    UErrorCode err = U_ZERO_ERROR;
    return icu::Normalizer2::getNFKCCasefoldInstance(err);
  }();
  return n;
}

const icu::Normalizer2* nfkc() {
  static const icu::Normalizer2* n = [] {
    UErrorCode err = U_ZERO_ERROR;
    return icu::Normalizer2::getNFKCInstance(err);
  }();
  return n;
}

// The length of the UTF-8 character at `p` (before `end`) and its code
// point, or 0 where the bytes are not UTF-8.
size_t decode(const unsigned char* p, const unsigned char* end, uint32_t& cp) {
  auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  unsigned char b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF && cont(1)) {
    cp = (b & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
    cp = (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = (b & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

bool greek(uint32_t cp) { return (cp >= 0x0370 && cp <= 0x03FF) || (cp >= 0x1F00 && cp <= 0x1FFF); }

// A Greek letter without its accents, breathings, diaeresis and iota
// subscript: the first character of its canonical decomposition.
uint32_t greek_base(uint32_t cp) {
  static const std::array<char16_t, 0x100 + 0x90> table = [] {
    std::array<char16_t, 0x100 + 0x90> t{};
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    for (uint32_t c = 0; c < t.size(); ++c) {
      uint32_t at = c < 0x90 ? 0x0370 + c : 0x1F00 + (c - 0x90);
      icu::UnicodeString parts;
      bool decomposes = nfd != nullptr && nfd->getDecomposition(static_cast<UChar32>(at), parts) && !parts.isEmpty();
      UChar32 base = decomposes ? parts.char32At(0) : static_cast<UChar32>(at);
      t[c] = base <= 0xFFFF ? static_cast<char16_t>(base) : static_cast<char16_t>(at);
    }
    return t;
  }();
  return table[cp <= 0x03FF ? cp - 0x0370 : 0x90 + (cp - 0x1F00)];
}

// The apostrophes a name may be typed with (O’Brien, Oʼbrien, O´Brien).
bool apostrophe(uint32_t cp) {
  return cp == 0x2019 || cp == 0x2018 || cp == 0x201B || cp == 0x02BC || cp == 0x2032 || cp == 0x00B4 ||
         cp == 0x0060 || cp == 0xFF07;
}

// A character as the normal form reads it before ICU does.
uint32_t premapped(uint32_t cp) {
  if (cp < 0x80) return cp == '`' ? '\'' : cp;
  if (cp == 0x0130 || cp == 0x0131) return 'i';
  if (apostrophe(cp)) return '\'';
  if (greek(cp)) return greek_base(cp);
  return cp;
}

// What the normal form does with a character, asked of ICU once per
// character of the Basic Multilingual Plane and kept.
enum : uint8_t {
  kKnown = 1,
  kBoundary = 2,       // combines with nothing before it
  kSame = 4,           // standing alone, its form is itself
  kSimpleFold = 8,     // standing alone, its form is its simple case folding
  kDropped = 16,       // its form is nothing (a default-ignorable character)
  kOwnRule = 32,       // a blank, an apostrophe, a Turkish i, a Greek letter with accents
  kComposesBack = 64,  // may compose with what comes before it
};

uint8_t info_of(uint32_t cp) {
  const icu::Normalizer2* n = nfkc_casefold();
  uint8_t bits = kKnown;
  if (premapped(cp) != cp || utf8::is_white_space(cp)) bits |= kOwnRule;
  if (n == nullptr) return bits | kBoundary | kSame;
  if (n->hasBoundaryBefore(static_cast<UChar32>(cp))) bits |= kBoundary;
  if (u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NFKC_QUICK_CHECK) != UNORM_YES) bits |= kComposesBack;
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString alone(static_cast<UChar32>(cp));
  icu::UnicodeString form = n->normalize(alone, err);
  if (U_FAILURE(err) || form == alone) return bits | kSame;
  if (form.isEmpty()) return bits | kDropped;
  UChar32 folded = u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT);
  if (folded != static_cast<UChar32>(cp) && form == icu::UnicodeString(folded)) bits |= kSimpleFold;
  return bits;
}

// Filled as characters are met; two threads filling one entry write the same.
std::array<std::atomic<uint8_t>, 0x10000> g_info{};

uint8_t info(uint32_t cp) {
  if (cp >= 0x10000) return info_of(cp);
  uint8_t bits = g_info[cp].load(std::memory_order_relaxed);
  if (bits == 0) {
    bits = info_of(cp);
    g_info[cp].store(bits, std::memory_order_relaxed);
  }
  return bits;
}

// Whether the character at `at` combines with nothing before it (a byte
// that is not UTF-8 never does).
bool boundary_at(std::string_view text, size_t at) {
  if (at >= text.size() || static_cast<unsigned char>(text[at]) < 0x80) return true;
  uint32_t cp = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return decode(p + at, p + text.size(), cp) == 0 || (info(cp) & kBoundary) != 0;
}

// Appends the normal form of `seq` (UTF-8) as ICU makes it.
void append_normalized(std::string& out, std::string_view seq) {
  if (nfkc_casefold() == nullptr) {
    out += seq;
    return;
  }
  size_t at = out.size();
  UErrorCode err = U_ZERO_ERROR;
  icu::StringByteSink<std::string> sink(&out);
  nfkc_casefold()->normalizeUTF8(0, icu::StringPiece(seq.data(), static_cast<int32_t>(seq.size())), sink, nullptr,
                                 err);
  if (U_FAILURE(err)) out.resize(at), out += seq;
}

// Appends the form of `cp` standing alone (one premapped, not a blank).
void append_form(std::string& out, uint32_t cp) {
  uint8_t bits = info(cp);
  if (bits & kSame) {
    utf8::append(out, cp);
  } else if (bits & kSimpleFold) {
    utf8::append(out, static_cast<unsigned>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT)));
  } else if (!(bits & kDropped)) {
    std::string alone;
    utf8::append(alone, cp);
    append_normalized(out, alone);
  }
}

// Whether a character and those that combine with it are their own form:
// each is its own form alone, none composes with what comes before it, and
// their marks stand in canonical order.
bool already_normal(std::string_view text, size_t from, size_t to) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  uint8_t last_class = 0;
  for (size_t pos = from; pos < to;) {
    uint32_t cp = 0;
    size_t n = std::max<size_t>(1, decode(s + pos, s + to, cp));
    uint8_t bits = info(cp);
    if ((bits & (kSame | kOwnRule)) != kSame || (pos > from && (bits & kComposesBack))) return false;
    uint8_t cls = u_getCombiningClass(static_cast<UChar32>(cp));
    if (cls != 0 && cls < last_class) return false;
    last_class = cls;
    pos += n;
  }
  return true;
}

// An ASCII character's form: lower case, a blank as a space, ` as '.
constexpr std::array<char, 128> kAsciiForm = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    t[c] = static_cast<char>(blank ? ' ' : c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c == '`' ? '\'' : c);
  }
  return t;
}();

// Whether eight ASCII characters (little-endian in `word`) are their own
// form: none is a capital, a blank other than a space, a ` or a space after
// a space (`space_before`: the character before the first is one).
bool own_form(uint64_t word, bool space_before) {
  if constexpr (std::endian::native != std::endian::little) return false;
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  // The high bit of each byte: whether the byte is at least `lo`, or equal
  // to `c` (ASCII bytes only).
  auto at_least = [&](uint64_t lo) { return ((word | kHigh) - lo * kOnes) & kHigh; };
  auto equal = [&](uint64_t c) {
    uint64_t t = word ^ (c * kOnes);
    return ~(((t & ~kHigh) + ~kHigh) | t) & kHigh;
  };
  uint64_t capital = at_least('A') & ~at_least('Z' + 1);
  uint64_t control = at_least('\t') & ~at_least('\r' + 1);
  uint64_t space = equal(' ');
  uint64_t doubled = space & ((space << 8) | (space_before ? 0x80u : 0u));
  return (capital | control | equal('`') | doubled) == 0;
}

// Whether `n` ASCII characters are their own form, one at a time.
bool own_form(const unsigned char* s, size_t n, bool space_before) {
  for (size_t i = 0; i < n; ++i) {
    if (kAsciiForm[s[i]] != static_cast<char>(s[i]) || (s[i] == ' ' && space_before)) return false;
    space_before = s[i] == ' ';
  }
  return true;
}

// Where the run of ASCII that begins at `from` ends, eight bytes at a time.
size_t ascii_run_end(const unsigned char* s, size_t from, size_t to) {
  size_t q = from;
  for (uint64_t w; q + 8 <= to; q += 8) {
    std::memcpy(&w, s + q, sizeof w);
    if (w & 0x8080808080808080u) break;
  }
  while (q < to && s[q] < 0x80) ++q;
  return q;
}

size_t utf8_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

void NormalText::reset(size_t origin) {
  out_.clear();
  changes_.clear();
  origin_ = origin;
}

void NormalText::append(std::string_view text, size_t from, size_t to) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = s + to;
  out_.reserve(out_.size() + (to - from));
  // Characters that are their own form are copied a stretch at a time.
  size_t copy_from = from;
  auto copy_up_to = [&](size_t at) {
    if (at > copy_from) out_.append(text.data() + copy_from, at - copy_from);
  };
  // The character at `decoded_at`, when it was decoded already.
  uint32_t cp = 0;
  size_t n = 0;
  uint8_t bits = 0;
  size_t decoded_at = SIZE_MAX;
  auto decode_at = [&](size_t at) {
    n = decode(s + at, end, cp);
    bits = n > 0 ? info(cp) : 0;
    decoded_at = at;
  };
  for (size_t p = from; p < to;) {
    if (s[p] < 0x80) {
      // A run of ASCII, but its last character when what follows combines
      // with it (a blank stays a blank: what follows it begins afresh).
      size_t q = ascii_run_end(s, p, to);
      size_t last = q;
      if (q < to) {
        decode_at(q);
        if (n > 0 && !(bits & kBoundary) && kAsciiForm[s[q - 1]] != ' ') last = q - 1;
      }
      // A short one that is its own form (a space between words of another
      // script) stays in the stretch being copied.
      bool space_before = p > copy_from ? s[p - 1] == ' ' : !out_.empty() && out_.back() == ' ';
      if (last - p > 8 || !own_form(s + p, last - p, space_before)) {
        copy_up_to(p);
        ascii(s, p, last);
        copy_from = last;
      }
      p = last;
      if (p >= to) break;
    }
    if (decoded_at != p) decode_at(p);
    if (n == 0) {  // not UTF-8: kept as it is, a break either way
      ++p;
      continue;
    }
    // With the characters that combine with it; the next that does not is
    // decoded once.
    const uint32_t c = cp;
    const uint8_t c_bits = bits;
    const bool blank_here = (c_bits & kOwnRule) && utf8::is_white_space(c);
    size_t r = p + n;
    decoded_at = SIZE_MAX;
    while (r < to && s[r] >= 0x80 && !blank_here) {
      decode_at(r);
      if (n == 0 || (bits & kBoundary)) break;
      r += n;
      decoded_at = SIZE_MAX;
    }
    if (r > p + utf8_length(s[p]) || (c_bits & (kSame | kOwnRule)) != kSame) {
      copy_up_to(p);
      if (r > p + utf8_length(s[p])) run(text, p, r);
      else one(text, c, p, r);
      copy_from = r;
    }
    p = r;
  }
  copy_up_to(to);
}

void NormalText::ascii(const unsigned char* s, size_t from, size_t to) {
  size_t w = out_.size();
  out_.resize(w + (to - from));
  char* o = out_.data();
  bool space_before = w > 0 && o[w - 1] == ' ';
  for (size_t p = from; p < to;) {
    // Eight characters that are their own form (no capital, no blank but a
    // space after something else, no `) are copied as they are.
    if (p + 8 <= to) {
      uint64_t word;
      std::memcpy(&word, s + p, sizeof word);
      if (own_form(word, space_before)) {
        std::memcpy(o + w, &word, sizeof word);
        w += 8;
        p += 8;
        space_before = s[p - 1] == ' ';
        continue;
      }
    }
    for (size_t stop = std::min(p + 8, to); p < stop; ++p) {
      char c = kAsciiForm[s[p]];
      if (c == ' ' && space_before) {
        dropped(w, p, p + 1);
        continue;
      }
      o[w++] = c;
      space_before = c == ' ';
    }
  }
  out_.resize(w);
}

void NormalText::blank(size_t from, size_t to) {
  size_t at = out_.size();
  if (at > 0 && out_.back() == ' ') return dropped(at, from, to);
  out_.push_back(' ');
  if (to - from != 1) changes_.push_back({at, at + 1, from, to});
}

void NormalText::dropped(size_t at, size_t from, size_t to) {
  if (!changes_.empty()) {
    Change& last = changes_.back();
    if (last.norm_start == at && last.norm_end == at && last.orig_end == from) {
      last.orig_end = to;
      return;
    }
  }
  changes_.push_back({at, at, from, to});
}

void NormalText::one(std::string_view text, uint32_t cp, size_t from, size_t to) {
  uint32_t c = premapped(cp);
  if (utf8::is_white_space(c)) return blank(from, to);
  size_t at = out_.size();
  append_form(out_, c);
  // One character of as many bytes: its places are the text's.
  size_t made = out_.size() - at;
  if (made == to - from && utf8_length(static_cast<unsigned char>(out_[at])) == made) return;
  changed(from, to, at);
}

void NormalText::run(std::string_view text, size_t from, size_t to) {
  if (already_normal(text, from, to)) {
    out_.append(text.substr(from, to - from));
    return;
  }
  size_t at = out_.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  uint32_t first = 0;
  size_t pos = from + std::max<size_t>(1, decode(s + from, s + to, first));
  uint32_t starter = premapped(first);
  std::string seq;
  utf8::append(seq, starter);
  // A Greek letter's accents are what Greek capitals drop; a dot above an i
  // is the Turkish İ's, which is i.
  bool greek_letter = greek(first);
  bool dotted = starter == 'i' || starter == 'I';
  for (uint32_t c = 0; pos < to;) {
    size_t n = std::max<size_t>(1, decode(s + pos, s + to, c));
    bool accent = c >= 0x0300 && c <= 0x036F;
    if (!(greek_letter && accent) && !(dotted && c == 0x0307)) seq.append(text.substr(pos, n));
    pos += n;
  }
  if (seq.size() == utf8_length(static_cast<unsigned char>(seq[0]))) append_form(out_, starter);
  else append_normalized(out_, seq);
  if (std::string_view(out_).substr(at) == text.substr(from, to - from)) return;
  changed(from, to, at);
}

void NormalText::changed(size_t from, size_t to, size_t out_from) {
  changes_.push_back({out_from, out_.size(), from, to});
}

size_t NormalText::original_start(size_t at) const {
  // The last change that begins at or before `at`.
  auto it = std::upper_bound(changes_.begin(), changes_.end(), at,
                             [](size_t a, const Change& c) { return a < c.norm_start; });
  if (it == changes_.begin()) return origin_ + at;
  --it;
  if (at < it->norm_end) return it->orig_start;
  return it->orig_end + (at - it->norm_end);
}

size_t NormalText::original_end(size_t at) const {
  // The last change that begins before `at`.
  auto it = std::lower_bound(changes_.begin(), changes_.end(), at,
                             [](const Change& c, size_t a) { return c.norm_start < a; });
  if (it == changes_.begin()) return origin_ + at;
  --it;
  if (at < it->norm_end) return it->orig_end;
  return it->orig_end + (at - it->norm_end);
}

std::string normal_form(std::string_view text) {
  NormalText t;
  t.reset(0);
  t.append(text, 0, text.size());
  return t.text();
}

size_t normal_boundary(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  while (at < text.size() && (!utf8::is_char_boundary(text, at) || !boundary_at(text, at))) ++at;
  return at;
}

std::string letter_cases(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString form = nfkc() != nullptr ? nfkc()->normalize(s, err) : s;
  if (U_FAILURE(err)) form = s;
  std::string cases;
  for (int32_t i = 0; i < form.length();) {
    UChar32 c = form.char32At(i);
    i += U16_LENGTH(c);
    if (u_isupper(c) || u_istitle(c)) cases += 'U';
    else if (u_islower(c) && u_toupper(c) != c) cases += 'l';
  }
  return cases;
}

}  // namespace zv::services::privacy_filter
