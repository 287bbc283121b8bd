// Sweeps over per-rank counts where most counts are too low to matter:
// eight counts are compared at once and only those that reach the bar are
// read on, one set bit at a time, so the sweep takes no branch per count.
#ifndef DAZIZER_BASE_COUNT_MASK_H_
#define DAZIZER_BASE_COUNT_MASK_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr int32_t kCountMaskWidth = 8;

// Bit b set for each of the kCountMaskWidth counts from `counts` that is
// at least `least`, which is positive.
inline uint32_t CountsReaching(const int32_t* counts, int32_t least) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi32(least - 1);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
  const __m128i high =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 4));
  const auto low_bits = static_cast<uint32_t>(
      _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(low, below))));
  const auto high_bits = static_cast<uint32_t>(
      _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(high, below))));
  return low_bits | high_bits << 4;
#else
  uint32_t reached = 0;
  for (int32_t b = 0; b < kCountMaskWidth; ++b) {
    reached |= static_cast<uint32_t>(counts[b] >= least) << b;
  }
  return reached;
#endif
}

// Calls `reach(i)`, in ascending order, for each i in [from, to) whose
// count is at least `least`, a block of kCountMaskWidth counts at a time,
// and zeroes the counts of the blocks; returns where the blocks end, the
// fewer than kCountMaskWidth counts after it left to the caller.
template <typename Reach>
int32_t SweepReaching(int32_t* counts, int32_t from, int32_t to, int32_t least,
                      Reach reach) {
  int32_t at = from;
  for (; at + kCountMaskWidth <= to; at += kCountMaskWidth) {
    int32_t* block = counts + at;
    for (uint32_t reached = CountsReaching(block, least); reached != 0;
         reached &= reached - 1) {
      reach(at + std::countr_zero(reached));
    }
    std::fill(block, block + kCountMaskWidth, 0);
  }
  return at;
}

#endif  // DAZIZER_BASE_COUNT_MASK_H_
