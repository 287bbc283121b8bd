// The second pass over the data file, on one worker or on the byte ranges
// of the counting pass (input/byte_ranges.h), whose rows it then numbers
// from each range's first row: each range holds its rows in place in one
// HeldRows, its ranks from the place its values start at (no row has more
// ranks than values), so nothing is copied or grown; the rows' entries are
// then packed in range order, so the rows stay in tid order, and the
// one-rank rows join their entries' tid lists in the same order. Either
// way the result is the same.
// Benchmark any change here: the second pass is on the path of every run
// on sparse data (bench/run_bench.sh on retail and T10I4D100K). Design:
// doc/design/reading.md.
#include "run/initial_rows.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "base/grow_buffer.h"
#include "base/huge_pages.h"
#include "input/range_pass.h"
#include "threads/task_scheduler.h"

namespace {

// A row's ranks, ascending, when it has enough of them: how many, or 0
// when the row is left out.
inline int32_t MapRow(const IntRow& row, Tid tid, const CountedRows& counted,
                      Rank* row_ranks, uint8_t* sort_flags,
                      int32_t header_size) {
  // The rows are those the counting pass saw; the bounds below only keep a
  // file that changed in between from reaching past the arrays.
  if (row.count < counted.nmin_size || tid >= counted.num_rows ||
      row.count >= counted.max_row_len) {
    return 0;
  }
  const auto num_items = static_cast<uint32_t>(counted.num_items);
  int32_t mapped = 0;
  for (int32_t v = 0; v < row.count; ++v) {
    const auto item = static_cast<uint32_t>(row.items[v]);
    if (item < num_items && counted.item_rank[item] >= 0) {
      row_ranks[mapped++] = counted.item_rank[item];
    }
  }
  if (mapped < counted.needed || mapped == 0) {
    return 0;
  }
  if (mapped > 1) {
    SortRanks(sort_flags, row_ranks, mapped, header_size);
  }
  return mapped;
}

bool ReadRowsAsOne(TransactionReader& reader, const CountedRows& counted,
                   const PathScratch& scratch, HeaderEntry* header,
                   int32_t header_size, TidNode* tid_nodes, HeldRows* held) {
  Rank* row_ranks = scratch.path_ranks;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    const int32_t mapped =
        MapRow(*row, tid, counted, row_ranks, scratch.sort_flags, header_size);
    if (mapped == 1) {
      TidNode& tid_node = tid_nodes[tid];
      tid_node.tid = tid;
      tid_node.next = kNoTid;
      HeaderEntry& entry = header[row_ranks[0]];
      AppendSegment(tid_nodes, entry.tid_head, entry.tid_tail, tid, tid);
    } else if (mapped > 1 && !HoldRow(*held, row_ranks, mapped, tid)) {
      return false;
    }
  }
  return true;
}

// What a range read: how many rows of two ranks or more it held, from its
// first row and its first value on, and its rows of one, whose tid nodes it
// set and which join their entries later.
struct RangeRows {
  int32_t first_row = 0;
  int32_t num_rows = 0;
  int64_t num_ranks = 0;
  Tid* single_tids = nullptr;
  Rank* single_ranks = nullptr;
  int64_t num_singles = 0;
  int64_t single_capacity = 0;
  ReadError error = ReadError::kNone;
  int32_t error_row = 0;  // in the range
};

struct ThreadScratch {
  Rank* row_ranks = nullptr;
  uint8_t* sort_flags = nullptr;
};

struct RowsPass {
  const CountedRows* counted;
  int32_t header_size;
  TidNode* tid_nodes;
  const ByteRanges* ranges;
  // Each range's rows from its first row on, their ranks from its first
  // value on: room enough, as no row holds more ranks than it has values.
  HeldRows* slots;
  RangeRows* parts;
  ThreadScratch* scratch;
  std::atomic<bool> out_of_memory{false};
};

bool AddSingle(RangeRows& part, Tid tid, Rank rank) {
  if (part.num_singles == part.single_capacity) {
    int64_t tid_capacity = part.single_capacity;
    if (!GrowBuffer(part.single_tids, tid_capacity, part.num_singles + 1,
                    INT64_MAX) ||
        !GrowBuffer(part.single_ranks, part.single_capacity,
                    part.num_singles + 1, INT64_MAX)) {
      return false;
    }
  }
  part.single_tids[part.num_singles] = tid;
  part.single_ranks[part.num_singles++] = rank;
  return true;
}

void ReadRangeRows(void* state, int32_t range, int32_t thread,
                   TransactionReader& reader) {
  auto& pass = *static_cast<RowsPass*>(state);
  const CountedRows& counted = *pass.counted;
  const ByteRanges& ranges = *pass.ranges;
  RangeRows& part = pass.parts[range];
  ThreadScratch& scratch = pass.scratch[thread];
  if (scratch.row_ranks == nullptr) {
    scratch.row_ranks = static_cast<Rank*>(
        std::malloc(static_cast<size_t>(counted.max_row_len) * sizeof(Rank)));
    scratch.sort_flags = static_cast<uint8_t*>(
        std::calloc(static_cast<size_t>(pass.header_size), 1));
    if (scratch.row_ranks == nullptr || scratch.sort_flags == nullptr) {
      pass.out_of_memory.store(true, std::memory_order_relaxed);
      return;
    }
  }
  // The range's tids are those the counting pass gave its rows, its room
  // that of the values it read: should the file have changed since, its
  // further rows are skipped, so that no two rows share a tid or a place.
  const auto end_tid = static_cast<Tid>(
      std::min<int64_t>(ranges.first_rows[range + 1], counted.num_rows));
  const auto first_tid =
      static_cast<Tid>(std::min<int64_t>(ranges.first_rows[range], end_tid));
  const int64_t first_place = ranges.first_values[range];
  const int64_t end_place = ranges.first_values[range + 1];
  Tid tid = first_tid;
  int32_t row = first_tid;
  int64_t place = first_place;
  for (const IntRow* read; (read = ReadRow(reader)) != nullptr;) {
    const int32_t mapped = tid < end_tid
                               ? MapRow(*read, tid, counted, scratch.row_ranks,
                                        scratch.sort_flags, pass.header_size)
                               : 0;
    if (mapped == 1) {
      pass.tid_nodes[tid] = TidNode{tid, kNoTid};
      if (!AddSingle(part, tid, scratch.row_ranks[0])) {
        pass.out_of_memory.store(true, std::memory_order_relaxed);
        return;
      }
    } else if (mapped > 1 && place + mapped <= end_place) {
      PlaceHeldRow(*pass.slots, row++, place, scratch.row_ranks, mapped, tid);
      place += mapped;
    }
    if (tid < end_tid) {
      ++tid;
    }
  }
  part.first_row = first_tid;
  part.num_rows = row - first_tid;
  part.num_ranks = place - first_place;
  // The room past the range's ranks was reserved only: a huge page that
  // backed some of it is given back.
  ReleasePages(pass.slots->ranks + place,
               static_cast<size_t>(end_place - place) * sizeof(Rank));
  part.error = reader.error;
  part.error_row = reader.error_row;
}

struct PackState {
  HeldRows* packed;
  const HeldRows* slots;
  const RangeRows* parts;
  const int32_t* row_offsets;
};

void PackRange(void* state, int32_t range, int32_t, TaskPool*) {
  auto& pack = *static_cast<PackState*>(state);
  const RangeRows& part = pack.parts[range];
  CopyRowEntries(*pack.packed, pack.row_offsets[range], *pack.slots,
                 part.first_row, part.num_rows);
}

// The ranges' held rows, one after another in `held`, their ranks left in
// place; false when memory has run out.
bool PackHeldRows(const TransactionReader& reader, const RowsPass& pass,
                  HeldRows& slots, HeldRows* held) {
  const int32_t count = pass.ranges->count;
  auto* row_offsets = static_cast<int32_t*>(
      std::malloc(static_cast<size_t>(count) * sizeof(int32_t)));
  if (row_offsets == nullptr) {
    return false;
  }
  int64_t num_ranks = 0;
  int64_t num_rows = 0;
  for (int32_t r = 0; r < count; ++r) {
    row_offsets[r] = static_cast<int32_t>(num_rows);
    num_ranks += pass.parts[r].num_ranks;
    num_rows += pass.parts[r].num_rows;
  }
  // Each row's tid is its own, so the rows are no more than int32 holds.
  HeldRows packed;
  PackState pack{&packed, &slots, pass.parts, row_offsets};
  const bool packed_all =
      ReserveRowEntries(packed, static_cast<int32_t>(num_rows)) &&
      RunOrderedTasks(RangeThreads(reader, *pass.ranges),
                      OrderedTasks{PackRange, &pack, count});
  std::free(row_offsets);
  if (!packed_all) {
    ReleaseHeldRows(packed);
    return false;
  }
  packed.ranks = slots.ranks;
  packed.num_ranks = num_ranks;
  packed.rank_capacity = slots.rank_capacity;
  slots.ranks = nullptr;
  ReleaseHeldRows(slots);
  ReleaseHeldRows(*held);
  *held = packed;
  return true;
}

// Reads the ranges into `slots`, room reserved for every value of the file.
bool ReadRowsInRanges(TransactionReader& reader, const CountedRows& counted,
                      HeaderEntry* header, int32_t header_size,
                      TidNode* tid_nodes, HeldRows& slots, HeldRows* held) {
  const ByteRanges& ranges = reader.ranges;
  const int32_t threads = RangeThreads(reader, ranges);
  RowsPass pass{&counted,
                header_size,
                tid_nodes,
                &ranges,
                &slots,
                new (std::nothrow) RangeRows[ranges.count],
                new (std::nothrow) ThreadScratch[threads]};
  bool read = pass.parts != nullptr && pass.scratch != nullptr &&
              RunRangePass(reader, ranges, threads,
                           RangeVisitor{ReadRangeRows, &pass}) &&
              !pass.out_of_memory.load(std::memory_order_relaxed);
  if (read) {
    for (int32_t r = 0; r < ranges.count; ++r) {
      const RangeRows& part = pass.parts[r];
      if (part.error != ReadError::kNone) {
        // The first in file order, as one reader would have met it.
        reader.error = part.error;
        reader.error_row = static_cast<int32_t>(std::min<int64_t>(
            ranges.first_rows[r] + part.error_row, INT32_MAX));
        break;
      }
      for (int64_t s = 0; s < part.num_singles; ++s) {
        const Tid tid = part.single_tids[s];
        HeaderEntry& entry = header[part.single_ranks[s]];
        AppendSegment(tid_nodes, entry.tid_head, entry.tid_tail, tid, tid);
      }
    }
    read = reader.error != ReadError::kNone ||
           PackHeldRows(reader, pass, slots, held);
  }
  ReleaseHeldRows(slots);
  if (pass.parts != nullptr) {
    for (int32_t r = 0; r < ranges.count; ++r) {
      std::free(pass.parts[r].single_tids);
      std::free(pass.parts[r].single_ranks);
    }
  }
  if (pass.scratch != nullptr) {
    for (int32_t t = 0; t < threads; ++t) {
      std::free(pass.scratch[t].row_ranks);
      std::free(pass.scratch[t].sort_flags);
    }
  }
  delete[] pass.parts;
  delete[] pass.scratch;
  return read;
}

}  // namespace

bool ReadInitialRows(TransactionReader& reader, const CountedRows& counted,
                     const PathScratch& scratch, HeaderEntry* header,
                     int32_t header_size, TidNode* tid_nodes, HeldRows* held) {
  const ByteRanges& ranges = reader.ranges;
  HeldRows slots;
  // The room is only reserved, but an address space or a kernel that
  // counts it may refuse it for a file larger than memory, whose frequent
  // ranks may fit all the same: such a file is read as one.
  if (ReadsInRanges(reader) && ranges.count > 1 &&
      ranges.first_rows != nullptr && ranges.first_values != nullptr &&
      ReserveHeldRows(slots, ranges.first_values[ranges.count],
                      counted.num_rows)) {
    return ReadRowsInRanges(reader, counted, header, header_size, tid_nodes,
                            slots, held);
  }
  return ReadRowsAsOne(reader, counted, scratch, header, header_size, tid_nodes,
                       held);
}
