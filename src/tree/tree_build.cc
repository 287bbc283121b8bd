// Benchmark any change here: tree building is a hot path of every run
// (bench/run_bench.sh on chess and retail).
#include "tree/tree_build.h"

#include <algorithm>

#include "input/transaction_reader.h"
#include "tree/node_pool.h"

namespace {

// Counting sort pays off while the rank range is at most this many times
// the length of the list.
constexpr int32_t kCountingSortRatio = 64;

FPNode* NewNode(RunState& run, HeaderEntry* header, Rank rank, Support weight,
                bool continues, FPNode* parent, FPNode* sibling) {
  FPNode* node = AllocNode(run);
  node->count = weight;
  node->pass_count = continues ? weight : 0;
  node->item = rank;
  node->tid_head = kNoTid;
  node->tid_tail = kNoTid;
  node->child = nullptr;
  node->sibling = sibling;
  node->parent = parent;
  node->next_same = header[rank].nodes;
  node->closure = nullptr;
  header[rank].nodes = node;
  return node;
}

}  // namespace

void SortRanks(uint8_t* flags, Rank* ranks, int32_t count, int32_t range) {
  if (count < 2) {
    return;
  }
  if (range / count <= kCountingSortRatio) {
    for (int32_t i = 0; i < count; ++i) {
      flags[ranks[i]] = 1;
    }
    int32_t out = 0;
    for (Rank r = 0; out < count; ++r) {
      if (flags[r] != 0) {
        flags[r] = 0;
        ranks[out++] = r;
      }
    }
  } else {
    std::sort(ranks, ranks + count);
  }
}

void InsertPath(RunState& run, FPNode*& root, HeaderEntry* header,
                const Rank* ranks, int32_t count, int32_t attach_depth,
                Support weight, int32_t first_tid, int32_t last_tid) {
  if (count <= 0) {
    return;
  }
  TidNode* tid_nodes = run.tid_nodes;
  FPNode* parent = nullptr;
  FPNode** link = &root;  // where the current sibling list starts
  int32_t i = 0;
  for (; i < count; ++i) {
    Rank rank = ranks[i];
    // `link` ends at the link to the first sibling of rank >= `rank`.
    while (*link != nullptr && (*link)->item < rank) {
      link = &(*link)->sibling;
    }
    FPNode* node = *link;
    if (node == nullptr || node->item != rank) {
      break;
    }
    node->count += weight;
    if (i < count - 1) {
      node->pass_count += weight;
    }
    if (i == attach_depth) {
      AppendSegment(tid_nodes, node->tid_head, node->tid_tail, first_tid,
                    last_tid);
    }
    parent = node;
    link = &node->child;
  }
  // The rest of the path is new: the first node is linked in before the
  // sibling the walk stopped at, each further one as the only child.
  for (; i < count; ++i) {
    FPNode* node = NewNode(run, header, ranks[i], weight, i < count - 1,
                           parent, *link);
    *link = node;
    if (i == attach_depth) {
      node->tid_head = first_tid;
      node->tid_tail = last_tid;
    }
    parent = node;
    link = &node->child;
  }
}

FPNode* BuildInitialTree(RunState& run, HeaderEntry* header,
                         const Rank* item_rank) {
  FPNode* root = nullptr;
  TransactionReader& reader = *run.reader;
  const int32_t needed = run.nmin_size - run.prefix_len;
  // The rows are those the counting pass saw; the bounds below only keep a
  // file that changed in between from reaching past the arrays.
  const uint32_t num_items = static_cast<uint32_t>(run.num_items);
  const int32_t row_room = run.max_row_len;
  Rank* row_ranks = run.row_ranks;
  Tid tid = 0;
  for (const IntRow* row; (row = ReadRow(reader)) != nullptr; ++tid) {
    if (row->count < run.nmin_size || tid >= run.num_rows ||
        row->count >= row_room) {
      continue;
    }
    int32_t mapped = 0;
    for (int32_t v = 0; v < row->count; ++v) {
      uint32_t item = static_cast<uint32_t>(row->items[v]);
      if (item < num_items && item_rank[item] >= 0) {
        row_ranks[mapped++] = item_rank[item];
      }
    }
    if (mapped < needed || mapped == 0) {
      continue;
    }
    TidNode& tid_node = run.tid_nodes[tid];
    tid_node.tid = tid;
    tid_node.next = kNoTid;
    if (mapped == 1) {
      HeaderEntry& entry = header[row_ranks[0]];
      AppendSegment(run.tid_nodes, entry.tid_head, entry.tid_tail, tid, tid);
      continue;
    }
    SortRowRanks(run, mapped);
    InsertPath(run, root, header, row_ranks, mapped, mapped - 1, 1, tid, tid);
  }
  return root;
}

FPNode* BuildConditionalTree(RunState& run, FPNode* first,
                             HeaderEntry* new_header,
                             const int32_t* rank_map) {
  FPNode* root = nullptr;
  Rank* row_ranks = run.row_ranks;
  for (FPNode* node = first; node != nullptr; node = node->next_same) {
    int32_t mapped = 0;
    for (FPNode* up = node->parent; up != nullptr; up = up->parent) {
      int32_t rank = rank_map[up->item];
      if (rank >= 0) {
        row_ranks[mapped++] = rank;
      }
    }
    if (mapped == 0 || run.prefix_len + mapped < run.nmin_size) {
      continue;
    }
    const int32_t attach_depth = mapped - 1;
    SortRowRanks(run, mapped);
    // Kept closure ranks map above every kept path rank, in list order, so
    // the path stays ascending without a second sort.
    if (node->closure != nullptr) {
      const int32_t* list = node->closure;
      for (int32_t c = 1; c <= list[0]; ++c) {
        int32_t rank = rank_map[list[c]];
        if (rank >= 0) {
          row_ranks[mapped++] = rank;
        }
      }
    }
    if (mapped >= 2) {
      InsertPath(run, root, new_header, row_ranks, mapped, attach_depth,
                 node->count, node->tid_head, node->tid_tail);
    } else {
      HeaderEntry& entry = new_header[row_ranks[0]];
      AppendSegment(run.tid_nodes, entry.tid_head, entry.tid_tail,
                    node->tid_head, node->tid_tail);
    }
  }
  return root;
}

void PushTidsToParents(RunState& run, FPNode* first) {
  for (FPNode* node = first; node != nullptr; node = node->next_same) {
    FPNode* parent = node->parent;
    if (parent != nullptr && node->tid_head != kNoTid) {
      AppendSegment(run.tid_nodes, parent->tid_head, parent->tid_tail,
                    node->tid_head, node->tid_tail);
    }
  }
}

int32_t CountPrefixPaths(const HeaderEntry* header, Rank rank, int32_t* counts,
                         Rank* counted) {
  int32_t num_counted = 0;
  for (const FPNode* node = header[rank].nodes; node != nullptr;
       node = node->next_same) {
    if (counted == nullptr) {
      for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
        counts[up->item] += node->count;
      }
      continue;
    }
    for (const FPNode* up = node->parent; up != nullptr; up = up->parent) {
      int32_t& count = counts[up->item];
      if (count < 0) {
        count = 0;
        counted[num_counted++] = up->item;
      }
      count += node->count;
    }
  }
  return num_counted;
}
