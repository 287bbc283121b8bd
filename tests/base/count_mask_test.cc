#include "base/count_mask.h"

#include <gtest/gtest.h>

#include <cstdint>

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
