#pragma once
// Finds known texts in a text in one pass whatever their number (an
// Aho-Corasick automaton over bytes, run from the end of the text): the values a chat's earlier turns
// replaced, looked for wherever they appear again as a whole.
//
// An occurrence stands whole when it is no part of a longer run of letters
// or digits (of any script, is_letter_or_digit): at each of its two ends,
// the character inside and the one outside are not both letters or digits.
// "en" stands whole in "LANG en." but not in "when", "AB123456" not in
// "AB1234567"; a text that begins or ends with punctuation ("-key-") is
// whole wherever that edge lies. To keep the one pass, the automaton reads
// a break mark before every other character and at the end of the text, and
// each text is stored with the marks it needs: before its own other
// characters, and after its end when it ends in a letter or digit (so only
// a break may follow it). Whether a letter or digit may come before an
// occurrence depends on its start only, and is asked there.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::services::privacy_filter {

class LiteralSet {
 public:
  // Empty texts and texts that are not UTF-8 are left out (a UTF-8 text
  // cannot hold them); the texts are copied into the automaton.
  explicit LiteralSet(const std::vector<std::string_view>& texts);

  struct Found {
    size_t start = 0;
    size_t length = 0;
    uint32_t text = 0;  // index into the texts given
  };

  // The whole occurrences in `text` (UTF-8; any other byte counts as a
  // break) that do not overlap one another, leftmost first and the longest
  // where several begin at one place; every other whole occurrence overlaps
  // one of them.
  std::vector<Found> find(std::string_view text) const;

  bool empty() const { return nodes_.size() <= 1; }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int32_t>> next;  // by byte
    int32_t fail = 0;
    // The longest text read here: this node's, or the fail chain's.
    int32_t longest = -1;
    uint32_t depth = 0;
  };
  int32_t step(int32_t state, unsigned char c) const;
  int32_t child(int32_t state, unsigned char c) const;

  std::vector<Node> nodes_;
  std::vector<uint32_t> lengths_;
};

}  // namespace zv::services::privacy_filter
