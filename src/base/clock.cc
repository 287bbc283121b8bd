#include "base/clock.h"

#include <ctime>

namespace {

// A monotonic clock, so elapsed times never go backwards with the wall.
// The closure check takes two stamps per call, millions of times a run, so
// Linux's coarse clock (a few milliseconds a tick, a third of the cost)
// serves: the summary prints hundredths of a second. Rejected: both calls
// inline in the header (the profile put 3.3% of T10I4D100K's samples in
// them): paired runs 1.02 of the time there, retail at 1 level.
#if defined(CLOCK_MONOTONIC_COARSE)
constexpr clockid_t kRunClock = CLOCK_MONOTONIC_COARSE;
#else
constexpr clockid_t kRunClock = CLOCK_MONOTONIC;
#endif

}  // namespace

TimeStamp Now() {
  timespec now;
  clock_gettime(kRunClock, &now);
  return TimeStamp{static_cast<int64_t>(now.tv_sec),
                   static_cast<int32_t>(now.tv_nsec / 1000000)};
}

double ElapsedSeconds(TimeStamp start, TimeStamp end) {
  int64_t seconds = end.seconds - start.seconds;
  int32_t milliseconds = end.milliseconds - start.milliseconds;
  return static_cast<double>(seconds) + milliseconds * 0.001;
}
