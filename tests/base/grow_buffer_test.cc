#include "base/grow_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

// A buffer grows to what is needed, at least doubling but never past its
// bound; past the bound it stays as it was, its entries kept.
TEST(GrowBufferTest, DoublesUpToTheBoundAndKeepsEntries) {
  struct Case {
    int64_t needed;
    int64_t capacity_after;  // -1: refused
  };
  const Case steps[] = {
      {3, 4},    // room already
      {5, 8},    // doubled
      {20, 20},  // more than double: what is needed
      {25, 30},  // doubling capped at the bound
      {31, -1},  // past the bound: refused
  };
  int32_t* array = static_cast<int32_t*>(std::malloc(4 * sizeof(int32_t)));
  ASSERT_NE(array, nullptr);
  int64_t capacity = 4;
  array[0] = 17;
  array[3] = 23;
  for (const Case& step : steps) {
    SCOPED_TRACE(testing::Message() << "needed " << step.needed);
    const int32_t* before = array;
    const bool grown = GrowBuffer(array, capacity, step.needed, 30);
    EXPECT_EQ(grown, step.capacity_after >= 0);
    if (grown) {
      EXPECT_EQ(capacity, step.capacity_after);
    } else {
      EXPECT_EQ(array, before);
      EXPECT_EQ(capacity, 30);
    }
    EXPECT_EQ(array[0], 17);
    EXPECT_EQ(array[3], 23);
  }
  std::free(array);
}

}  // namespace
