// Ids far above the size of the file. An id is a number of the file, up to
// 2^31 - 2, so arrays indexed by id would take memory out of proportion to
// a small file naming a large id. The reader's duplicate bitmap and the
// counting passes' arrays therefore cover an id only while the dense rule
// allows it; the ids beyond go to hash tables sized by the number of
// distinct ids instead. The floor keeps every file with ids below 2^20 on
// arrays alone, exactly as without the rule.
#ifndef DAZIZER_INPUT_FAR_IDS_H_
#define DAZIZER_INPUT_FAR_IDS_H_

#include <cstdint>

#include "base/memory_ledger.h"
#include "base/types.h"

inline constexpr int64_t kDenseIdFloor = int64_t{1} << 20;
// Array entries allowed per value read: arrays stay within a fixed multiple
// of the data, and grow by doubling as before.
inline constexpr int64_t kDenseIdsPerValue = 16;

// True when an array indexed by id may grow to cover `id`, `values_read`
// values into a pass.
inline bool DenseCovers(int64_t id, int64_t values_read) {
  const int64_t allowed = kDenseIdsPerValue * values_read;
  return id < (allowed > kDenseIdFloor ? allowed : kDenseIdFloor);
}

// An open-addressing hash map from ids to 32-bit values, at most half
// full, growing by doubling. A key of 0 marks an empty slot.
struct IdSlot {
  uint32_t key;  // id + 1
  uint32_t value;
};

struct IdMap {
  IdSlot* slots = nullptr;
  int64_t capacity = 0;  // a power of two, or 0
  int64_t size = 0;
};

// The value of `id`; none when the map does not hold it.
uint32_t* FindId(const IdMap& map, ItemId id);
// The value of `id`, added as 0 when new; none when memory has run out
// (the map is unchanged then).
uint32_t* AddId(IdMap& map, MemoryLedger& ledger, ItemId id);
void FreeIdMap(IdMap& map);

// The item space of a transaction run once far ids were counted: dense
// index d stands for id d below `base`, and for sorted[d - base] above. The
// order of ids is kept, so every order among ids holds among indexes.
struct FarIds {
  int64_t base = 0;
  ItemId* sorted = nullptr;  // the far ids, ascending
  int64_t count = 0;         // 0: no far ids, every index is its id
  IdMap positions;           // far id -> its place in `sorted`
};

inline ItemId OriginalId(const FarIds& far, ItemId index) {
  return index < far.base || far.count == 0 ? index
                                            : far.sorted[index - far.base];
}

void FreeFarIds(FarIds& far);

#endif  // DAZIZER_INPUT_FAR_IDS_H_
