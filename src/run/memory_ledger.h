// The memory ledger: every reservation of work storage adds a fixed byte
// amount per entry and every release subtracts it again, so the peak and the
// balance at the end of a run are figures of the algorithm, not of malloc.
#ifndef DAZIZER_RUN_MEMORY_LEDGER_H_
#define DAZIZER_RUN_MEMORY_LEDGER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Accounted bytes per entry of each kind of work storage.
inline constexpr double kBytesPerInt = 4;
inline constexpr double kBytesPerFlag = 1;
inline constexpr double kBytesPerHeaderEntry = 24;
inline constexpr double kBytesPerCandidate = 12;
inline constexpr double kBytesPerTidNode = 8;
inline constexpr double kBytesPerNodePage = 40964;
inline constexpr double kBytesPerClosurePage = 4096;
inline constexpr double kBytesPerPageSlot = 4;

struct MemoryLedger {
  double mem_current;  // bytes currently reserved (whole numbers)
  double mem_peak;     // highest `mem_current` since the run started
};

void AccountReserve(MemoryLedger& ledger, double bytes);
void AccountRelease(MemoryLedger& ledger, double bytes);

// malloc that never returns null: on failure it prints "Error: out of
// memory" and ends the process with status -1. A zero size is allowed.
void* AllocOrDie(size_t bytes);
void* CallocOrDie(size_t count, size_t size);

// An accounted array of `count` entries of T, each accounted at
// `bytes_each`. Release with the same count and amount.
template <typename T>
T* ReserveArray(MemoryLedger& ledger, int64_t count, double bytes_each) {
  AccountReserve(ledger, static_cast<double>(count) * bytes_each);
  return static_cast<T*>(AllocOrDie(static_cast<size_t>(count) * sizeof(T)));
}

template <typename T>
void ReleaseArray(MemoryLedger& ledger, T*& array, int64_t count,
                  double bytes_each) {
  AccountRelease(ledger, static_cast<double>(count) * bytes_each);
  std::free(array);
  array = nullptr;
}

#endif  // DAZIZER_RUN_MEMORY_LEDGER_H_
