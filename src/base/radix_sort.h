// A least-significant-digit radix sort of 64-bit keys, for the large
// arrays of keys whose order is decided by a few bits: a pass per digit,
// each a scan of the keys, where a comparison sort takes a scan per bit.
// Its steps are given too, so that a caller with threads can run a pass
// over parts of the keys at once (mine/branch_layout_parallel.cc).
#ifndef DAZIZER_BASE_RADIX_SORT_H_
#define DAZIZER_BASE_RADIX_SORT_H_

#include <cstdint>

// Sorts `keys[0 .. count)` ascending by their bits `low_bit` to
// `low_bit + bits`, keeping the order of keys equal there; `scratch` has
// room for `count` keys. The keys end in `keys`.
void RadixSortKeys(uint64_t* keys, uint64_t* scratch, int64_t count,
                   int32_t low_bit, int32_t bits);

// The most bits of a digit: a table of starts of a pass has 1 << this
// many entries.
inline constexpr int32_t kMaxRadixDigitBits = 11;

// The width of the digits of a sort of `count` keys by `bits` bits: the
// passes start at low_bit, low_bit + width, ..., and the last one may be
// narrower (RadixPassWidth).
int32_t RadixDigitBits(int64_t count, int32_t bits);

inline int32_t RadixPassWidth(int32_t digit_bits, int32_t shift,
                              int32_t low_bit, int32_t bits) {
  const int32_t left = low_bit + bits - shift;
  return digit_bits < left ? digit_bits : left;
}

// One pass over `keys[0 .. count)`: adds to counts[d] the keys whose digit
// (the `width` bits at `shift`) is d, then (ScatterRadixDigits) moves each
// key of digit d to to[starts[d]++], in order.
void CountRadixDigits(const uint64_t* keys, int64_t count, int32_t shift,
                      int32_t width, int64_t* counts);
void ScatterRadixDigits(const uint64_t* keys, int64_t count, int32_t shift,
                        int32_t width, int64_t* starts, uint64_t* to);

#endif  // DAZIZER_BASE_RADIX_SORT_H_
