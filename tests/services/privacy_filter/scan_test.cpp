// The steps of a scrub's scan, each on its own: where a scan starts with a
// memo, which of a memo's matches it keeps, where each custom pattern starts
// reading, and which label starts a message's scan is given.
#include "services/privacy_filter/scan.h"

#include <gtest/gtest.h>

namespace zv::services::privacy_filter::scan {
namespace {

using V = std::vector<std::string>;
using Starts = std::vector<size_t>;

TEST(ScanSteps, LabelStartsStayWithinTheirMessage) {
  // Label starts found over the whole text, and the three messages of
  // "0123456789" + joint + ... as [start, end) ranges.
  const Starts starts = {0, 5, 9, 10, 31, 32, 40, 59};
  struct Case {
    const char* what;
    size_t offset, size;
    Starts expected;
  };
  const std::vector<Case> cases = {
      {"the first message: none of a later one's", 0, 10, {0, 5, 9}},
      {"a middle message: none before or after it", 31, 9, {0, 1}},
      {"a start at the message's end belongs to the next", 32, 8, {0}},
      {"the last message", 59, 1, {0}},
      {"an empty message gets none", 40, 0, {}},
      {"a message between starts gets none", 11, 20, {}},
  };
  for (const auto& c : cases) {
    std::vector<size_t> out = {99};  // what a previous message left is replaced
    starts_within(starts, c.offset, c.size, out);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

struct Memo {
  ScanMemo memo;
  explicit Memo(V layers, size_t until, V sources, std::vector<FoundMatch> found = {}) {
    memo.layers = std::move(layers);
    memo.until = until;
    memo.custom_sources = std::move(sources);
    memo.found = std::move(found);
  }
};

std::vector<CustomPattern> patterns_of(const V& sources) {
  std::vector<CustomPattern> out;
  for (const auto& s : sources) out.push_back({"p", "CUSTOM", nullptr, s});
  return out;
}

TEST(ScanSteps, CustomPatternReadsTheHistoryAgainUnlessItsMemoServes) {
  struct Case {
    const char* what;
    V memo_sources;
    V now;
    size_t from;
    Starts expected;  // per pattern
  };
  const std::vector<Case> cases = {
      {"the same sources go on from the memo", {"a", "b"}, {"a", "b"}, 40, {40, 40}},
      {"a pattern changed between two turns starts over", {"a", "b"}, {"a", "b+"}, 40, {40, 0}},
      {"a pattern added since the memo starts over", {"a"}, {"a", "b"}, 40, {40, 0}},
      {"patterns moved in the list start over", {"a", "b"}, {"b", "a"}, 40, {0, 0}},
      {"a pattern without a source is never taken from a memo", {""}, {""}, 40, {0}},
      {"no memo serves: everything from the start", {"a"}, {"a"}, 0, {0}},
  };
  for (const auto& c : cases) {
    Memo m({"global"}, c.from, c.memo_sources);
    auto custom = patterns_of(c.now);
    Starts got;
    for (size_t k = 0; k < custom.size(); ++k) got.push_back(custom_scan_from(&m.memo, c.from, custom, k));
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(custom_scan_from(nullptr, c.from, custom, 0), 0u) << c.what << " without a memo";
  }
}

TEST(ScanSteps, ReusedMatchesAreTheRowsAndTheUnchangedPatterns) {
  // Two rows, then two custom patterns (sources 2 and 3).
  const std::vector<FoundMatch> found = {{1, 2, 0}, {5, 2, 1}, {8, 3, 2}, {12, 1, 3}};
  auto sources_of = [](const std::vector<FoundMatch>& ms) {
    Starts out;
    for (const auto& m : ms) out.push_back(m.source);
    return out;
  };
  Memo m({"global"}, 20, {"a", "b"}, found);
  EXPECT_EQ(sources_of(reused_matches(m.memo, 20, 2, patterns_of({"a", "b"}))), (Starts{0, 1, 2, 3}));
  EXPECT_EQ(sources_of(reused_matches(m.memo, 20, 2, patterns_of({"a", "c"}))), (Starts{0, 1, 2}));
  EXPECT_EQ(sources_of(reused_matches(m.memo, 20, 2, patterns_of({}))), (Starts{0, 1}));
  EXPECT_TRUE(reused_matches(m.memo, 0, 2, patterns_of({"a", "b"})).empty());
}

TEST(ScanSteps, BoundsTakeAMemoOnlyWhereItServes) {
  // Messages [0,10) [32,40) [62,70).
  const MessageRanges messages = {{0, 10}, {32, 40}, {62, 70}};
  struct Case {
    const char* what;
    V memo_layers;
    size_t memo_until;
    bool keep;
    size_t keep_until;
    ScanBounds expected;
  };
  const std::vector<Case> cases = {
      {"a memo at a message start", {"global"}, 32, false, 0, {32, 0}},
      {"a memo for other layers", {"global", "country:SG"}, 32, false, 0, {0, 0}},
      {"a memo within a message", {"global"}, 33, false, 0, {0, 0}},
      {"a memo past the text", {"global"}, 99, false, 0, {0, 0}},
      {"the kept memo ends at its message's start", {"global"}, 32, true, 65, {32, 62}},
      {"a reused memo past the kept one's end", {"global"}, 62, true, 40, {0, 32}},
      {"a kept memo past the text ends at the last message", {"global"}, 0, true, 500, {0, 62}},
  };
  for (const auto& c : cases) {
    Memo reuse(c.memo_layers, c.memo_until, {});
    ScanMemo keep;
    ScanMemos memos{&reuse.memo, c.keep ? &keep : nullptr, c.keep_until};
    ScanBounds b = scan_bounds(messages, 70, V{"global"}, memos);
    EXPECT_EQ(b.from, c.expected.from) << c.what;
    EXPECT_EQ(b.keep_until, c.expected.keep_until) << c.what;
  }
}

}  // namespace
}  // namespace zv::services::privacy_filter::scan
