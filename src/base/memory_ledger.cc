/*
 * Keeps the booked balance and its peak apart from the allocating calls: the Try functions book
 * nothing themselves, and ReserveArray books only once TryAlloc has succeeded.
 */
#include "base/memory_ledger.h"

#include <cstdlib>

#include "base/huge_pages.h"

void AccountReserve(MemoryLedger& ledger, double bytes) {
  ledger.mem_current += bytes;
  if (ledger.mem_current > ledger.mem_peak) {
    ledger.mem_peak = ledger.mem_current;
  }
}

void AccountRelease(MemoryLedger& ledger, double bytes) {
  ledger.mem_current -= bytes;
}

namespace {

bool InjectedFailure(MemoryLedger& ledger) {
  // A countdown of 3 passes two calls, fails the third and stays at 0, where the first test stops
  // further decrements.
  return ledger.fail_countdown > 0 && --ledger.fail_countdown == 0;
}

}  // namespace

void* TryAlloc(MemoryLedger& ledger, size_t bytes) {
  if (InjectedFailure(ledger)) {
    return nullptr;
  }
  // malloc(0) may return null, which would read as memory having run out.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* TryAllocHugePages(MemoryLedger& ledger, size_t bytes) {
  void* block = TryAlloc(ledger, bytes);
  // A null block needs no check here, as AdviseHugePages returns at once on it.
  AdviseHugePages(block, bytes);
  return block;
}

void* TryAllocAligned(MemoryLedger& ledger, size_t alignment, size_t bytes) {
  if (InjectedFailure(ledger)) {
    return nullptr;
  }
  return std::aligned_alloc(alignment, bytes);
}

void* TryCalloc(MemoryLedger& ledger, size_t count, size_t size) {
  if (InjectedFailure(ledger)) {
    return nullptr;
  }
  return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}
