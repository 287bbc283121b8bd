#include "base/radix_sort.h"

#include <algorithm>
#include <utility>

namespace {

// Digits of up to 8 bits, or of up to 11 for this many keys or more: a
// pass fewer for the 20-bit tids of a million rows, and a table of starts
// (2048 entries) still small beside the keys.
constexpr int32_t kNarrowDigitBits = 8;
constexpr int64_t kWideDigitKeys = 4096;
static_assert(kMaxRadixDigitBits >= kNarrowDigitBits);

}  // namespace

int32_t RadixDigitBits(int64_t count, int32_t bits) {
  const int32_t most =
      count >= kWideDigitKeys ? kMaxRadixDigitBits : kNarrowDigitBits;
  // As few passes as digits of that width need, their digits alike.
  const int32_t passes = (bits + most - 1) / most;
  return passes > 0 ? (bits + passes - 1) / passes : 0;
}

void CountRadixDigits(const uint64_t* keys, int64_t count, int32_t shift,
                      int32_t width, int64_t* counts) {
  const uint64_t mask = (uint64_t{1} << width) - 1;
  for (int64_t i = 0; i < count; ++i) {
    ++counts[(keys[i] >> shift) & mask];
  }
}

void ScatterRadixDigits(const uint64_t* keys, int64_t count, int32_t shift,
                        int32_t width, int64_t* starts, uint64_t* to) {
  const uint64_t mask = (uint64_t{1} << width) - 1;
  for (int64_t i = 0; i < count; ++i) {
    to[starts[(keys[i] >> shift) & mask]++] = keys[i];
  }
}

void RadixSortKeys(uint64_t* keys, uint64_t* scratch, int64_t count,
                   int32_t low_bit, int32_t bits) {
  const int32_t digit_bits = RadixDigitBits(count, bits);
  uint64_t* from = keys;
  uint64_t* to = scratch;
  for (int32_t shift = low_bit; shift < low_bit + bits; shift += digit_bits) {
    // The last digit may be narrower: the bits above the field are not
    // sorted by.
    const int32_t width = RadixPassWidth(digit_bits, shift, low_bit, bits);
    int64_t starts[int64_t{1} << kMaxRadixDigitBits];
    std::fill(starts, starts + (int64_t{1} << width), 0);
    CountRadixDigits(from, count, shift, width, starts);
    int64_t at = 0;
    for (int64_t d = 0; d < (int64_t{1} << width); ++d) {
      const int64_t digit_count = starts[d];
      starts[d] = at;
      at += digit_count;
    }
    ScatterRadixDigits(from, count, shift, width, starts, to);
    std::swap(from, to);
  }
  if (from != keys) {
    std::copy(from, from + count, keys);
  }
}
