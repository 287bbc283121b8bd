// Conditional headers are taken from one block of 3 * `num_frequent`
// entries in stack order; a request the block cannot serve gets a separate
// accounted block instead, so no request is ever refused.
#ifndef DAZIZER_TREE_HEADER_POOL_H_
#define DAZIZER_TREE_HEADER_POOL_H_

#include <cstdint>

#include "run/run_state.h"

void CreateHeaderPool(RunState& run, int32_t num_frequent);
void DestroyHeaderPool(RunState& run);

// `count` consecutive entries, not initialised.
HeaderEntry* TakeHeader(RunState& run, int32_t count);
// Gives back the last header taken, with the count it was taken with.
void ReleaseHeader(RunState& run, HeaderEntry* header, int32_t count);

#endif  // DAZIZER_TREE_HEADER_POOL_H_
