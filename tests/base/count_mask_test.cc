#include "base/count_mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Each lane lands on its own bit, a count equal to the bar reaches it, and
// negative and large counts compare as numbers.
TEST(CountMaskTest, SetsTheBitOfEachCountThatReachesTheBar) {
  struct Case {
    int32_t counts[kCountMaskWidth];
    int32_t least;
    uint32_t expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 1, 0x00},
      {{1, 0, 0, 0, 0, 0, 0, 0}, 1, 0x01},
      {{0, 0, 0, 0, 0, 0, 0, 5}, 1, 0x80},
      {{2, 1, 3, 1, 2, 0, 1, 2}, 2, 0x95},
      {{-1, 7, INT32_MAX, 6, 0, 7, 8, -7}, 7, 0x66},
      {{9, 9, 9, 9, 9, 9, 9, 9}, 9, 0xff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "least " << c.least);
    EXPECT_EQ(CountsReaching(c.counts, c.least), c.expected);
  }
}

}  // namespace

// A sweep reads whole blocks only: it visits the counts that reach the bar
// in order, zeroes its blocks, and leaves the tail after them to the caller.
TEST(CountMaskTest, SweepVisitsReachingCountsOfWholeBlocks) {
  std::vector<int32_t> counts = {9, 0, 3, 1, 0, 0, 0, 0,  // before `from`
                                 2, 0, 5, 1, 0, 0, 0, 7,  // first block
                                 0, 3, 0, 0, 0, 0, 0, 0,  // second block
                                 4, 4, 4};                // tail
  std::vector<int32_t> visited;
  const int32_t end =
      SweepReaching(counts.data(), 8, static_cast<int32_t>(counts.size()), 3,
                    [&](int32_t at) { visited.push_back(at); });
  EXPECT_EQ(end, 24);
  EXPECT_EQ(visited, (std::vector<int32_t>{10, 15, 17}));
  const std::vector<int32_t> after = {9, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4};
  EXPECT_EQ(counts, after);
}
