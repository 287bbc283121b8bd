// One pass over a file's byte ranges on several workers: each thread of
// the pass reads its ranges with a range reader of its own, and hands
// each range's rows, numbered from 0, to the pass's visitor. What the
// visitor changes is its range's or its thread's. Design:
// doc/design/reading.md.
#ifndef DAZIZER_INPUT_RANGE_PASS_H_
#define DAZIZER_INPUT_RANGE_PASS_H_

#include <cstdint>

#include "input/byte_ranges.h"
#include "input/transaction_reader.h"

struct RangeVisitor {
  // Reads range `range` with `reader` (placed at its first row) on thread
  // `thread` (0 .. the pass's threads - 1).
  void (*visit)(void* state, int32_t range, int32_t thread,
                TransactionReader& reader);
  void* state;
};

// The threads of a pass over `ranges`: no more than the ranges, since
// every thread costs its start and books of its own.
inline int32_t RangeThreads(const TransactionReader& whole,
                            const ByteRanges& ranges) {
  return whole.workers < ranges.count ? whole.workers : ranges.count;
}

// Visits every range of `ranges` of `whole`'s file on up to `threads`
// threads (at most RangeThreads(whole, ranges)). False when a reader could
// not be made or the scheduler failed (memory ran out): some ranges were
// then not visited.
bool RunRangePass(const TransactionReader& whole, const ByteRanges& ranges,
                  int32_t threads, const RangeVisitor& visitor);

// Cuts `whole`'s file for a pass on its workers; false when it stays one
// range (too small, or one worker), or the file could not be read or memory
// ran out (the whole reader's error then tells).
bool SplitForWorkers(TransactionReader& whole, ByteRanges* ranges);

// How a range's pass ended: its rows and the values of its rows, and
// the error that stopped it with its row in the range.
struct RangeEnd {
  int64_t rows = 0;
  int64_t values = 0;
  ReadError error = ReadError::kNone;
  int32_t error_row = 0;
};

// The error that stops the pass over the file as one: the first in file
// order of the ranges' `count` ends, with its row in the file in
// *error_row, or the row past the last row number; kNone when none.
ReadError FirstRangeError(const RangeEnd* ends, int32_t count,
                          int32_t* error_row);

// Fills `ranges.first_rows` by counting the line feeds of each range on the
// reader's workers; false when the file could not be read (the reader's
// error is then kReadFailed) or memory ran out (kOutOfMemory).
bool NumberRangeRows(TransactionReader& whole, ByteRanges& ranges);

// Fills `ranges.first_values` from the ranges' ends: a bound on the ranks
// each range's rows can hold. False when memory has run out.
bool NumberRangeValues(ByteRanges& ranges, const RangeEnd* ends);

#endif  // DAZIZER_INPUT_RANGE_PASS_H_
