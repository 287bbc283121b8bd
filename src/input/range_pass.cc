// Runs a pass's ranges on the scheduler's threads, each thread with a
// range reader of its own made at its first range, so what a thread
// changes is its own; and counts the line feeds of ranges for the passes
// that number rows as they read. Design: doc/design/reading.md.
#include "input/range_pass.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>

#include "threads/task_scheduler.h"

namespace {

// One instance is shared by the threads of a pass. A thread touches just its own slot of
// `readers`, so those need no lock, while `failed` can be set from several threads and is
// therefore atomic.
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
  // A reference to the slot, not a copy: the reader made here must be found again at this thread's
  // next range, and by RunRangePass when it closes the readers.
  TransactionReader*& reader = pass.readers[thread];
  if (reader == nullptr) {
    reader = OpenRangeReader(*pass.whole, begin, end);
    if (reader == nullptr) {
      // The visitor is not called for this range, so whatever it keeps per range stays at its
      // initial value, which for a RangeEnd reads as no error. Callers must therefore check
      // RunRangePass's result before they trust the ends.
      pass.failed.store(true, std::memory_order_relaxed);
      return;
    }
  } else {
    MoveRangeReader(*reader, begin, end);
  }
  pass.visitor.visit(pass.visitor.state, range, thread, *reader);
}

struct LineFeedCount {
  int fd;
  const ByteRanges* ranges;
  int64_t* rows;  // a range's line feeds, at its index
  std::atomic<bool> failed_read{false};
  std::atomic<bool> out_of_memory{false};
};

constexpr int64_t kCountBytes = int64_t{1} << 16;

void CountLineFeeds(void* state, int32_t range, int32_t, TaskPool*) {
  auto& pass = *static_cast<LineFeedCount*>(state);
  auto* bytes = static_cast<char*>(std::malloc(kCountBytes));
  if (bytes == nullptr) {
    pass.out_of_memory.store(true, std::memory_order_relaxed);
    return;
  }
  int64_t rows = 0;
  int64_t at = pass.ranges->starts[range];
  const int64_t end = pass.ranges->starts[range + 1];
  while (at < end) {
    // pread takes its offset as an argument, so threads can share the descriptor without moving a
    // common file position. The length is capped at the range's end, or line feeds of the next
    // range would be counted twice.
    const ssize_t got = pread(
        pass.fd, bytes, static_cast<size_t>(std::min(kCountBytes, end - at)),
        static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      // A file that shrank ends where it ends; the pass then reads less.
      if (got < 0) {
        pass.failed_read.store(true, std::memory_order_relaxed);
      }
      break;
    }
    // Bytes after the last line feed add no row. A short read is fine, since `at` moves on by what
    // was really read.
    rows += std::count(bytes, bytes + got, '\n');
    at += got;
  }
  pass.rows[range] = rows;
  std::free(bytes);
}

}  // namespace

// Adds up the rows of the ranges before the error to turn its row in the range into a row of the
// file: after ranges of 10 and 7 rows, an error at row 3 of the third gives 20. Later ranges'
// errors are ignored.
ReadError FirstRangeError(const RangeEnd* ends, int32_t count,
                          int32_t* error_row) {
  constexpr int64_t kMaxRows = std::numeric_limits<int32_t>::max();
  int64_t rows = 0;
  for (int32_t r = 0; r < count; ++r) {
    const RangeEnd& end = ends[r];
    if (end.error != ReadError::kNone && rows + end.error_row <= kMaxRows) {
      *error_row = static_cast<int32_t>(rows + end.error_row);
      return end.error;
    }
    rows += end.rows;
    // Exactly kMaxRows rows still pass. An error reached here lies beyond that number, so the row
    // limit is reported in its place.
    if (end.error != ReadError::kNone || rows > kMaxRows) {
      // The row past the last row number stopped the pass as one.
      *error_row = static_cast<int32_t>(kMaxRows);
      return ReadError::kNumberTooLarge;
    }
  }
  return ReadError::kNone;
}

bool NumberRangeRows(TransactionReader& whole, ByteRanges& ranges) {
  std::free(ranges.first_rows);
  ranges.first_rows = static_cast<int64_t*>(
      std::calloc(static_cast<size_t>(ranges.count) + 1, sizeof(int64_t)));
  if (ranges.first_rows == nullptr) {
    whole.error = ReadError::kOutOfMemory;
    return false;
  }
  // Shifted by one, so range r's count lands in first_rows[r + 1] and first_rows[0] stays 0 from
  // calloc.
  LineFeedCount pass{whole.fd, &ranges, ranges.first_rows + 1};
  if (!RunOrderedTasks(RangeThreads(whole, ranges),
                       OrderedTasks{CountLineFeeds, &pass, ranges.count}) ||
      pass.out_of_memory.load(std::memory_order_relaxed)) {
    whole.error = ReadError::kOutOfMemory;
    return false;
  }
  if (pass.failed_read.load(std::memory_order_relaxed)) {
    whole.error = ReadError::kReadFailed;
    return false;
  }
  // Running sums in place, which need ascending order: counts 4, 0, 3 become 0, 4, 4, 7. The last
  // entry is the total.
  for (int32_t r = 0; r < ranges.count; ++r) {
    ranges.first_rows[r + 1] += ranges.first_rows[r];
  }
  return true;
}

bool RunRangePass(const TransactionReader& whole, const ByteRanges& ranges,
                  int32_t threads, const RangeVisitor& visitor) {
  PassState pass;
  pass.whole = &whole;
  pass.ranges = &ranges;
  pass.visitor = visitor;
  // The trailing parentheses set the slots to null, by which VisitRange knows a thread's first
  // range.
  pass.readers = new (std::nothrow) TransactionReader*[threads]();
  if (pass.readers == nullptr) {
    return false;
  }
  const bool ran =
      RunOrderedTasks(threads, OrderedTasks{VisitRange, &pass, ranges.count});
  // The readers end here, also after a failure, so a visitor must copy out what it needs, such as
  // the reader's error, before it returns.
  for (int32_t t = 0; t < threads; ++t) {
    CloseReader(pass.readers[t]);
  }
  delete[] pass.readers;
  return ran && !pass.failed.load(std::memory_order_relaxed);
}

// Overwrites `*ranges` without freeing it, so arrays it still owns must be released beforehand. On
// false, `whole.error` tells a failure from a file to be read as one.
bool SplitForWorkers(TransactionReader& whole, ByteRanges* ranges) {
  *ranges = ByteRanges{};
  if (!ReadsInRanges(whole)) {
    return false;
  }
  // Multiplied in 64 bits so the product cannot overflow before it is capped.
  const int64_t pieces = std::min<int64_t>(
      int64_t{whole.workers} * kRangesPerWorker, INT32_MAX - 1);
  switch (SplitAtLineFeeds(whole.fd, whole.range_end,
                           static_cast<int32_t>(pieces),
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

// Meant for ends of a pass without errors, as a stopped range holds a partial sum. Values 5, 0, 8
// give 0, 5, 5, 13. On failure the caller has to set the reader's error.
bool NumberRangeValues(ByteRanges& ranges, const RangeEnd* ends) {
  std::free(ranges.first_values);
  ranges.first_values = static_cast<int64_t*>(
      std::malloc((static_cast<size_t>(ranges.count) + 1) * sizeof(int64_t)));
  if (ranges.first_values == nullptr) {
    return false;
  }
  int64_t values = 0;
  for (int32_t r = 0; r < ranges.count; ++r) {
    ranges.first_values[r] = values;
    values += ends[r].values;
  }
  ranges.first_values[ranges.count] = values;
  return true;
}
