// Benchmark any change here: the top-level build is a hot path of every
// run on sparse data (bench/run_bench.sh on retail and T10I4D100K).
#include "run/initial_tree.h"

#include "tree/held_rows.h"
#include "tree/sorted_build.h"

namespace {

// The held rows inserted one by one, in the order held: the build without
// the scratch of the sorted one.
void InsertHeldRows(const TreeTarget& target, FPNode*& root,
                    HeaderEntry* header, const HeldRows& held) {
  for (int32_t row = 0; row < held.num_rows && !target.nodes->failed; ++row) {
    const int32_t len = HeldRowLength(held, row);
    const Tid tid = held.tids[row];
    InsertPath(target, root, header, held.ranks + held.starts[row], len,
               len - 1, 1, tid, tid);
  }
}

}  // namespace

FPNode* BuildInitialTree(TransactionReader& reader, const InitialTreeRows& rows,
                         const TreeTarget& target, const PathScratch& scratch,
                         HeaderEntry* header, int32_t header_size) {
  FPNode* root = nullptr;
  // The rows of two or more ranks are held and built in rank order; should
  // memory for them run out, the build goes on row by row.
  HeldRows held;
  bool holding = true;
  // The rows are those the counting pass saw; the bounds below only keep a
  // file that changed in between from reaching past the arrays.
  const uint32_t num_items = static_cast<uint32_t>(rows.num_items);
  const int32_t row_room = rows.max_row_len;
  Rank* row_ranks = scratch.path_ranks;
  TidNode* tid_nodes = target.tid_nodes;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (row->count < rows.nmin_size || tid >= rows.num_rows ||
        row->count >= row_room) {
      continue;
    }
    int32_t mapped = 0;
    for (int32_t v = 0; v < row->count; ++v) {
      uint32_t item = static_cast<uint32_t>(row->items[v]);
      if (item < num_items && rows.item_rank[item] >= 0) {
        row_ranks[mapped++] = rows.item_rank[item];
      }
    }
    if (mapped < rows.needed || mapped == 0) {
      continue;
    }
    TidNode& tid_node = tid_nodes[tid];
    tid_node.tid = tid;
    tid_node.next = kNoTid;
    if (mapped == 1) {
      HeaderEntry& entry = header[row_ranks[0]];
      AppendSegment(tid_nodes, entry.tid_head, entry.tid_tail, tid, tid);
      continue;
    }
    SortRanks(scratch.sort_flags, row_ranks, mapped, header_size);
    if (holding && HoldRow(held, row_ranks, mapped, tid)) {
      continue;
    }
    if (holding) {
      holding = false;
      InsertHeldRows(target, root, header, held);
      ReleaseHeldRows(held);
    }
    InsertPath(target, root, header, row_ranks, mapped, mapped - 1, 1, tid,
               tid);
    if (target.nodes->failed) [[unlikely]] {
      break;
    }
  }
  if (holding && !BuildTreeFromHeldRows(target, header, held, &root)) {
    InsertHeldRows(target, root, header, held);
  }
  ReleaseHeldRows(held);
  return root;
}
