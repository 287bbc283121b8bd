// The number of cores this process may run on.
#ifndef DAZIZER_PARALLEL_CORE_COUNT_H_
#define DAZIZER_PARALLEL_CORE_COUNT_H_

#include <cstdint>

// The CPUs of the process's affinity mask, no more than its cgroup's CPU
// quota allows (rounded up); at least 1.
int32_t UsableCores();

#endif  // DAZIZER_PARALLEL_CORE_COUNT_H_
