/*
 * Hands out room for closure lists from booked pages, and for chain ranks from a separate linked
 * list of pages, when the header's inline calls find the current page too short. PageFor serves
 * both list calls: it steps to the next slot, doubles the table when that slot does not exist, and
 * books a page there. Booking and memory are separate steps, so a page may have a capacity while
 * its ints are null.
 */
#include "tree/closure_store.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t kInitialPageSlots = 1024;

// The memory of a page of `capacity` ints; none when it has run out.
int32_t* PageInts(ClosureStore& store, int32_t capacity) {
  auto* ints = static_cast<int32_t*>(
      TryAlloc(*store.ledger, static_cast<size_t>(capacity) * sizeof(int32_t)));
  store.failed = store.failed || ints == nullptr;
  return ints;
}

// A page of `capacity` ints, booked; with `memory`, its memory too, else
// it gets its memory with its first list that is written. False, nothing
// booked, when memory has run out.
bool FillPage(ClosureStore& store, ClosurePage& page, int32_t capacity,
              bool memory) {
  int32_t* ints = memory ? PageInts(store, capacity) : nullptr;
  if (memory && ints == nullptr) {
    return false;
  }
  AccountReserve(*store.ledger, capacity * kBytesPerInt);
  page = ClosurePage{ints, capacity};
  return true;
}

// Goes by capacity, not by ints, because a page stays booked after its memory is given back.
// Capacity 0 then marks the slot as empty for PageFor and DestroyClosureStore.
void FreePage(ClosureStore& store, ClosurePage& page) {
  AccountRelease(*store.ledger, page.capacity * kBytesPerInt);
  std::free(page.ints);
  page = ClosurePage{nullptr, 0};
}

// The new table is reserved before the old one is released, so both are booked during the copy and
// a failure leaves the old one in use. ClosurePage pointers taken before a successful call are
// stale after it.
bool DoublePageTable(ClosureStore& store) {
  int32_t old_slots = store.page_slots;
  int32_t new_slots = 2 * old_slots;
  auto* table =
      ReserveArray<ClosurePage>(*store.ledger, new_slots, kBytesPerPageSlot);
  if (table == nullptr) {
    store.failed = true;
    return false;
  }
  std::copy(store.pages, store.pages + old_slots, table);
  std::fill(table + old_slots, table + new_slots, ClosurePage{nullptr, 0});
  ReleaseArray(*store.ledger, store.pages, old_slots, kBytesPerPageSlot);
  store.pages = table;
  store.page_slots = new_slots;
  return true;
}

}  // namespace

bool CreateClosureStore(ClosureStore& store, MemoryLedger& ledger) {
  store = ClosureStore{};
  store.ledger = &ledger;
  store.pages =
      ReserveArray<ClosurePage>(ledger, kInitialPageSlots, kBytesPerPageSlot);
  if (store.pages == nullptr) {
    return false;
  }
  store.page_slots = kInitialPageSlots;
  std::fill(store.pages, store.pages + kInitialPageSlots,
            ClosurePage{nullptr, 0});
  // Page 0 must be there from the start, since the inline calls read the current page's capacity
  // without checking for an empty slot.
  return FillPage(store, store.pages[0], kClosurePageInts, true);
}

int64_t DestroyClosureStore(ClosureStore& store) {
  for (ChainPage* page = store.chain_first; page != nullptr;) {
    ChainPage* next = page->next;
    std::free(page->ints);
    std::free(page);
    page = next;
  }
  int64_t bytes = 0;
  for (int32_t slot = 0; slot < store.page_slots; ++slot) {
    ClosurePage& page = store.pages[slot];
    if (page.capacity > 0) {
      // Read before FreePage zeroes the capacity. A page without memory counts in full, while the
      // chain pages freed above are left out.
      bytes += static_cast<int64_t>(page.capacity) *
               static_cast<int64_t>(sizeof(int32_t));
      FreePage(store, page);
    }
  }
  bytes += static_cast<int64_t>(store.page_slots) *
           static_cast<int64_t>(kBytesPerPageSlot);
  ReleaseArray(*store.ledger, store.pages, store.page_slots, kBytesPerPageSlot);
  store = ClosureStore{};
  return bytes;
}

namespace {

// The page that takes the next list of `needed` ints, booked, and with
// its memory when `memory`; none when memory has run out.
ClosurePage* PageFor(ClosureStore& store, int32_t needed, bool memory) {
  ClosurePage* page = &store.pages[store.page_index];
  // A list never spans two pages, so what is left of the current page stays unused. At page_index
  // 1023 of 1024 slots, slot becomes 1024 and the table must double to 2048 before it is indexed.
  if (store.page_used + needed > page->capacity) {
    int32_t slot = store.page_index + 1;
    if (slot == store.page_slots && !DoublePageTable(store)) {
      return nullptr;
    }
    page = &store.pages[slot];
    if (page->capacity > 0 && page->capacity < needed) {
      FreePage(store, *page);  // an earlier long list's page, too short now
    }
    if (page->capacity == 0 &&
        !FillPage(store, *page, std::max(needed, kClosurePageInts), memory)) {
      return nullptr;
    }
    // The position moves only once the slot has a booked page, so a failure above leaves the
    // current page as it was.
    store.page_index = slot;
    store.page_used = 0;
  }
  if (memory && page->ints == nullptr) {
    page->ints = PageInts(store, page->capacity);
    if (page->ints == nullptr) {
      return nullptr;
    }
  }
  return page;
}

}  // namespace

int32_t* AllocClosureListOnNewPage(ClosureStore& store, int32_t count) {
  const int32_t needed = count + 1;
  ClosurePage* page = PageFor(store, needed, true);
  if (page == nullptr) {
    return nullptr;
  }
  int32_t* list = page->ints + store.page_used;
  store.page_used += needed;
  return list;
}

bool BookClosureListOnNewPage(ClosureStore& store, int32_t count) {
  const int32_t needed = count + 1;
  if (PageFor(store, needed, false) == nullptr) {
    return false;
  }
  store.page_used += needed;
  return true;
}

void ReleasePagesRead(ClosureStore& store) {
  // With first_held 2 and page_index 5, slots 2, 3 and 4 lose their memory and the next call
  // starts at 5. Their capacity is untouched, which keeps them booked.
  for (int32_t slot = store.first_held; slot < store.page_index; ++slot) {
    std::free(store.pages[slot].ints);
    store.pages[slot].ints = nullptr;
  }
  store.first_held = std::max(store.first_held, store.page_index);
}

namespace {

ChainPage* NewChainPage(ClosureStore& store, int32_t capacity,
                        ChainPage* next) {
  auto* page = static_cast<ChainPage*>(std::malloc(sizeof(ChainPage)));
  auto* ints = static_cast<int32_t*>(
      std::malloc(static_cast<size_t>(capacity) * sizeof(int32_t)));
  if (page == nullptr || ints == nullptr) {
    std::free(page);
    std::free(ints);
    store.failed = true;
    return nullptr;
  }
  *page = ChainPage{ints, capacity, next};
  return page;
}

}  // namespace

int32_t* AllocChainRanksOnNewPage(ClosureStore& store, int32_t count) {
  ChainPage* page = store.chain_current;
  // The next page, if it is long enough, else a new one before it (pages
  // after a rewind are walked into again).
  ChainPage* next = page == nullptr ? store.chain_first : page->next;
  // A page that is too short stays linked behind the new one, so later requests can reach it and
  // DestroyClosureStore frees it. A count of 5000 before a page of 4096 puts a page of 5000
  // between.
  if (next == nullptr || next->capacity < count) {
    next = NewChainPage(store, std::max(count, kChainPageInts), next);
    if (next == nullptr) {
      return nullptr;
    }
    if (page == nullptr) {
      store.chain_first = next;
    } else {
      page->next = next;
    }
  }
  store.chain_current = next;
  store.chain_used = count;
  return next->ints;
}
