#pragma once
// Finds known texts in a text in one pass whatever their number (an
// Aho-Corasick automaton over bytes, run from the end of the text): the values a chat's earlier turns
// replaced, looked for wherever they appear again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::services::privacy_filter {

class LiteralSet {
 public:
  // Empty texts are left out; the texts are copied into the automaton.
  explicit LiteralSet(const std::vector<std::string_view>& texts);

  struct Found {
    size_t start = 0;
    size_t length = 0;
    uint32_t text = 0;  // index into the texts given
  };

  // The occurrences in `text` that do not overlap one another, leftmost
  // first and the longest where several begin at one place; every other
  // occurrence overlaps one of them.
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
