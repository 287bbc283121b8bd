// Benchmark any change here: the second pass is on the path of every run
// on sparse data (bench/run_bench.sh on retail and T10I4D100K).
#include "run/initial_rows.h"

bool ReadInitialRows(TransactionReader& reader, const CountedRows& counted,
                     const PathScratch& scratch, HeaderEntry* header,
                     int32_t header_size, TidNode* tid_nodes, HeldRows* held) {
  // The rows are those the counting pass saw; the bounds below only keep a
  // file that changed in between from reaching past the arrays.
  const uint32_t num_items = static_cast<uint32_t>(counted.num_items);
  const int32_t row_room = counted.max_row_len;
  Rank* row_ranks = scratch.path_ranks;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (row->count < counted.nmin_size || tid >= counted.num_rows ||
        row->count >= row_room) {
      continue;
    }
    int32_t mapped = 0;
    for (int32_t v = 0; v < row->count; ++v) {
      uint32_t item = static_cast<uint32_t>(row->items[v]);
      if (item < num_items && counted.item_rank[item] >= 0) {
        row_ranks[mapped++] = counted.item_rank[item];
      }
    }
    if (mapped < counted.needed || mapped == 0) {
      continue;
    }
    if (mapped == 1) {
      TidNode& tid_node = tid_nodes[tid];
      tid_node.tid = tid;
      tid_node.next = kNoTid;
      HeaderEntry& entry = header[row_ranks[0]];
      AppendSegment(tid_nodes, entry.tid_head, entry.tid_tail, tid, tid);
      continue;
    }
    SortRanks(scratch.sort_flags, row_ranks, mapped, header_size);
    if (!HoldRow(*held, row_ranks, mapped, tid)) {
      return false;
    }
  }
  return true;
}
