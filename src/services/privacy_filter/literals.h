#pragma once
// Finds known texts in a text in one pass whatever their number: the values
// a chat's earlier turns and the request itself replaced, looked for
// wherever they appear again. A window as long as the shortest text slides
// over the text as far as its last two bytes allow, and each place a text
// may begin is checked by its first four bytes; where those checks would
// cost more than a few times the text, an Aho-Corasick automaton over bytes,
// run from the end of the text, reads it instead.
//
// Where an occurrence counts depends on the text's shape (shape_of):
// - an ordinary word, a name of letters and blanks, or a short number stands
//   whole only: at each of its two ends, the character inside and the one
//   outside do not join, where two characters join when both are letters or
//   digits (is_letter_or_digit) of one script. "en" stands whole in "LANG
//   en." but not in "when", "AB1234" not in "AB12345" nor in "ÅAB1234",
//   "Anna Berg" not in "Anna Bergmann", but "AB1234" does in "日AB1234" or
//   "жAB1234": a Latin letter or digit beside a letter of another script
//   ends a word, as Japanese, Chinese or Arabic text glues Latin words to its
//   own without a space. Words also stand whole where a language writes
//   short words onto them (attached_before, attached_after): Arabic after
//   its attached prefixes (و ف ب ك ل ال لل, tatweel or not; a value that
//   begins with the article also after ل, where the article's alif is
//   dropped: للشارقة holds الشارقة), Hebrew after its prefix letters (ו ה ב
//   כ ל מ ש, up to three), Korean before its particles (김민준은,
//   서울에서), and an Arabic or Hebrew word before the vowel marks written
//   over its last letter. A text that begins or ends with punctuation
//   ("-key-") is whole wherever that edge lies;
// - a secret (at least 8 characters with a letter and a digit, or with a
//   character that is neither and no blank: addresses, keys, tokens,
//   passwords) and a text of a script written without spaces (Han, kana,
//   Thai) count wherever they occur, glued to anything: such a text is never
//   part of the user's own words, and in those scripts no space marks where
//   a word ends;
// - a number (digits and the separators . , : - / _ and space) never counts
//   inside a longer number: not beside a digit, nor where one of . , - : /
//   and then a digit follow it or come before it ("80331" in "80331.75" or
//   "80331-7"); a short one stands whole too, one of 8 characters or more
//   may touch letters.
// To keep the one pass, the automaton reads a break mark before every
// character that is not a letter or digit, between two letters or digits of
// different scripts and at the end of the text; each text is stored with
// the marks it needs: those within it, and after its end when it ends in a
// letter or digit and must stand whole (so only a break may follow it). A
// word whose end a language may write more onto (Korean, Arabic, Hebrew) is
// stored without that mark, and what follows it is looked at instead.
// What may come before an occurrence is asked at its start, and what may
// follow a number at its end, each in a bounded look at its neighbours.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::services::privacy_filter {

// What a text is, for where it counts.
struct TextShape {
  size_t chars = 0;
  bool letter_or_digit = false;
  // Digits and number separators only (a leading '+' too), with `digits`
  // decimal digits.
  bool number = false;
  size_t digits = 0;
  // Letters of a script written without spaces (Han, Hiragana, Katakana,
  // Thai) and no other letter or digit.
  bool unspaced = false;
  // Hangul letters and no other letter or digit: a Korean name has two or
  // three syllables.
  bool hangul = false;
  bool secret = false;
};
TextShape shape_of(std::string_view text);

// A caught value as a chat carries it: without the quotes and blanks around
// it, which belong to the text it was caught in.
std::string_view carried_form(std::string_view value);

class LiteralSet {
 public:
  // Asked every few thousand steps of a long construction or search; once
  // it answers true, the work ends where it stands (a scrub whose time is
  // up). Empty: never.
  using Stop = std::function<bool()>;

  // Empty texts and texts that are not UTF-8 are left out (a UTF-8 text
  // cannot hold them); the texts are copied into the automaton. A set whose
  // construction was stopped finds nothing.
  explicit LiteralSet(const std::vector<std::string_view>& texts, const Stop& stop = {});

  struct Found {
    size_t start = 0;
    size_t length = 0;
    uint32_t text = 0;  // index into the texts given
  };

  // How find looks: by the sliding window and the texts' first four bytes
  // where every text has four (far faster on ordinary text), or by the
  // automaton. The first hands over to the second should its checks cost
  // more than a few times the text's length (a text of long runs that long
  // values begin with); both find the same.
  enum class Search { kAuto, kAutomaton };

  // The occurrences in `text` that count (UTF-8; any other byte counts as
  // a break) and do not overlap one another, leftmost first and the longest
  // where several begin at one place. A search that was stopped gives only
  // some of them.
  std::vector<Found> find(std::string_view text, Search how = Search::kAuto, const Stop& stop = {}) const;

  bool empty() const { return entries_.empty() || stopped_; }
  bool stopped() const { return stopped_; }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int32_t>> next;  // by byte
    int32_t fail = 0;
    // The longest entry of each reach read here: this node's, or the fail
    // chain's.
    std::array<int32_t, 4> longest{-1, -1, -1, -1};
    // Words whose end is looked at: this node's own entry, and the nearest
    // node with one on the fail chain (itself included; 0: none), so that
    // a shorter one is tried where a longer one does not end whole.
    int32_t own_open = -1;
    int32_t open_node = 0;
    uint32_t depth = 0;
  };
  // One text as stored: a value, or a value's form with the article's alif
  // dropped (found only after ل).
  struct Entry {
    std::string bytes;
    uint32_t text = 0;
    uint8_t reach = 0;
    bool open = false;
    bool elided = false;
    uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
  };
  // What matched at one place: of each reach the longest entry, and the
  // words whose end is looked at, longest first.
  struct Matched {
    std::array<int32_t, 4> longest{-1, -1, -1, -1};
    std::array<int32_t, 4> open{-1, -1, -1, -1};
  };
  int32_t step(int32_t state, unsigned char c) const;
  int32_t child(int32_t state, unsigned char c) const;
  void add(std::string_view text, uint32_t index, bool elided);
  void link(const Stop& stop);
  void index_prefixes();
  int32_t choose(std::string_view text, size_t at, const Matched& matched) const;
  std::vector<Found> find_by_automaton(std::string_view text, const Stop& stop) const;
  bool find_by_prefix(std::string_view text, std::vector<Found>& starts, const Stop& stop) const;

  std::vector<Node> nodes_;
  std::vector<Entry> entries_;
  // The entries by their first four bytes (longest first among equal ones),
  // and a bit for each first two bytes that begin one; empty when a text is
  // shorter.
  std::vector<std::pair<uint32_t, int32_t>> prefix_order_;
  std::vector<uint64_t> prefix_bits_;
  // The window the scan slides, and how far each two bytes that end it let
  // it slide.
  size_t window_ = 0;
  std::vector<uint8_t> slide_;
  bool stopped_ = false;
};

}  // namespace zv::services::privacy_filter
