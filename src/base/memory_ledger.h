// The memory ledger: every reservation of work storage adds a fixed byte
// amount per entry and every release subtracts it again, so the peak and the
// balance at the end of a run are figures of the algorithm, not of malloc.
// The amounts are the design's: a node page is booked at 1024 nodes of 40
// bytes and its 4-byte link, whatever the compiler makes of the record.
// Design: doc/design/memory.md.
#ifndef DAZIZER_BASE_MEMORY_LEDGER_H_
#define DAZIZER_BASE_MEMORY_LEDGER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Accounted bytes per entry of each kind of work storage.
inline constexpr double kBytesPerInt = 4;
inline constexpr double kBytesPerFlag = 1;
inline constexpr double kBytesPerHeaderEntry = 24;  // id, support, 3 links
inline constexpr double kBytesPerCandidate = 12;    // three ints
inline constexpr double kBytesPerTidNode = 8;       // tid and link
inline constexpr double kBytesPerNodePage = 40964;  // 1024 * 40 + link
inline constexpr double kBytesPerClosurePage = 4096;
inline constexpr double kBytesPerPageSlot = 4;

struct MemoryLedger {
  double mem_current = 0;  // bytes currently reserved (whole numbers)
  double mem_peak = 0;     // highest `mem_current` since the run started
  // Fault injection for tests: when positive, the reservation that brings
  // it to 0 fails as if memory had run out. 0 never fails.
  int64_t fail_countdown = 0;
};

void AccountReserve(MemoryLedger& ledger, double bytes);
void AccountRelease(MemoryLedger& ledger, double bytes);

// malloc and calloc through the ledger's fault injection; none on failure.
// A zero size is allowed and gives a valid block.
void* TryAlloc(MemoryLedger& ledger, size_t bytes);
void* TryCalloc(MemoryLedger& ledger, size_t count, size_t size);
// As TryAlloc, for a large block read at random: it asks for huge pages
// (see base/huge_pages.h).
void* TryAllocHugePages(MemoryLedger& ledger, size_t bytes);
// As TryAlloc, aligned to `alignment` (a power of two that divides
// `bytes`); free it with free.
void* TryAllocAligned(MemoryLedger& ledger, size_t alignment, size_t bytes);

// An accounted array of `count` entries of T, each accounted at
// `bytes_each`; none, and nothing accounted, when memory has run out.
// Release with the same count and amount.
template <typename T>
T* ReserveArray(MemoryLedger& ledger, int64_t count, double bytes_each) {
  auto* array =
      static_cast<T*>(TryAlloc(ledger, static_cast<size_t>(count) * sizeof(T)));
  if (array != nullptr) {
    AccountReserve(ledger, static_cast<double>(count) * bytes_each);
  }
  return array;
}

// Gives back an array of ReserveArray; takes none (nothing was booked).
template <typename T>
void ReleaseArray(MemoryLedger& ledger, T*& array, int64_t count,
                  double bytes_each) {
  if (array == nullptr) {
    return;
  }
  AccountRelease(ledger, static_cast<double>(count) * bytes_each);
  std::free(array);
  array = nullptr;
}

#endif  // DAZIZER_BASE_MEMORY_LEDGER_H_
