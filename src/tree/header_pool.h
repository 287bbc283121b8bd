// Conditional headers are taken from one block of 3 * `num_frequent`
// entries in stack order; a request the block cannot serve gets a separate
// accounted block instead.
#ifndef DAZIZER_TREE_HEADER_POOL_H_
#define DAZIZER_TREE_HEADER_POOL_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "tree/tree_records.h"

struct HeaderPool {
  MemoryLedger* ledger = nullptr;
  HeaderEntry* entries = nullptr;
  int64_t capacity = 0;  // 3 * `num_frequent` entries
  int64_t used = 0;      // entries in use from the start
};

// False when memory has run out.
bool CreateHeaderPool(HeaderPool& pool, MemoryLedger& ledger,
                      int32_t num_frequent);
void DestroyHeaderPool(HeaderPool& pool);

// `count` consecutive entries, not initialised; none when memory has run
// out. A pool with no block serves every request from a block of its own.
HeaderEntry* TakeHeader(HeaderPool& pool, int32_t count);
// Gives back the last header taken, with the count it was taken with.
void ReleaseHeader(HeaderPool& pool, HeaderEntry* header, int32_t count);

#endif  // DAZIZER_TREE_HEADER_POOL_H_
