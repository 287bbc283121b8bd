// The clock: whole seconds and milliseconds, and the elapsed seconds between
// two stamps as (seconds difference) + 0.001 * (milliseconds difference).
#ifndef DAZIZER_BASE_CLOCK_H_
#define DAZIZER_BASE_CLOCK_H_

#include <cstdint>

struct TimeStamp {
  int64_t seconds;
  int32_t milliseconds;  // 0 to 999
};

TimeStamp Now();
double ElapsedSeconds(TimeStamp start, TimeStamp end);

#endif  // DAZIZER_BASE_CLOCK_H_
