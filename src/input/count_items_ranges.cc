// The transaction counting pass on byte ranges. Each thread counts the
// long rows of its ranges into an array of its own (grown by the dense
// rule with the range's own values, the ids beyond in a map of its own);
// the counts are sums, so their merge is the serial pass's whatever the
// order. The serial array's length is not: it grew, in file order, for
// each id at or past it that the dense rule let in by the values read so
// far. Each range therefore keeps the ids that might have grown it (those
// above every earlier one of the range that surely fit), with the values
// read in the range up to their row, and the merge replays them in file
// order with the values of the ranges before. The far ids are then the ids
// at or past that length, as in the serial pass. Design:
// doc/design/reading.md.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "base/grow_buffer.h"
#include "input/count_array.h"
#include "input/count_ranges.h"
#include "input/far_ids.h"
#include "input/range_pass.h"

namespace {

// An id that may have grown the serial array, and the values read in its
// range up to and with its row.
struct GrowthCandidate {
  int32_t id;
  int64_t values_read;
};

struct RangeTally {
  int64_t values = 0;  // of every row, as the reader counts them
  int32_t max_row_len = 0;
  GrowthCandidate* candidates = nullptr;
  int64_t num_candidates = 0;
  int64_t candidate_capacity = 0;
};

struct ThreadCounts {
  MemoryLedger ledger;
  int32_t* counts = nullptr;
  int64_t length = 0;
  IdMap far;  // ids beyond the thread's dense rule
};

struct CountState {
  int32_t nmin_size;
  int64_t fail_countdown;
  RangeTally* tallies;
  RangeEnd* ends;  // a range's, at its index
  ThreadCounts* threads;
};

bool AddCandidate(RangeTally& tally, int32_t id, int64_t values_read) {
  if (tally.num_candidates == tally.candidate_capacity &&
      !GrowBuffer(tally.candidates, tally.candidate_capacity,
                  tally.num_candidates + 1, INT64_MAX)) {
    return false;
  }
  tally.candidates[tally.num_candidates++] = GrowthCandidate{id, values_read};
  return true;
}

// An id above every id of the range so far that surely fit the serial
// array: a candidate, counted in the array when the range's dense rule
// lets it in, else in the map. False when memory has run out.
bool CountRareId(ThreadCounts& thread, RangeTally& tally, int32_t& fitted,
                 int32_t id, int64_t values_read) {
  if (!AddCandidate(tally, id, values_read)) {
    return false;
  }
  // The serial pass had read at least these values by then.
  if (id < kMaxCountLength && DenseCovers(id, values_read)) {
    fitted = id;
    if (id >= thread.length &&
        !GrowCounts(thread.ledger, thread.counts, thread.length, id)) {
      return false;
    }
    ++thread.counts[id];
    return true;
  }
  if (id < thread.length) {
    ++thread.counts[id];
    return true;
  }
  uint32_t* count = AddId(thread.far, thread.ledger, id);
  if (count == nullptr) {
    return false;
  }
  ++*count;
  return true;
}

void CountRange(void* state, int32_t range, int32_t thread_index,
                TransactionReader& reader) {
  auto& pass = *static_cast<CountState*>(state);
  RangeTally& tally = pass.tallies[range];
  RangeEnd& end = pass.ends[range];
  ThreadCounts& thread = pass.threads[thread_index];
  if (!EnsureCounts(thread.ledger, pass.fail_countdown, thread.counts,
                    thread.length)) {
    end.error = ReadError::kOutOfMemory;
    return;
  }
  // Ids up to `fitted` fit the thread's array, and grew the serial one
  // no more once an id of the range as large had fitted it.
  int32_t fitted = kInitialCountLength - 1;
  int32_t rows = 0;
  int32_t max_row_len = 0;
  while (const IntRow* row = ReadRow(reader)) {
    max_row_len = std::max(max_row_len, row->count);
    if (IsLong(*row, pass.nmin_size)) {
      const int64_t values_read = reader.values_read;
      for (int32_t i = 0; i < row->count; ++i) {
        const int32_t item = row->items[i];
        if (item > fitted) [[unlikely]] {
          if (!CountRareId(thread, tally, fitted, item, values_read)) {
            FailCountPass(reader, rows);
            break;
          }
          continue;
        }
        ++thread.counts[item];
      }
      if (reader.error != ReadError::kNone) [[unlikely]] {
        break;
      }
    }
    ++rows;
    tally.values = reader.values_read;
  }
  end = RangeEnd{rows, tally.values, reader.error, reader.error_row};
  tally.max_row_len = max_row_len;
}

// The serial array's length: its growths replayed in file order.
int64_t ReplayGrowth(const RangeTally* tallies, int32_t count) {
  int64_t length = kInitialCountLength;
  int64_t values_before = 0;
  for (int32_t r = 0; r < count; ++r) {
    const RangeTally& tally = tallies[r];
    for (int64_t c = 0; c < tally.num_candidates; ++c) {
      const GrowthCandidate& candidate = tally.candidates[c];
      if (candidate.id >= length && candidate.id < kMaxCountLength &&
          DenseCovers(candidate.id, values_before + candidate.values_read)) {
        length = GrownCapacity(length, int64_t{candidate.id} + 1, 0,
                               kMaxCountLength);
      }
    }
    values_before += tally.values;
  }
  return length;
}

// Sums the threads' counts into `counts` (of `length`) and the ids at or
// past it into `far`. False when memory has run out.
bool MergeCounts(const ThreadCounts* threads, int32_t num_threads,
                 MemoryLedger& ledger, int32_t* counts, int64_t length,
                 IdMap& far) {
  for (int32_t t = 0; t < num_threads; ++t) {
    const ThreadCounts& thread = threads[t];
    const int64_t shared = std::min(length, thread.length);
    for (int64_t id = 0; id < shared; ++id) {
      counts[id] += thread.counts[id];
    }
    for (int64_t id = shared; id < thread.length; ++id) {
      if (thread.counts[id] == 0) {
        continue;
      }
      uint32_t* count = AddId(far, ledger, static_cast<ItemId>(id));
      if (count == nullptr) {
        return false;
      }
      *count += static_cast<uint32_t>(thread.counts[id]);
    }
    for (int64_t i = 0; i < thread.far.capacity; ++i) {
      const IdSlot slot = thread.far.slots[i];
      if (slot.key == 0) {
        continue;
      }
      const auto id = static_cast<ItemId>(slot.key - 1);
      if (id < length) {
        counts[id] += static_cast<int32_t>(slot.value);
        continue;
      }
      uint32_t* count = AddId(far, ledger, id);
      if (count == nullptr) {
        return false;
      }
      *count += slot.value;
    }
  }
  return true;
}

// The figures, the count array and the far ids of the merged ranges, as
// the serial pass ends with them. False when memory has run out.
bool Conclude(TransactionReader& reader, MemoryLedger& ledger,
              const CountState& pass, int32_t num_threads,
              CountFigures* figures, int32_t** counts_out, int64_t* length) {
  const ByteRanges& ranges = reader.ranges;
  int64_t rows = 0;
  int32_t max_row_len = 0;
  for (int32_t r = 0; r < ranges.count; ++r) {
    ranges.first_rows[r] = rows;
    rows += pass.ends[r].rows;
    max_row_len = std::max(max_row_len, pass.tallies[r].max_row_len);
  }
  ranges.first_rows[ranges.count] = rows;
  if (!NumberRangeValues(reader.ranges, pass.ends)) {
    return false;
  }
  figures->num_rows = static_cast<int32_t>(rows);
  figures->max_row_len = max_row_len + 1;
  int64_t array_length = ReplayGrowth(pass.tallies, ranges.count);
  int32_t* counts = ReserveArray<int32_t>(ledger, array_length, kBytesPerInt);
  if (counts == nullptr) {
    return false;
  }
  std::memset(counts, 0, static_cast<size_t>(array_length) * sizeof(int32_t));
  *counts_out = counts;
  *length = array_length;
  IdMap far;
  if (!MergeCounts(pass.threads, num_threads, ledger, counts, array_length,
                   far)) {
    FreeIdMap(far);
    return false;
  }
  int32_t max_item = 0;
  for (int64_t id = array_length - 1; id > 0; --id) {
    if (counts[id] != 0) {
      max_item = static_cast<int32_t>(id);
      break;
    }
  }
  figures->num_items = max_item + 1;
  if (far.size > 0) {
    FarIds indexed;
    if (!IndexFarIds(far, ledger, *counts_out, *length, &indexed)) {
      FreeIdMap(far);
      return false;
    }
    figures->num_items = static_cast<int32_t>(*length);
    InstallFarIds(reader, indexed);
  }
  FreeIdMap(far);
  return true;
}

void FreeCountState(CountState& pass, int32_t num_ranges, int32_t num_threads,
                    MemoryLedger& ledger) {
  double peaks = 0;
  for (int32_t t = 0; pass.threads != nullptr && t < num_threads; ++t) {
    ThreadCounts& thread = pass.threads[t];
    ReleaseArray(thread.ledger, thread.counts, thread.length, kBytesPerInt);
    FreeIdMap(thread.far);
    peaks += thread.ledger.mem_peak;
  }
  for (int32_t r = 0; pass.tallies != nullptr && r < num_ranges; ++r) {
    std::free(pass.tallies[r].candidates);
  }
  // The threads' arrays stood beside the run's storage.
  ledger.mem_peak = std::max(ledger.mem_peak, ledger.mem_current + peaks);
  delete[] pass.tallies;
  delete[] pass.ends;
  delete[] pass.threads;
}

}  // namespace

bool CountItemsInRanges(TransactionReader& reader, MemoryLedger& ledger,
                        int32_t nmin_size, CountFigures* figures,
                        int32_t** counts_out, int64_t* length) {
  *counts_out = nullptr;
  *length = 0;
  if (!SplitForWorkers(reader, &reader.ranges)) {
    return reader.error != ReadError::kNone;
  }
  const int32_t num_ranges = reader.ranges.count;
  reader.ranges.first_rows = static_cast<int64_t*>(
      std::malloc(static_cast<size_t>(num_ranges + 1) * sizeof(int64_t)));
  const int32_t num_threads = RangeThreads(reader, reader.ranges);
  CountState pass{nmin_size, ledger.fail_countdown,
                  new (std::nothrow) RangeTally[num_ranges],
                  new (std::nothrow) RangeEnd[num_ranges],
                  new (std::nothrow) ThreadCounts[num_threads]};
  bool counted = reader.ranges.first_rows != nullptr &&
                 pass.tallies != nullptr && pass.ends != nullptr &&
                 pass.threads != nullptr &&
                 RunRangePass(reader, reader.ranges, num_threads,
                              RangeVisitor{CountRange, &pass});
  if (counted) {
    int32_t error_row = 0;
    const ReadError error = FirstRangeError(pass.ends, num_ranges, &error_row);
    if (error != ReadError::kNone) {
      reader.error = error;
      reader.error_row = error_row;
    } else {
      counted = Conclude(reader, ledger, pass, num_threads, figures, counts_out,
                         length);
    }
  }
  if (!counted) {
    reader.error = ReadError::kOutOfMemory;
    reader.error_row = 0;
  }
  FreeCountState(pass, num_ranges, num_threads, ledger);
  if (reader.error != ReadError::kNone) {
    FreeByteRanges(reader.ranges);
  }
  return true;
}
