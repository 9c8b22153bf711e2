#include "shell/heap_trim.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace zv::shell {
namespace {

TEST(TrimTally, ATrimIsDueOnceTheMessagesSinceTheLastAddUp) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    std::vector<bool> due;
  };
  const size_t k = kTrimAfterBytes;
  const Case cases[] = {
      {"one large message", {k}, {true}},
      {"small ones adding up", {k / 4, k / 4, k / 4, k / 4}, {false, false, false, true}},
      {"just short of it", {k / 2, k / 2 - 1}, {false, false}},
      {"no size overflows the count", {std::numeric_limits<size_t>::max(), 1}, {true, true}},
      {"empty messages", {0, 0}, {false, false}},
  };
  for (const auto& c : cases) {
    TrimTally tally;
    for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(tally.add(c.sizes[i]), c.due[i]) << c.what << " #" << i;
  }
}

TEST(TrimTally, CountsAgainAfterATrim) {
  TrimTally tally;
  EXPECT_TRUE(tally.add(kTrimAfterBytes));
  // Still due until the trim has run: messages meanwhile share it.
  EXPECT_TRUE(tally.add(1));
  tally.trimmed();
  EXPECT_FALSE(tally.add(kTrimAfterBytes - 1));
  EXPECT_TRUE(tally.add(1));
}

}  // namespace
}  // namespace zv::shell
