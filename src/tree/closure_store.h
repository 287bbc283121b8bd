// Closure lists (a count, then that many ascending ranks) are packed back
// to back into pages of kClosurePageInts ints, found through a page table
// that doubles when it is full. A list too long for a page gets a page of
// its own exact size. Rewinding to a PoolMark abandons every list taken
// since; pages stay in their slots and are reused.
#ifndef DAZIZER_TREE_CLOSURE_STORE_H_
#define DAZIZER_TREE_CLOSURE_STORE_H_

#include <cstdint>

#include "run/run_state.h"

void CreateClosureStore(RunState& run);
// Frees every page and the table; returns the store's size in bytes as the
// run summary reports it.
int64_t DestroyClosureStore(RunState& run);

// Room for a list of `count` ranks (count >= 1): count + 1 ints.
int32_t* AllocClosureList(RunState& run, int32_t count);

inline PoolMark SavePoolMark(const RunState& run) {
  return PoolMark{run.current_page, run.page_used, run.closure_page_index,
                  run.closure_page_used};
}

inline void RewindToPoolMark(RunState& run, const PoolMark& mark) {
  run.current_page = mark.current_page;
  run.page_used = mark.page_used;
  run.closure_page_index = mark.closure_page_index;
  run.closure_page_used = mark.closure_page_used;
}

#endif  // DAZIZER_TREE_CLOSURE_STORE_H_
