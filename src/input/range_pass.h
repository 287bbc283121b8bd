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
  // `thread` (0 .. whole.workers - 1).
  void (*visit)(void* state, int32_t range, int32_t thread,
                TransactionReader& reader);
  void* state;
};

// Visits every range of `ranges` of `whole`'s file on up to `whole.workers`
// threads. False when a reader could not be made or the scheduler failed
// (memory ran out): some ranges were then not visited.
bool RunRangePass(const TransactionReader& whole, const ByteRanges& ranges,
                  const RangeVisitor& visitor);

// Cuts `whole`'s file for a pass on its workers; false when it stays one
// range (too small, or one worker), or the file could not be read or memory
// ran out (the whole reader's error then tells).
bool SplitForWorkers(TransactionReader& whole, ByteRanges* ranges);

#endif  // DAZIZER_INPUT_RANGE_PASS_H_
