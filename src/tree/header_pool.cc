#include "tree/header_pool.h"

#include <cstdlib>

#include "run/memory_ledger.h"

void CreateHeaderPool(RunState& run, int32_t num_frequent) {
  run.header_pool_capacity = 3 * num_frequent;
  run.header_pool = ReserveArray<HeaderEntry>(
      run.ledger, run.header_pool_capacity, kBytesPerHeaderEntry);
  run.header_pool_used = 0;
}

void DestroyHeaderPool(RunState& run) {
  ReleaseArray(run.ledger, run.header_pool, run.header_pool_capacity,
               kBytesPerHeaderEntry);
}

HeaderEntry* TakeHeader(RunState& run, int32_t count) {
  if (static_cast<int64_t>(run.header_pool_used) + count <=
      run.header_pool_capacity) {
    HeaderEntry* header = run.header_pool + run.header_pool_used;
    run.header_pool_used += count;
    return header;
  }
  return ReserveArray<HeaderEntry>(run.ledger, count, kBytesPerHeaderEntry);
}

void ReleaseHeader(RunState& run, HeaderEntry* header, int32_t count) {
  bool in_pool = run.header_pool != nullptr && header >= run.header_pool &&
                 header < run.header_pool + run.header_pool_capacity;
  if (in_pool) {
    run.header_pool_used -= count;
  } else {
    ReleaseArray(run.ledger, header, count, kBytesPerHeaderEntry);
  }
}
