#include "base/radix_sort.h"

#include <algorithm>
#include <utility>

void RadixSortKeys(uint64_t* keys, uint64_t* scratch, int64_t count,
                   int32_t low_bit, int32_t bits) {
  constexpr int32_t kDigitBits = 8;
  constexpr int32_t kDigits = 1 << kDigitBits;
  uint64_t* from = keys;
  uint64_t* to = scratch;
  for (int32_t shift = low_bit; shift < low_bit + bits; shift += kDigitBits) {
    // The last digit may be narrower: the bits above the field are not
    // sorted by.
    const int32_t width = std::min(kDigitBits, low_bit + bits - shift);
    const uint64_t mask = (uint64_t{1} << width) - 1;
    int64_t starts[kDigits] = {};
    for (int64_t i = 0; i < count; ++i) {
      ++starts[(from[i] >> shift) & mask];
    }
    int64_t at = 0;
    for (int64_t& start : starts) {
      const int64_t digit_count = start;
      start = at;
      at += digit_count;
    }
    for (int64_t i = 0; i < count; ++i) {
      to[starts[(from[i] >> shift) & mask]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != keys) {
    std::copy(from, from + count, keys);
  }
}
