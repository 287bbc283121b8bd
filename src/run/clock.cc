#include "run/clock.h"

#include <ctime>

TimeStamp Now() {
  // A monotonic clock, so elapsed times never go backwards with the wall.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return TimeStamp{static_cast<int64_t>(now.tv_sec),
                   static_cast<int32_t>(now.tv_nsec / 1000000)};
}

double ElapsedSeconds(TimeStamp start, TimeStamp end) {
  int64_t seconds = end.seconds - start.seconds;
  int32_t milliseconds = end.milliseconds - start.milliseconds;
  return static_cast<double>(seconds) + milliseconds * 0.001;
}
