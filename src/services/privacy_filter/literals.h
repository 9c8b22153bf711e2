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
// - a name counts where it begins a word, whatever letters follow it: the
//   ending a language writes onto it (Debrecenben, Hamburgs, 김민준에게,
//   ნინოს, சென்னையில்) stays after its placeholder, and a longer word that
//   begins with it is cut there too ("Anna Berg" in "Anna Bergmann"): a
//   garble taken for no leak. Its last letter may be a or e lengthened to á
//   or é, as Hungarian writes a name before its ending (Kovács Boglárkának
//   leaves as the placeholder of "Kovács Boglárká" and "nak"). A name is a
//   word or words without a digit that is no secret nor number and holds
//   a blank, or whose first letter is not a lower-case one: a capital, or
//   a letter of a script without case (Hangul, Arabic, Hebrew, Georgian,
//   whose capitals serve headings only, the Indic scripts, Ethiopic, ...);
// - an ordinary word (a lower-case one: admin, postgres, kestrel) and a
//   code (AB1234) stand whole only: at each of their two ends, the
//   character inside and the one outside do not join. "kestrel" stands
//   whole in "kestrel." but not in "kestrels";
// - a word begins where the character before does not join its first, two
//   characters joining when both are letters, digits or marks
//   (is_letter_or_digit) of one script, a combining mark going with either
//   side. "Anna" begins a word in "(Anna" but not in "xAnna"; "AB1234" in
//   "日AB1234" or "жAB1234": a Latin letter or digit beside a letter of
//   another script ends a word, as Japanese, Chinese or Arabic text glues
//   Latin words to its own without a space. A word also begins after the
//   short words a language writes onto the next one (attached_before):
//   Arabic's attached prefixes (و ف ب ك ل ال لل, tatweel or not; a value
//   that begins with the article also after ل, where the article's alif is
//   dropped: للشارقة holds الشارقة), Hebrew's prefix letters (ו ה ב כ ל מ
//   ש, up to three, ו only first) and the Ethiopic prepositions of Amharic
//   and Tigrinya (በ ለ የ ከ ወደ ስለ እንደ እስከ ብ ን, up to two). A text that
//   begins or ends with punctuation ("-key-") is whole wherever that edge
//   lies;
// - a secret (at least 8 characters with a letter and a digit, or with a
//   character that is neither and no blank: addresses, keys, tokens,
//   passwords) and a text of a script written without spaces (Han, kana,
//   Bopomofo, Yi, Thai, Lao, Khmer, Myanmar, Tibetan, Tai Le, New Tai Lue,
//   Tai Tham, Tai Viet, Balinese, Javanese) count wherever they occur,
//   glued to anything: such a text is never part of the user's own words,
//   and in those scripts no space marks where a word ends;
// - a number (digits and the separators . , : - / _ and space) never counts
//   inside a longer number: not beside a digit, nor where one of . , - : /
//   and then a digit follow it or come before it ("80331" in "80331.75" or
//   "80331-7"); a short one stands whole too, one of 8 characters or more
//   may touch letters.
// Names, ordinary words, e-mail addresses and secrets made only of letters
// and the marks names hold (Jean-Pierre Dupont) match on their normal form
// (normal_form.h: NFKC with full case folding, blanks, apostrophes, Greek
// accents, Turkish İ and ı as i): "MIRA CASTELL", "mira castell", a
// decomposed or full-width "Mira Castell" and one with two spaces or a line
// end between its words are "Mira Castell"; other secrets match as written.
// A name that is one word of letters beginning with a capital (Mark, Will)
// may be an ordinary word too: it is matched only in capitals or with its
// own capitals and lower-case letters, and with an ending only where the
// ending keeps the case of the name's last letter ("Markin", "MARK", not
// "market" nor "will"). A name the caller says stands whole (a value whose
// label names no person, place or organisation) keeps to the whole-word
// rule. An occurrence is where it stands in the text given, as it is
// written there, whole characters and whole runs of what combines.
// A letter's script is Unicode's (ICU's tables), Han, kana and Bopomofo
// counting as one, a character common to several scripts as the one it is
// used with (ー with kana, the tatweel with Arabic), or else as Latin.
// To keep the one pass, the automaton reads a break mark before every
// character that is not a letter or digit, between two letters or digits of
// different scripts and at the end of the text; each text is stored with
// the marks it needs: those within it, and after its end when it must
// stand whole (so only a break may follow it). What may come before an
// occurrence is asked at its start, and what may follow a number at its
// end, each in a bounded look at its neighbours. Texts matched on their
// normal form are found in the text's normal form, whose places are mapped
// back.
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
  // Letters of a script written without spaces and no other letter or digit.
  bool unspaced = false;
  // Letters of a script whose every letter is a syllable (Hangul, Ethiopic)
  // and no other letter or digit: a Korean or Amharic name has two or three.
  bool syllabic = false;
  bool secret = false;
  // A word that counts where it begins a word, whatever follows (a name),
  // rather than only where it stands whole.
  bool name = false;
  // Matched on its normal form (in any case, and in every form Unicode
  // counts as the same), not as written.
  bool any_case = false;
};
TextShape shape_of(std::string_view text);

// A caught value as a chat carries it: without the quotes and blanks around
// it, which belong to the text it was caught in.
std::string_view carried_form(std::string_view value);

// A one-word name found only in its own case or in capitals.
struct CaseBound {
  std::string written;
  std::string cases;
};

class LiteralSet {
 public:
  // Asked every few thousand steps of a long construction or search (and
  // before each piece of a text folded); once it answers true, the work
  // ends where it stands (a scrub whose time is up). Empty: never.
  using Stop = std::function<bool()>;

  // Empty texts and texts that are not UTF-8 are left out (a UTF-8 text
  // cannot hold them); the texts are copied into the automaton. A set whose
  // construction was stopped finds nothing. A name whose entry in `whole`
  // is true counts only where it stands whole.
  explicit LiteralSet(const std::vector<std::string_view>& texts, const Stop& stop = {},
                      const std::vector<bool>& whole = {});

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
  // a break), leftmost first and the longest where several begin at one
  // place, each that reaches past the earlier ones: one held in another is
  // left out, and of two that overlap without one holding the other both
  // are found, for the caller to replace their union (neither may leave in
  // part). A search that was stopped gives only some of them.
  std::vector<Found> find(std::string_view text, Search how = Search::kAuto, const Stop& stop = {}) const;

  bool empty() const { return (exact_.empty() && folded_.empty()) || stopped(); }
  // Whether the construction of either matcher was stopped.
  bool stopped() const { return stopped_ || exact_.stopped() || folded_.stopped(); }

 private:
  // The texts of one kind of matching (as written, or folded) and how they
  // are found.
  class Matcher {
   public:
    Matcher() : nodes_(1) {}
    void add(std::string_view bytes, uint32_t index, uint8_t reach, bool elided);
    void finish(const Stop& stop, uint64_t& steps);
    bool empty() const { return entries_.empty(); }
    bool stopped() const { return stopped_; }
    size_t longest() const { return longest_; }
    // Of each place where texts begin that count, the longest; by start.
    std::vector<Found> starts(std::string_view text, Search how, const Stop& stop) const;

   private:
    static constexpr size_t kReaches = 5;
    using Longest = std::array<int32_t, kReaches>;
    struct Node {
      std::vector<std::pair<unsigned char, int32_t>> next;  // by byte
      int32_t fail = 0;
      // The longest entry of each reach read here: this node's, or the
      // fail chain's.
      Longest longest{-1, -1, -1, -1, -1};
      uint32_t depth = 0;
    };
    // One text as stored: a value, or a value's form with the article's
    // alif dropped (found only after ل).
    struct Entry {
      std::string bytes;
      uint32_t text = 0;
      uint8_t reach = 0;
      bool elided = false;
      uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
    };
    int32_t step(int32_t state, unsigned char c) const;
    int32_t child(int32_t state, unsigned char c) const;
    void link(const Stop& stop, uint64_t& steps);
    void index_prefixes();
    int32_t choose(std::string_view text, size_t at, const Longest& longest) const;
    std::vector<Found> find_by_automaton(std::string_view text, const Stop& stop) const;
    bool find_by_prefix(std::string_view text, std::vector<Found>& starts, const Stop& stop) const;

    std::vector<Node> nodes_;
    std::vector<Entry> entries_;
    // The entries by their first four bytes (longest first among equal
    // ones), and a bit for each first two bytes that begin one; empty when
    // a text is shorter.
    std::vector<std::pair<uint32_t, int32_t>> prefix_order_;
    std::vector<uint64_t> prefix_bits_;
    // The window the scan slides, and how far each two bytes that end it
    // let it slide.
    size_t window_ = 0;
    std::vector<uint8_t> slide_;
    size_t longest_ = 0;  // bytes
    bool stopped_ = false;
  };

  // The occurrences of the texts matched on their normal form: of each
  // place, the longest; by start.
  std::vector<Found> find_folded(std::string_view text, Search how, const Stop& stop) const;

  Matcher exact_;
  Matcher folded_;
  // By text: a one-word name matched only in its own case or in capitals,
  // as written and the case of each of its letters (letter_cases); empty
  // for every other text.
  std::vector<CaseBound> case_of_;
  bool stopped_ = false;
};

}  // namespace zv::services::privacy_filter
