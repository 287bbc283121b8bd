// Checks, in assertion builds only, that scratch a use must leave zero is
// zero again where that use ends: a forgotten clear then fails at its own
// site, not in a distant check that happens to read the array next.
#ifndef DAZIZER_BASE_ZEROED_CHECK_H_
#define DAZIZER_BASE_ZEROED_CHECK_H_

#include <cassert>
#include <cstdint>

// values[begin, end) are all zero. Costs nothing where NDEBUG is set (the
// release and ThreadSanitizer builds); a loop over the span in the Debug
// build of the sanitize preset.
template <typename T>
inline void AssertZeroed([[maybe_unused]] const T* values,
                         [[maybe_unused]] int64_t begin,
                         [[maybe_unused]] int64_t end) {
#ifndef NDEBUG
  for (int64_t i = begin; i < end; ++i) {
    assert(values[i] == 0 && "scratch left dirty");
  }
#endif
}

#endif  // DAZIZER_BASE_ZEROED_CHECK_H_
