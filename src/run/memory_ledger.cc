/*
 * Keeps a running byte balance with its peak, and wraps the C allocators so that a failed request
 * ends the process.
 */
#include "run/memory_ledger.h"

#include <cstdio>
#include <cstdlib>

void AccountReserve(MemoryLedger& ledger, double bytes) {
  ledger.mem_current += bytes;
  if (ledger.mem_current > ledger.mem_peak) {
    ledger.mem_peak = ledger.mem_current;
  }
}

void AccountRelease(MemoryLedger& ledger, double bytes) {
  ledger.mem_current -= bytes;
}

[[noreturn]] static void DieOutOfMemory() {
  std::fputs("Error: out of memory\n", stdout);
  std::exit(-1);
}

void* AllocOrDie(size_t bytes) {
  // malloc(0) may return null, which would look like a failure here.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    DieOutOfMemory();
  }
  return block;
}

void* CallocOrDie(size_t count, size_t size) {
  void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (block == nullptr) {
    DieOutOfMemory();
  }
  return block;
}
