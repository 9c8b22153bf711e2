#pragma once
// The form carried names, words and e-mail addresses are matched on, so that
// a value typed one way is found where a text writes it another way that
// Unicode counts as the same: canonical and compatibility equivalence (NFKC:
// a decomposed "Szabó" is the composed one, full-width ＴＯＭＡＳ is TOMAS,
// half-width ﾀﾅｶ is タナカ, the Ĳ ligature is IJ, Korean jamo are their
// syllables) with full case folding (Groß is GROSS), and beside them:
// - any run of blanks (space, no-break space, the other Unicode spaces, a
//   tab, a line end) as one space;
// - the apostrophes (’ ‘ ʼ ‛ ′ ´ `) as ';
// - a Greek letter without its accents, breathings and diaeresis, as Greek
//   capitals drop them (ΝΙΚΟΣ is Νίκος);
// - Turkish İ and ı as i (İzmir, IZMIR and ızmır are one), a dot above
//   after an i or I left out.
// Unicode's default-ignorable characters (a soft hyphen, a zero-width
// joiner) are left out, as NFKC_Casefold does. ICU gives each piece; the
// text is read a character at a time, and only a character that changes, or
// a run of characters that combine, is handed to ICU's normaliser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::services::privacy_filter {

// A text in the normal form, made a stretch at a time, and where each of its
// places stands in the text it was made from.
class NormalText {
 public:
  // Starts anew for a stretch of a text that begins at `origin`.
  void reset(size_t origin);
  // Appends the normal form of text[from, to); `from` is where the last
  // stretch ended (or the origin), `to` a place normal_boundary gives (or
  // the end), so the stretches' forms put together are the whole one's.
  void append(std::string_view text, size_t from, size_t to);
  const std::string& text() const { return out_; }

  // Where a stretch of the normal form that begins, or ends, at `at` begins,
  // or ends, in the text: a place within what a character or a run of them
  // became stands for the whole of them, so that a match never holds part
  // of a character and never leaves part of what it was made from out.
  size_t original_start(size_t at) const;
  size_t original_end(size_t at) const;

 private:
  // A character or a run of them whose form is not what they were, byte for
  // byte and character for character: [norm_start, norm_end) of the form
  // stands for [orig_start, orig_end) of the text. Everywhere else the two
  // are the same bytes.
  struct Change {
    size_t norm_start, norm_end, orig_start, orig_end;
  };
  void ascii(const unsigned char* s, size_t from, size_t to);
  void blank(size_t from, size_t to);
  void dropped(size_t at, size_t from, size_t to);
  void one(std::string_view text, uint32_t cp, size_t from, size_t to);
  void run(std::string_view text, size_t from, size_t to);
  void changed(size_t from, size_t to, size_t out_from);

  std::string out_;
  std::vector<Change> changes_;
  size_t origin_ = 0;
};

// The normal form of a whole text.
std::string normal_form(std::string_view text);

// The first place at or after `at` where a text may be cut into stretches
// whose normal forms put together are the whole one's: where a character
// begins that combines with nothing before it.
size_t normal_boundary(std::string_view text, size_t at);

// The case of each letter of `text` that has one, in order, its
// compatibility forms read as what they stand for (ＭＡＲＫ as MARK, Ĳ as IJ):
// 'U' for a capital (or a title-case letter), 'l' for a lower-case one. A
// letter without a capital of its own (ß) counts as neither.
std::string letter_cases(std::string_view text);

}  // namespace zv::services::privacy_filter
