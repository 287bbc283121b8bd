/*
 * Serves headers by moving one counter, used, up and down a single block, and falls back to a
 * separate reservation when the rest of the block is too short. With 30 entries and 25 in use, a
 * request for 5 fits and one for 6 does not.
 */
#include "tree/header_pool.h"

bool CreateHeaderPool(HeaderPool& pool, MemoryLedger& ledger,
                      int32_t num_frequent) {
  pool = HeaderPool{};
  pool.ledger = &ledger;
  const int64_t capacity = int64_t{3} * num_frequent;
  pool.entries =
      ReserveArray<HeaderEntry>(ledger, capacity, kBytesPerHeaderEntry);
  if (pool.entries == nullptr) {
    return false;
  }
  pool.capacity = capacity;
  return true;
}

void DestroyHeaderPool(HeaderPool& pool) {
  ReleaseArray(*pool.ledger, pool.entries, pool.capacity, kBytesPerHeaderEntry);
  pool.capacity = 0;
  pool.used = 0;
}

HeaderEntry* TakeHeader(HeaderPool& pool, int32_t count) {
  if (pool.used + count <= pool.capacity) {
    HeaderEntry* header = pool.entries + pool.used;
    pool.used += count;
    return header;
  }
  return ReserveArray<HeaderEntry>(*pool.ledger, count, kBytesPerHeaderEntry);
}

void ReleaseHeader(HeaderPool& pool, HeaderEntry* header, int32_t count) {
  // The address alone tells which way the header was taken. Lowering used frees the top entries
  // whatever header is passed, hence the last-taken-first order.
  bool in_pool = pool.entries != nullptr && header >= pool.entries &&
                 header < pool.entries + pool.capacity;
  if (in_pool) {
    pool.used -= count;
  } else {
    ReleaseArray(*pool.ledger, header, count, kBytesPerHeaderEntry);
  }
}
