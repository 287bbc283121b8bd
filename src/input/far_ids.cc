/*
 * Maps ids to values by linear probing in one zeroed slot array. AddId makes room before it
 * probes, so an empty slot remains and the search it shares with FindId ends. Growth moves the
 * slots, so a returned pointer holds only until the next AddId or FreeIdMap.
 */
#include "input/far_ids.h"

#include <cstdlib>

namespace {

constexpr int64_t kInitialMapCapacity = 64;

inline uint64_t SlotOf(uint32_t key, int64_t capacity) {
  // Fibonacci hashing: the high bits of the product are well mixed.
  const uint64_t mixed = uint64_t{key} * 0x9e3779b97f4a7c15u;
  return (mixed ^ (mixed >> 29)) & static_cast<uint64_t>(capacity - 1);
}

// The slot holding `key`, or the empty slot where it belongs.
IdSlot* Probe(IdSlot* slots, int64_t capacity, uint32_t key) {
  const uint64_t mask = static_cast<uint64_t>(capacity - 1);
  for (uint64_t at = SlotOf(key, capacity);; at = (at + 1) & mask) {
    if (slots[at].key == key || slots[at].key == 0) {
      return &slots[at];
    }
  }
}

bool Grow(IdMap& map, MemoryLedger& ledger) {
  const int64_t capacity =
      map.capacity == 0 ? kInitialMapCapacity : 2 * map.capacity;
  auto* slots = static_cast<IdSlot*>(
      TryCalloc(ledger, static_cast<size_t>(capacity), sizeof(IdSlot)));
  if (slots == nullptr) {
    return false;
  }
  // Entries are placed anew because the mask, and with it a key's first slot, depends on the
  // capacity.
  for (int64_t i = 0; i < map.capacity; ++i) {
    if (map.slots[i].key != 0) {
      *Probe(slots, capacity, map.slots[i].key) = map.slots[i];
    }
  }
  std::free(map.slots);
  map.slots = slots;
  map.capacity = capacity;
  return true;
}

}  // namespace

uint32_t* FindId(const IdMap& map, ItemId id) {
  if (map.size == 0 || id < 0) {
    return nullptr;
  }
  // The shift keeps id 0 distinct from an empty slot; unsigned arithmetic holds even 2^31.
  const auto key = static_cast<uint32_t>(id) + 1;
  IdSlot* slot = Probe(map.slots, map.capacity, key);
  return slot->key == key ? &slot->value : nullptr;
}

uint32_t* AddId(IdMap& map, MemoryLedger& ledger, ItemId id) {
  if (id < 0) {
    return nullptr;
  }
  // Counts the new id in: with 32 of 64 slots taken, 66 > 64 doubles the table, even if the id is
  // already held.
  if (2 * (map.size + 1) > map.capacity && !Grow(map, ledger)) {
    return nullptr;
  }
  const auto key = static_cast<uint32_t>(id) + 1;
  IdSlot* slot = Probe(map.slots, map.capacity, key);
  if (slot->key == 0) {
    *slot = IdSlot{key, 0};
    ++map.size;
  }
  return &slot->value;
}

void FreeIdMap(IdMap& map) {
  std::free(map.slots);
  map = IdMap{};
}

void FreeFarIds(FarIds& far) {
  std::free(far.sorted);
  FreeIdMap(far.positions);
  far = FarIds{};
}
