#include "parallel/core_count.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>

namespace {

// CPUs' worth of the quota: "max" or "quota period" (cgroup v2), or the
// two numbers of cgroup v1 in their own files; 0 for no quota.
int32_t QuotaCores() {
  long long quota = 0;
  long long period = 0;
  if (FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
    if (std::fscanf(file, "%lld %lld", &quota, &period) != 2) {
      quota = 0;  // "max": no quota
    }
    std::fclose(file);
  } else {
    FILE* quota_file = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "r");
    FILE* period_file = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_period_us", "r");
    if (quota_file == nullptr || period_file == nullptr ||
        std::fscanf(quota_file, "%lld", &quota) != 1 ||
        std::fscanf(period_file, "%lld", &period) != 1) {
      quota = 0;
    }
    if (quota_file != nullptr) {
      std::fclose(quota_file);
    }
    if (period_file != nullptr) {
      std::fclose(period_file);
    }
  }
  if (quota <= 0 || period <= 0) {
    return 0;
  }
  return static_cast<int32_t>(
      std::min<long long>((quota + period - 1) / period, 1 << 20));
}

}  // namespace

int32_t UsableCores() {
  int32_t cores = 1;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cores = std::max(1, CPU_COUNT(&set));
  }
  const int32_t quota = QuotaCores();
  if (quota > 0) {
    cores = std::min(cores, quota);
  }
  return cores;
}
