// Benchmark any change here: the top-level build is a hot path of every
// run on sparse data (bench/run_bench.sh on retail and T10I4D100K).
#include "run/initial_tree.h"

#include <cstdlib>

FPNode* BuildInitialTree(TransactionReader& reader, const InitialTreeRows& rows,
                         const TreeTarget& target, const PathScratch& scratch,
                         HeaderEntry* header, int32_t header_size) {
  FPNode* root = nullptr;
  // The root's children by rank, scratch of the build beside the booked
  // storage; without it the root's sibling list is walked instead.
  // The table holds node pointers, so their size is meant.
  constexpr size_t kEntryBytes =
      sizeof(FPNode*);  // NOLINT(bugprone-sizeof-expression)
  auto** root_children = static_cast<FPNode**>(
      std::calloc(static_cast<size_t>(header_size), kEntryBytes));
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
    if (root_children != nullptr) {
      InsertPathFromRoot(target, root_children, header, row_ranks, mapped,
                         mapped - 1, 1, tid, tid);
    } else {
      InsertPath(target, root, header, row_ranks, mapped, mapped - 1, 1, tid,
                 tid);
    }
    if (target.nodes->failed) [[unlikely]] {
      break;
    }
  }
  if (root_children != nullptr) {
    root = LinkRootChildren(root_children, header_size);
    std::free(static_cast<void*>(root_children));
  }
  return root;
}
