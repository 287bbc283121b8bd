#include "input/range_pass.h"

#include <atomic>
#include <cstdlib>

#include "parallel/task_scheduler.h"

namespace {

struct PassState {
  const TransactionReader* whole;
  const ByteRanges* ranges;
  RangeVisitor visitor;
  TransactionReader** readers;  // one a thread, made at its first range
  std::atomic<bool> failed{false};
};

void VisitRange(void* state, int32_t range, int32_t thread, TaskPool*) {
  auto& pass = *static_cast<PassState*>(state);
  const int64_t begin = pass.ranges->starts[range];
  const int64_t end = pass.ranges->starts[range + 1];
  TransactionReader*& reader = pass.readers[thread];
  if (reader == nullptr) {
    reader = OpenRangeReader(*pass.whole, begin, end);
    if (reader == nullptr) {
      pass.failed.store(true, std::memory_order_relaxed);
      return;
    }
  } else {
    MoveRangeReader(*reader, begin, end);
  }
  pass.visitor.visit(pass.visitor.state, range, thread, *reader);
}

}  // namespace

bool RunRangePass(const TransactionReader& whole, const ByteRanges& ranges,
                  const RangeVisitor& visitor) {
  const int32_t threads = whole.workers;
  PassState pass;
  pass.whole = &whole;
  pass.ranges = &ranges;
  pass.visitor = visitor;
  pass.readers = static_cast<TransactionReader**>(
      std::calloc(static_cast<size_t>(threads), sizeof(TransactionReader*)));
  if (pass.readers == nullptr) {
    return false;
  }
  const bool ran =
      RunOrderedTasks(threads, OrderedTasks{VisitRange, &pass, ranges.count});
  for (int32_t t = 0; t < threads; ++t) {
    CloseReader(pass.readers[t]);
  }
  std::free(pass.readers);
  return ran && !pass.failed.load(std::memory_order_relaxed);
}

bool SplitForWorkers(TransactionReader& whole, ByteRanges* ranges) {
  *ranges = ByteRanges{};
  if (!ReadsInRanges(whole)) {
    return false;
  }
  const int64_t pieces = int64_t{whole.workers} * kRangesPerWorker;
  switch (SplitAtLineFeeds(
      whole.fd, whole.range_end,
      static_cast<int32_t>(std::min<int64_t>(pieces, INT32_MAX - 1)),
      whole.least_range_bytes, ranges)) {
    case SplitOutcome::kSplit:
      break;
    case SplitOutcome::kReadFailed:
      whole.error = ReadError::kReadFailed;
      return false;
    case SplitOutcome::kOutOfMemory:
      whole.error = ReadError::kOutOfMemory;
      return false;
  }
  if (ranges->count < 2) {
    FreeByteRanges(*ranges);
    return false;
  }
  return true;
}
