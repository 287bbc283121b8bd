// Growth of the scratch buffers that a run sizes by what it meets (paths
// recorded, keys sorted), kept beside the booked storage.
#ifndef DAZIZER_BASE_GROW_BUFFER_H_
#define DAZIZER_BASE_GROW_BUFFER_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// The one rule by which every growing array here grows: to twice its
// `capacity`, or to `needed` entries when that is more, and to at least
// `least`, but not past `bound`. Doubling keeps the copies to a logarithmic
// number.
inline int64_t GrownCapacity(int64_t capacity, int64_t needed, int64_t least,
                             int64_t bound) {
  return std::min(bound, std::max({2 * capacity, needed, least}));
}

// Room for `needed` entries in `array` of `capacity`, grown by doubling up
// to `bound`; false, with `array` as it was, when that is too little or
// memory has run out.
template <typename T>
bool GrowBuffer(T*& array, int64_t& capacity, int64_t needed, int64_t bound) {
  if (needed <= capacity) {
    return true;
  }
  if (needed > bound) {
    return false;
  }
  const int64_t grown = GrownCapacity(capacity, needed, 0, bound);
  void* bigger = std::realloc(static_cast<void*>(array),
                              static_cast<size_t>(grown) * sizeof(T));
  if (bigger == nullptr) {
    return false;
  }
  array = static_cast<T*>(bigger);
  capacity = grown;
  return true;
}

#endif  // DAZIZER_BASE_GROW_BUFFER_H_
