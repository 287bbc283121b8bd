// Checks, in assertion builds only, that scratch a use must leave zero is
// zero again where that use ends: a forgotten clear then fails at its own
// site, not in a distant check that happens to read the array next.
#ifndef DAZIZER_BASE_ZEROED_CHECK_H_
#define DAZIZER_BASE_ZEROED_CHECK_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// values[begin, end) are all zero; else the process ends naming the caller
// and the first entry left dirty. Costs nothing where NDEBUG is set (the
// release and ThreadSanitizer builds); a loop over the span in the Debug
// builds of the sanitize presets.
template <typename T>
inline void AssertZeroed(
    [[maybe_unused]] const T* values, [[maybe_unused]] int64_t begin,
    [[maybe_unused]] int64_t end,
    [[maybe_unused]] const char* caller_file = __builtin_FILE(),
    [[maybe_unused]] int caller_line = __builtin_LINE()) {
#ifndef NDEBUG
  for (int64_t i = begin; i < end; ++i) {
    if (values[i] != 0) {
      std::fprintf(stderr, "%s:%d: scratch left dirty at entry %lld\n",
                   caller_file, caller_line, static_cast<long long>(i));
      std::abort();
    }
  }
#endif
}

#endif  // DAZIZER_BASE_ZEROED_CHECK_H_
