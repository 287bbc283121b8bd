// A least-significant-digit radix sort of 64-bit keys, for the large
// arrays of keys whose order is decided by a few bits: a pass per digit,
// each a scan of the keys, where a comparison sort takes a scan per bit.
#ifndef DAZIZER_BASE_RADIX_SORT_H_
#define DAZIZER_BASE_RADIX_SORT_H_

#include <cstdint>

// Sorts `keys[0 .. count)` ascending by their bits `low_bit` to
// `low_bit + bits`, keeping the order of keys equal there; `scratch` has
// room for `count` keys. The keys end in `keys`.
void RadixSortKeys(uint64_t* keys, uint64_t* scratch, int64_t count,
                   int32_t low_bit, int32_t bits);

#endif  // DAZIZER_BASE_RADIX_SORT_H_
