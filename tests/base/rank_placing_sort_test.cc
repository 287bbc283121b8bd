// Placing each value at the count of those below it sorts any distinct
// values, whatever their order, up to the padding's own value.
#include "base/rank_placing_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

TEST(RankPlacingSortTest, SortsEveryCountInAnyOrder) {
  std::mt19937 random(5);
  for (int32_t count = 0; count <= kMaxPlacedValues; ++count) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message()
                   << "count " << count << " trial " << trial);
      // Distinct values, the extremes of the type among them.
      std::vector<int32_t> values = {std::numeric_limits<int32_t>::max(),
                                     std::numeric_limits<int32_t>::min(), 0};
      while (static_cast<int32_t>(values.size()) < count + 3) {
        const auto value = static_cast<int32_t>(random());
        if (std::find(values.begin(), values.end(), value) == values.end()) {
          values.push_back(value);
        }
      }
      std::shuffle(values.begin(), values.end(), random);
      values.resize(static_cast<size_t>(count));
      std::vector<int32_t> expected = values;
      std::sort(expected.begin(), expected.end());
      SortByPlacing(values.data(), count);
      EXPECT_EQ(values, expected);
    }
  }
}

}  // namespace
