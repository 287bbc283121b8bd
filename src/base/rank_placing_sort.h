// A sort of a few distinct ints that places each at the number of the
// others below it, counted four at a time: it takes no branch on the
// values, where an insertion sort of shuffled ones mispredicts at most of
// its stops.
#ifndef DAZIZER_BASE_RANK_PLACING_SORT_H_
#define DAZIZER_BASE_RANK_PLACING_SORT_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr int32_t kMaxPlacedValues = 16;

namespace rank_placing {

// Sorts the `count` values, distinct and at most 4 * kVectors of them.
template <int32_t kVectors>
inline void PlaceEach(int32_t* values, int32_t count) {
  constexpr int32_t kRoom = 4 * kVectors;
  // Padding above every value, so that it counts below none.
  alignas(16) int32_t padded[kRoom];
  std::copy(values, values + count, padded);
  std::fill(padded + count, padded + kRoom,
            std::numeric_limits<int32_t>::max());
#if defined(__SSE2__)
  __m128i lanes[kVectors];
  for (int32_t v = 0; v < kVectors; ++v) {
    lanes[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(padded + 4 * v));
  }
  for (int32_t i = 0; i < count; ++i) {
    const __m128i value = _mm_set1_epi32(padded[i]);
    // Each lane adds -1 for a value below this one.
    __m128i below = _mm_cmpgt_epi32(value, lanes[0]);
    for (int32_t v = 1; v < kVectors; ++v) {
      below = _mm_add_epi32(below, _mm_cmpgt_epi32(value, lanes[v]));
    }
    below = _mm_add_epi32(below, _mm_shuffle_epi32(below, 0x4E));
    below = _mm_add_epi32(below, _mm_shuffle_epi32(below, 0xB1));
    values[-_mm_cvtsi128_si32(below)] = padded[i];
  }
#else
  for (int32_t i = 0; i < count; ++i) {
    int32_t below = 0;
    for (int32_t j = 0; j < kRoom; ++j) {
      below += static_cast<int32_t>(padded[j] < padded[i]);
    }
    values[below] = padded[i];
  }
#endif
}

}  // namespace rank_placing

// Sorts `count` distinct values, at most kMaxPlacedValues of them, in
// place.
inline void SortByPlacing(int32_t* values, int32_t count) {
  if (count <= 4) {
    rank_placing::PlaceEach<1>(values, count);
  } else if (count <= 8) {
    rank_placing::PlaceEach<2>(values, count);
  } else if (count <= 12) {
    rank_placing::PlaceEach<3>(values, count);
  } else {
    rank_placing::PlaceEach<4>(values, count);
  }
}

#endif  // DAZIZER_BASE_RANK_PLACING_SORT_H_
