/*
 * Runs RadixSortKeys on random 64-bit keys and expects the very order std::stable_sort gives when
 * it compares only the chosen bits; the cases cover no keys, one key, all 64 bits and ranges that
 * are not whole bytes.
 */
#include "base/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Against a stable sort by the same bits: keys equal there keep their
// order, and the bits outside are never looked at.
TEST(RadixSortTest, SortsByTheBitsAskedStably) {
  struct Case {
    int64_t count;
    int32_t low_bit;
    int32_t bits;
  };
  const Case cases[] = {
      {0, 32, 20},   {1, 32, 20},   {100, 32, 3}, {5000, 32, 20},
      {5000, 0, 64}, {3000, 8, 13}, {4096, 5, 1},
  };
  std::mt19937_64 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " keys, bits " << c.low_bit << " + " << c.bits);
    std::vector<uint64_t> keys(static_cast<size_t>(c.count));
    for (uint64_t& key : keys) {
      key = random();
    }
    // Shifting a 64-bit value by 64 is undefined, so the full width has its own branch. Otherwise
    // 3 bits from bit 32 give 7 << 32.
    const uint64_t mask = c.bits == 64
                              ? ~uint64_t{0}
                              : ((uint64_t{1} << c.bits) - 1) << c.low_bit;
    std::vector<uint64_t> expected = keys;
    std::stable_sort(
        expected.begin(), expected.end(),
        [mask](uint64_t a, uint64_t b) { return (a & mask) < (b & mask); });
    std::vector<uint64_t> scratch(keys.size());
    RadixSortKeys(keys.data(), scratch.data(), c.count, c.low_bit, c.bits);
    EXPECT_EQ(keys, expected);
  }
}

}  // namespace
